#pragma once

#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

// Sample rows for kernel checks and benchmarks: each row of `width` samples
// sits between guard bytes of a fixed pattern, so that a write past either
// end shows, and a read past them meets samples that would change a result.
namespace testsupport {

// What the samples look like: full-range noise, three levels (many ties), 0
// and 255 (masks), or runs of one level (steps, long unchanging stretches).
// Regions: a mask of runs of 255 and of 0 (holes and what lies between them),
// each a few to a few dozen samples long.
enum class Pattern { Noise, FewLevels, Mask, Runs, Regions };
constexpr Pattern kPatterns[] = {Pattern::Noise, Pattern::FewLevels, Pattern::Mask, Pattern::Runs, Pattern::Regions};

class GuardedRows {
 public:
  static constexpr int kGuard = 64;
  static constexpr uint8_t kGuardByte = 0xA5;

  GuardedRows(int width, int height, std::mt19937& random, Pattern pattern)
      : m_width(width), m_stride(size_t(width) + 2 * kGuard), m_bytes(m_stride * size_t(height > 0 ? height : 0), kGuardByte) {
    for (int y = 0; y < height; ++y) {
      uint8_t* row = m_bytes.data() + m_stride * size_t(y) + kGuard;
      m_rows.push_back(row);
      int level = int(random() % 256);
      for (int x = 0; x < width; ++x) row[x] = sample(random, pattern, level);
    }
  }

  // A copy holds the same bytes in rows of its own.
  GuardedRows(const GuardedRows& other) : m_width(other.m_width), m_stride(other.m_stride), m_bytes(other.m_bytes) {
    for (size_t y = 0; y < other.m_rows.size(); ++y) m_rows.push_back(m_bytes.data() + m_stride * y + kGuard);
  }
  GuardedRows& operator=(const GuardedRows&) = delete;

  uint8_t* const* Rows() { return m_rows.data(); }
  const uint8_t* const* Rows() const { return m_rows.data(); }
  uint8_t* Row(int y) { return m_rows[size_t(y)]; }
  int Width() const { return m_width; }
  int Height() const { return int(m_rows.size()); }

  // Whether every guard byte still holds its pattern.
  bool GuardsIntact() const {
    for (size_t y = 0; y < m_rows.size(); ++y) {
      const uint8_t* row = m_bytes.data() + m_stride * y;
      for (int i = 0; i < kGuard; ++i)
        if (row[i] != kGuardByte || row[kGuard + m_width + i] != kGuardByte) return false;
    }
    return true;
  }
  bool operator==(const GuardedRows& other) const { return m_bytes == other.m_bytes; }

 private:
  static uint8_t sample(std::mt19937& random, Pattern pattern, int& level) {
    switch (pattern) {
      case Pattern::Noise: return uint8_t(random());
      case Pattern::FewLevels: return uint8_t(random() % 3);
      case Pattern::Mask: return random() % 3 == 0 ? 255 : 0;
      case Pattern::Runs:
        if (random() % 7 == 0) level = int(random() % 256);
        return uint8_t(level);
      case Pattern::Regions:
        if (random() % 13 == 0) level = level == 0 ? 255 : 0;
        return level == 0 ? 0 : 255;
    }
    return 0;
  }

  int m_width;
  size_t m_stride;
  std::vector<uint8_t> m_bytes;
  std::vector<uint8_t*> m_rows;
};

}  // namespace testsupport

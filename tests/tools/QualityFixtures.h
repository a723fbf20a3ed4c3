#pragma once

// Small generated raw 4:2:0 sequences for the picture quality tests. The SSIM
// test holds values measured by another program on exactly these bytes, so
// the generator must not change (the test checks the bytes' checksums).

#include <cstdint>
#include <string>

namespace qualityfixtures {

// Repeatable pseudo-random numbers: a 32-bit linear congruential generator,
// its upper bits.
class Noise {
 public:
  explicit Noise(uint32_t seed) : m_state(seed) {}
  // 0 ... n - 1.
  int Next(int n) {
    m_state = m_state * 1664525u + 1013904223u;
    return int((m_state >> 8) % uint32_t(n));
  }

 private:
  uint32_t m_state;
};

inline uint8_t Clip(int v) { return uint8_t(v < 0 ? 0 : v > 255 ? 255 : v); }

struct SequenceShape {
  int width;
  int height;
  int frames;
  bool dark;          // luma 16 ... 45 instead of 40 ... 230
  int shiftPerFrame;  // content moved right by this many pixels per frame (frame f by f * shift)
  int noise;          // each sample plus a number in -noise ... noise
  uint32_t seed;
};

// Stripes, checks and ramps at every scale from 1 to about 24 pixels, in
// luma and in both chroma planes, moved and with noise as the shape says.
inline std::string Sequence(const SequenceShape& s) {
  Noise noise(s.seed);
  std::string bytes;
  for (int f = 0; f < s.frames; ++f) {
    for (int plane = 0; plane < 3; ++plane) {
      const int w = plane == 0 ? s.width : s.width / 2, h = plane == 0 ? s.height : s.height / 2;
      const int step = plane == 0 ? 1 : 2;  // chroma moves half as far
      for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
          const int u = x + 1000 - f * s.shiftPerFrame / step;  // positive for every frame used
          int v = 0;
          if (plane == 0) {
            v = s.dark ? 16 + ((u / 5 + y / 3) % 2) * 12 + (u + 2 * y) % 7 + (u / 24) % 3
                       : 40 + ((u / 4 + y / 6) % 2) * 70 + (u * 5 + y * 3) % 50 + ((u / 12) % 3) * 20;
          } else {
            v = 128 + ((u / 3 + plane) % 3 - 1) * 20 + (y % 5) * 4 - 8 + (plane == 1 ? (u % 7) : -(y % 6));
          }
          if (s.noise > 0) v += noise.Next(2 * s.noise + 1) - s.noise;
          bytes += char(Clip(v));
        }
      }
    }
  }
  return bytes;
}

}  // namespace qualityfixtures

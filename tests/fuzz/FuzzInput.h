#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

// A fuzz input as a read-only C stream, the way the parsers see their files.
class FuzzInput {
 public:
  FuzzInput(const uint8_t* data, size_t size) : m_bytes(data, data + size) {
    // fmemopen refuses an empty buffer; an empty file reads like /dev/null.
    m_file = size == 0 ? std::fopen("/dev/null", "r") : fmemopen(m_bytes.data(), m_bytes.size(), "r");
    if (!m_file) std::abort();
  }
  ~FuzzInput() { std::fclose(m_file); }
  FuzzInput(const FuzzInput&) = delete;
  FuzzInput& operator=(const FuzzInput&) = delete;
  FILE* file() const { return m_file; }

 private:
  std::vector<uint8_t> m_bytes;
  FILE* m_file = nullptr;
};

// An invariant of a parser broke: stop where the fuzzer sees it.
#define FUZZ_CHECK(condition) \
  do {                        \
    if (!(condition)) std::abort(); \
  } while (0)

// The parsers print their refusals on standard output; the fuzzers keep it quiet.
inline void SilenceStandardOutput() {
  if (!std::freopen("/dev/null", "w", stdout)) std::abort();
}

#pragma once

// The per-sample rules that the references and the vector kernels' border
// columns and tails share.
#include <cstdint>

namespace view_synthesis::dsp {
namespace {

inline int absDiff(int a, int b) { return a > b ? a - b : b - a; }
inline int average(int a, int b) { return (a + b + 1) >> 1; }
inline uint8_t minByte(uint8_t a, uint8_t b) { return a < b ? a : b; }
inline uint8_t maxByte(uint8_t a, uint8_t b) { return a > b ? a : b; }
inline int clampIndex(int x, int size) { return x < 0 ? 0 : x >= size ? size - 1 : x; }

// The sharpening of the window of eight samples from in + x.
inline void sharpenWindow(const uint8_t* in, uint8_t* out, int x, int threshold) {
  const uint8_t* s = in + x;
  // Most windows hold no edge: that test first (the tests have no side effects).
  if (absDiff(s[1], s[6]) > threshold && absDiff(s[0], s[2]) < threshold && absDiff(s[5], s[7]) < threshold) {
    out[x + 3] = absDiff(s[3], s[5]) < absDiff(s[2], s[3]) ? s[5] : s[2];
    out[x + 4] = absDiff(s[4], s[5]) < absDiff(s[2], s[4]) ? s[5] : s[2];
  }
}

// The two blending steps towards one side of a step: near is the next sample
// on that side, far the one after it; each uses the values just updated.
inline void blendAcross(uint8_t& onStep, uint8_t& near, uint8_t& far) {
  near = uint8_t(average(onStep, near));
  onStep = uint8_t(average(onStep, near));
  far = uint8_t(average(near, far));
}

// The blend of column x of five rows around the guide's step (blendDown).
inline void blendDownAt(const uint8_t* above, const uint8_t* g, const uint8_t* below, uint8_t* const rows[5],
                        int x) {
  if (above[x] < g[x]) blendAcross(rows[2][x], rows[1][x], rows[0][x]);
  if (below[x] < g[x]) blendAcross(rows[2][x], rows[3][x], rows[4][x]);
}

// The blend at column x of a row (blendAlong).
inline void blendAlongAt(const uint8_t* g, int lastGuideColumn, uint8_t* p, int x) {
  if (g[x - 1] < g[x]) blendAcross(p[x], p[x - 1], p[x - 2]);
  if (g[x + 1 <= lastGuideColumn ? x + 1 : lastGuideColumn] < g[x]) blendAcross(p[x], p[x + 1], p[x + 2]);
}

}  // namespace
}  // namespace view_synthesis::dsp

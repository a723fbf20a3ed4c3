#pragma once

// The rows of the enhanced synthesis' mesh warp and texture fetch where the
// geometry keeps rows (every source row lands on its own target row, and a
// column position is u = (h0 x + h1 y) + h2 of its level): the data the mesh
// kernels read, and their per-sample rules, which the references and the
// vector tails share.
#include <cstdint>

namespace view_synthesis::dsp {

// Depths are levels times 256 (8 fractional bits).
constexpr int kMeshFractionBits = 8;
constexpr int kMeshDepthOne = 1 << kMeshFractionBits;
constexpr int kMeshLevels = 256;

// The states the warp writes: nothing landed yet, or a sample or segment
// landed; and those of the visibility test: a hole given a depth, a covered
// pixel the texture's camera does not see.
constexpr uint8_t kMeshHole = 0;
constexpr uint8_t kMeshCovered = 1;
constexpr uint8_t kMeshFilled = 2;
constexpr uint8_t kMeshHidden = 3;

// Landings are clamped to +-2^30 before their integer columns are taken (such
// a landing lies outside the picture either way).
constexpr double kMeshColumnLimit = 1073741824.0;

// ceil and floor of a value well inside the int range.
inline int MeshCeil(double value) {
  const int t = int(value);
  return t + (double(t) < value ? 1 : 0);
}
inline int MeshFloor(double value) {
  const int t = int(value);
  return t - (double(t) > value ? 1 : 0);
}

// A landing clamped to +-2^30, NaN as -2^30.
inline double MeshClamp(double u) {
  return u > -kMeshColumnLimit ? (u > kMeshColumnLimit ? kMeshColumnLimit : u) : -kMeshColumnLimit;
}

// One source row's landings: where KeepsRows holds every sample of a row
// lands on its own row at u = (h0[l] x + h1y[l]) + h2[l] of its level l; a
// depth between two levels blends the two positions by its fraction.
struct MeshLandingRow {
  const uint8_t* levels;  // the samples' levels, or
  const uint16_t* fine;   // their depths as level * 256 (used when not null)
  const double* h0;       // per level
  const double* h1y;
  const double* h2;
  int width;
  double* u;  // out: the landings
  int* floors;  // out: their columns (the landing columns rule)
  int* ceils;
  int* rounds;
};

// The landing of sample x.
inline double MeshLanding(const MeshLandingRow& row, int x) {
  const double xd = x;
  if (!row.fine) {
    const int level = row.levels[x];
    return (row.h0[level] * xd + row.h1y[level]) + row.h2[level];
  }
  const int level = row.fine[x] >> kMeshFractionBits;
  const int fraction = row.fine[x] & (kMeshDepthOne - 1);
  const int next = level < kMeshLevels - 1 ? level + 1 : level;
  const double u = (row.h0[level] * xd + row.h1y[level]) + row.h2[level];
  const double u1 = (row.h0[next] * xd + row.h1y[next]) + row.h2[next];
  const double blended = u + (double(fraction) / kMeshDepthOne) * (u1 - u);
  return fraction != 0 ? blended : u;
}

// The integer columns of landing x: floor, ceil and trunc(+ 0.5) of MeshClamp(u).
inline void MeshColumns(const double* u, int x, int* floors, int* ceils, int* rounds) {
  const double c = MeshClamp(u[x]);
  floors[x] = MeshFloor(c);
  ceils[x] = MeshCeil(c);
  rounds[x] = int(c + 0.5);
}

// The nearer depth wins: a hole or a farther depth takes the value, and the
// pixel is covered. The result does not depend on the order of the writes.
inline void MeshWrite(uint16_t* depthRow, uint8_t* stateRow, int column, uint16_t value) {
  if (stateRow[column] == kMeshHole || value > depthRow[column]) {
    depthRow[column] = value;
    stateRow[column] = kMeshCovered;
  }
}

// Depth at column c of the segment from (ua, da) to (ub, db), `inverse` =
// 1 / (ub - ua). c lies between ua and ub, so t lies in [0, 1] up to rounding
// and the value needs no clamping.
inline uint16_t MeshSegmentDepth(double ua, int da, int db, double inverse, int c) {
  const double t = (c - ua) * inverse;
  return uint16_t(da + t * (db - da) + 0.5);
}

// One source row of the mesh warp, drawn into its target row.
struct MeshRow {
  const double* u;     // the landings' column positions, W of them
  const int* depths;   // level * 256 of each sample
  const int* floors;   // floor, ceil and trunc(+ 0.5) of each landing, clamped
  const int* ceils;    // (MeshClamp) first: the landing columns kernel
  const int* rounds;
  int width;
  int maxStep;     // |db - da| above this: a depth step, no segment
  double maxSpan;  // a wider segment (or NaN) is a disocclusion
  uint16_t* depth;  // the target row
  uint8_t* state;
};

// The sample x at its rounded position (u + 0.5 in [0, W)).
inline void MeshSampleWrite(const MeshRow& row, int x) {
  const int column = row.rounds[x];
  if (unsigned(column) < unsigned(row.width) && row.u[x] + 0.5 >= 0.0)
    MeshWrite(row.depth, row.state, column, uint16_t(row.depths[x]));
}

// The segment from sample x to x + 1: none across a depth step or a span
// wider than maxSpan, one column at the nearer depth where both ends share a
// position, else every column between them clamped to the picture at the
// interpolated depth.
inline void MeshSegmentWrites(const MeshRow& row, int x) {
  const int da = row.depths[x], db = row.depths[x + 1];
  const int step = db > da ? db - da : da - db;
  if (step > row.maxStep) return;
  const double ua = row.u[x], ub = row.u[x + 1];
  const bool rising = ua < ub;
  const double lo = rising ? ua : ub, hi = rising ? ub : ua;
  if (!(hi - lo <= row.maxSpan)) return;
  // Clamped to the picture, an empty range where the segment lies outside.
  const int first0 = rising ? row.ceils[x] : row.ceils[x + 1];
  const int last0 = rising ? row.floors[x + 1] : row.floors[x];
  const int first = first0 > 0 ? first0 : 0;
  const int last = last0 < row.width - 1 ? last0 : row.width - 1;
  if (first > last) return;
  if (hi == lo) {
    MeshWrite(row.depth, row.state, first, uint16_t(da > db ? da : db));
    return;
  }
  const double inverse = 1.0 / (ub - ua);
  for (int c = first; c <= last; ++c) MeshWrite(row.depth, row.state, c, MeshSegmentDepth(ua, da, db, inverse, c));
}

// One target row's visibility test against the depth its texture's camera
// sees (the mesh warp of that camera's view, kMeshCovered where known): the
// row's depths rounded to whole levels land at MeshClamp(u) + 0.5 truncated
// in the camera's row of the same number.
struct MeshMarkRow {
  const uint16_t* depth;  // the target's depths, level * 256
  const double* h0;       // per level, target -> the camera: u = (h0 x + h1y) + h2
  const double* h1y;
  const double* h2;
  const uint16_t* seenDepth;  // the camera's row
  const uint8_t* seenState;
  int width;
  int tolerance;   // in depth steps (level * 256)
  uint8_t* state;  // the target's states, updated
};

// The column pixel x lands at.
inline int MeshMarkColumn(const MeshMarkRow& row, int x) {
  const int rounded = (row.depth[x] + kMeshDepthOne / 2) >> kMeshFractionBits;
  const int level = rounded > kMeshLevels - 1 ? kMeshLevels - 1 : rounded;
  const double u = (row.h0[level] * double(x) + row.h1y[level]) + row.h2[level];
  return int(MeshClamp(u) + 0.5);
}

// A covered or filled pixel landing inside the row is hidden where the
// camera saw a sample nearer by more than the tolerance: a covered one
// becomes kMeshHidden, a filled one that is seen kMeshCovered.
inline void MeshMark(const MeshMarkRow& row, int x, int column) {
  const uint8_t st = row.state[x];
  if ((st != kMeshCovered && st != kMeshFilled) || unsigned(column) >= unsigned(row.width)) return;
  const bool hidden =
      row.seenState[column] == kMeshCovered && int(row.seenDepth[column]) - int(row.depth[x]) > row.tolerance;
  row.state[x] = st == kMeshCovered ? (hidden ? kMeshHidden : st) : (hidden ? st : kMeshCovered);
}

// The texture fetch along a row: phases of the fractional position (1/128
// pixel) and the precision of the cubic weights (1/4096).
constexpr int kFetchPhaseBits = 7;
constexpr int kFetchPhases = 1 << kFetchPhaseBits;
constexpr int kFetchWeightBits = 12;
constexpr int kFetchWeightOne = 1 << kFetchWeightBits;
// Luma of a pixel mapped outside the source.
constexpr uint8_t kFetchOutside = 128;

// One target row of the texture fetch from the source row of the same number.
struct CubicFetchRow {
  const uint16_t* depth;   // target depths, level * 256
  const uint8_t* select;   // only pixels with a non-zero sample are fetched (null: all)
  // Per level: u = (h0[l] x + h1y[l]) + h2[l]; between two levels the
  // positions of both blended by the fraction.
  const double* h0;
  const double* h1y;
  const double* h2;
  // The four weights of taps x0 - 1 ... x0 + 2 of every phase 0 ... kFetchPhases.
  const int16_t (*weights)[4];
  const uint8_t* source[3];  // Y, U, V of the source row, W samples
  uint8_t* out[3];           // Y, U, V of the target row
  uint8_t* valid;            // 1 fetched, 0 mapped outside
  int width;
  bool cubic;   // luma with the cubic weights, else linearly like chroma
  bool chroma;  // chroma is fetched on this row (at even columns, repeated at the odd ones)
};

inline int FetchClampColumn(int x, int width) { return x < 0 ? 0 : x >= width ? width - 1 : x; }
inline uint8_t FetchClampSample(int value) { return uint8_t(value < 0 ? 0 : value > 255 ? 255 : value); }

// The source position of pixel x at its depth.
inline double FetchPosition(const CubicFetchRow& row, int x) {
  const double xd = x;
  const int depth = row.depth[x];
  const int level = depth >> kMeshFractionBits;
  const int fraction = depth & (kMeshDepthOne - 1);
  const int next = level < kMeshLevels - 1 ? level + 1 : kMeshLevels - 1;
  const double u0 = (row.h0[level] * xd + row.h1y[level]) + row.h2[level];
  const double u1 = (row.h0[next] * xd + row.h1y[next]) + row.h2[next];
  return u0 + (double(fraction) / kMeshDepthOne) * (u1 - u0);
}

// Samples the source rows at column position u (-1 < u < W) into pixel x:
// luma with the cubic weights of the rounded phase (or linearly), chroma
// linearly; an odd column whose left neighbour was just fetched takes the
// neighbour's chroma (`leftFetched`). Taps outside the row repeat its ends.
inline void FetchSample(const CubicFetchRow& row, int x, double u, bool leftFetched) {
  const int width = row.width;
  // u > -1: the floor is the truncation, or -1 below 0.
  const int x0 = u >= 0.0 ? int(u) : -1;
  const int phase = int((u - x0) * kFetchPhases + 0.5);
  row.valid[x] = 1;
  const bool inside = x0 >= 1 && x0 + 2 < width;
  const int c0 = inside ? x0 : FetchClampColumn(x0, width), c1 = inside ? x0 + 1 : FetchClampColumn(x0 + 1, width);
  const int left = kFetchPhases - phase;
  const auto linear = [&](const uint8_t* s) {
    return uint8_t((s[c0] * left + s[c1] * phase + kFetchPhases / 2) >> kFetchPhaseBits);
  };
  if (!row.chroma) {
  } else if ((x & 1) && leftFetched) {
    row.out[1][x] = row.out[1][x - 1];
    row.out[2][x] = row.out[2][x - 1];
  } else {
    row.out[1][x] = linear(row.source[1]);
    row.out[2][x] = linear(row.source[2]);
  }
  const uint8_t* s = row.source[0];
  if (!row.cubic) {
    row.out[0][x] = linear(s);
    return;
  }
  const int16_t* w = row.weights[phase];
  const int cm = inside ? x0 - 1 : FetchClampColumn(x0 - 1, width), c2 = inside ? x0 + 2 : FetchClampColumn(x0 + 2, width);
  const int sum = w[0] * s[cm] + w[1] * s[c0] + w[2] * s[c1] + w[3] * s[c2];
  row.out[0][x] = FetchClampSample((sum + kFetchWeightOne / 2) >> kFetchWeightBits);
}

inline void FetchOutside(const CubicFetchRow& row, int x) {
  row.valid[x] = 0;
  row.out[0][x] = kFetchOutside;
}

// Pixel x as the fetch takes it; returns whether it was fetched (the left
// neighbour of the next pixel).
inline bool FetchPixel(const CubicFetchRow& row, int x, bool leftFetched) {
  if (row.select && !row.select[x]) return false;
  const double u = FetchPosition(row, x);
  if (!(u > -1.0 && u < double(row.width))) {
    FetchOutside(row, x);
    return false;
  }
  FetchSample(row, x, u, leftFetched);
  return true;
}

}  // namespace view_synthesis::dsp

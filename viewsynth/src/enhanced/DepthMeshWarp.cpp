#include "viewsynth/enhanced/DepthMeshWarp.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>

#include <immintrin.h>
#include <vector>

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include "common/CameraPairWarper.h"
#include "viewsynth/enhanced/VectorRows.h"

namespace view_synthesis::viewsynth::enhanced {

namespace {

constexpr uint16_t kNearest = 255 * kDepthOne;
constexpr int kRowsPerTask = 16;

// Where one source sample lands: column position u (unrounded) and row
// (rounded); row < 0 when the mapping failed.
struct Landing {
  double u;
  int row;
};

inline int depthAt(const MeshWarpJob& job, int x, int y) {
  return job.fine ? int(job.fine[y][x]) : int(job.levels[y][x]) << kDepthFractionBits;
}

// The landings of source row y, pixel by pixel.
void landRowPlain(const MeshWarpJob& job, int y, Landing* landings) {
  for (int x = 0; x < job.width; ++x) {
    double u = 0.0, v = 0.0;
    MapAtDepth(job.forward, depthAt(job, x, y), x, y, u, v);
    int row = -1;
    landings[x] = std::isfinite(u) && CameraPairWarper::RoundPosition(v, row) ? Landing{u, row} : Landing{0.0, -1};
  }
}

// The same landings where KeepsRows holds: the row is y, and u is MapPoint's
// numerator (h0 x + h1 y) + h2 (its denominator is exactly 1), with h1 y
// from a table of the row.
void landRowAffine(const MeshWarpJob& job, int y, Landing* landings, std::array<double, kLevelCount>& perRow) {
  const double yd = y;
  const double* const* forward = job.forward;
  for (int level = 0; level < kLevelCount; ++level) perRow[size_t(level)] = forward[level][1] * yd;
  const double* table = perRow.data();
  const auto mapped = [forward, table](int level, double xd) {
    const double* h = forward[level];
    return (h[0] * xd + table[level]) + h[2];
  };
  const int width = job.width;
  if (!job.fine) {
    const uint8_t* levels = job.levels[y];
    for (int x = 0; x < width; ++x) landings[x] = {mapped(levels[x], double(x)), y};
    return;
  }
  const uint16_t* fine = job.fine[y];
  for (int x = 0; x < width; ++x) {
    const double xd = x;
    const int level = fine[x] >> kDepthFractionBits;
    const int fraction = fine[x] & (kDepthOne - 1);
    double u = mapped(level, xd);
    if (fraction != 0) u += (double(fraction) / kDepthOne) * (mapped(level + 1, xd) - u);
    landings[x] = {u, y};
  }
}

inline void zWrite(uint16_t* depthRow, uint8_t* stateRow, int column, uint16_t value) {
  if (stateRow[column] == kHole || value > depthRow[column]) {
    depthRow[column] = value;
    stateRow[column] = kCovered;
  }
}

// Depth at column c of the segment from (ua, da) to (ub, db) (depths as
// level * 256), `inverse` = 1 / (ub - ua). c lies between ua and ub, so t
// lies in [0, 1] up to rounding and the value needs no clamping.
inline uint16_t segmentDepth(double ua, int da, int db, double inverse, int c) {
  const double t = (c - ua) * inverse;
  return uint16_t(da + t * (db - da) + 0.5);
}

// ceil and floor of a value well inside the int range.
inline int ceilOf(double value) {
  const int t = int(value);
  return t + (double(t) < value ? 1 : 0);
}
inline int floorOf(double value) {
  const int t = int(value);
  return t - (double(t) > value ? 1 : 0);
}

// Draws the segments of source row y from its landings and every sample at
// its rounded position (which covers the half pixel beyond the last sample
// of a surface). Writes only the target rows they land on; `depths` holds W
// entries of scratch.
void drawRow(const MeshWarpJob& job, int y, const Landing* landings, int* depths, Plane16& depth, Plane8& state) {
  const int width = job.width, height = job.height;
  const double widthD = width;
  // |db - da| > maxStep / perLevel levels (whole numbers: the floor decides).
  const double maxDepthStep = job.perLevel > 0.0 ? job.maxStep / job.perLevel * kDepthOne : 0.0;
  const int maxStep = maxDepthStep < 1e9 ? int(maxDepthStep) : 1000000000;
  const double maxSpan = 1.0 + job.maxStep;
  if (job.fine) {
    const uint16_t* fine = job.fine[y];
    for (int x = 0; x < width; ++x) depths[x] = fine[x];
  } else {
    const uint8_t* levels = job.levels[y];
    for (int x = 0; x < width; ++x) depths[x] = levels[x] << kDepthFractionBits;
  }
  for (int x = 0; x < width; ++x) {
    const Landing a = landings[x];
    if (a.row < 0 || a.row >= height) continue;
    uint16_t* depthRow = depth.Row(a.row);
    uint8_t* stateRow = state.Row(a.row);
    const int da = depths[x];
    // The sample at its rounded position.
    const double rounded = a.u + 0.5;
    if (rounded >= 0.0 && rounded < widthD) zWrite(depthRow, stateRow, int(rounded), uint16_t(da));
    // The segment to the next sample.
    if (x + 1 >= width) continue;
    const Landing b = landings[x + 1];
    const int db = depths[x + 1];
    if (b.row != a.row || (db > da ? db - da : da - db) > maxStep) continue;
    const double lo = a.u < b.u ? a.u : b.u, hi = a.u < b.u ? b.u : a.u;
    // A segment (NaN fails) of at most maxSpan, reaching into the picture.
    if (!(hi - lo <= maxSpan) || hi < 0.0 || lo > widthD - 1.0) continue;
    const int first = std::max(0, ceilOf(lo));
    const int last = std::min(width - 1, floorOf(hi));
    if (hi == lo) {
      if (first <= last) zWrite(depthRow, stateRow, first, uint16_t(std::max(da, db)));
      continue;
    }
    const double inverse = 1.0 / (b.u - a.u);
    for (int c = first; c <= last; ++c) zWrite(depthRow, stateRow, c, segmentDepth(a.u, da, db, inverse, c));
  }
}

// Per-row scratch of the affine rows.
struct AffineRow {
  std::vector<Landing> landings;
  std::vector<int> depths;   // level * 256 of each sample
  std::vector<int> floors;   // floor(u), ceil(u) and trunc(u + 0.5) of each landing,
  std::vector<int> ceils;    // u clamped to +-2^30 first (such a sample lands outside
  std::vector<int> rounds;   // the picture either way)
  std::vector<double> us;    // the landings' u, contiguous (AVX2 plan)
  std::array<double, kLevelCount> perRow;
  explicit AffineRow(int width)
      : landings(size_t(width)), depths(size_t(width)), floors(size_t(width)), ceils(size_t(width)),
        rounds(size_t(width)), us(size_t(width)) {}
};

constexpr double kColumnLimit = 1073741824.0;  // 2^30

// The integer columns of a row's landings, one at a time.
void columnsOf(AffineRow& row, int width) {
  for (int x = 0; x < width; ++x) {
    const double u = row.landings[size_t(x)].u;
    const double c = u < -kColumnLimit ? -kColumnLimit : u > kColumnLimit ? kColumnLimit : u;
    row.floors[size_t(x)] = floorOf(c);
    row.ceils[size_t(x)] = ceilOf(c);
    row.rounds[size_t(x)] = int(c + 0.5);
  }
}

// The same, four at a time (the same integers: floor, ceil and the
// truncation are exact in both).
__attribute__((target("avx2"))) void columnsOfAvx2(AffineRow& row, int width) {
  const __m256d lo = _mm256_set1_pd(-kColumnLimit), hi = _mm256_set1_pd(kColumnLimit), half = _mm256_set1_pd(0.5);
  int x = 0;
  for (; x + 4 <= width; x += 4) {
    // Landings are (u, row) pairs: gather the four u.
    const double* base = &row.landings[size_t(x)].u;
    const __m256d u = _mm256_setr_pd(base[0], base[sizeof(Landing) / sizeof(double)],
                                     base[2 * sizeof(Landing) / sizeof(double)],
                                     base[3 * sizeof(Landing) / sizeof(double)]);
    const __m256d c = _mm256_min_pd(_mm256_max_pd(u, lo), hi);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(&row.floors[size_t(x)]), _mm256_cvttpd_epi32(_mm256_floor_pd(c)));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(&row.ceils[size_t(x)]), _mm256_cvttpd_epi32(_mm256_ceil_pd(c)));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(&row.rounds[size_t(x)]),
                     _mm256_cvttpd_epi32(_mm256_add_pd(c, half)));
  }
  for (; x < width; ++x) {
    const double u = row.landings[size_t(x)].u;
    const double c = u < -kColumnLimit ? -kColumnLimit : u > kColumnLimit ? kColumnLimit : u;
    row.floors[size_t(x)] = floorOf(c);
    row.ceils[size_t(x)] = ceilOf(c);
    row.rounds[size_t(x)] = int(c + 0.5);
  }
}

// One segment of drawRowAffine: no write (kNone), one column (kOne: column
// and value known), or the general case drawn by segmentWrites (kMore: more
// columns, or both ends at one position).
enum SegmentPlan : int32_t { kNone = 0, kOne = 1, kMore = 2 };

struct RowLimits {
  int maxStep;     // |db - da| above this: a depth step, no segment
  double maxSpan;  // a wider segment is a disocclusion
};

RowLimits limitsOf(const MeshWarpJob& job) {
  const double maxDepthStep = job.perLevel > 0.0 ? job.maxStep / job.perLevel * kDepthOne : 0.0;
  return {maxDepthStep < 1e9 ? int(maxDepthStep) : 1000000000, 1.0 + job.maxStep};
}

// The segment from sample x to x + 1 as drawRow draws it (the same tests; the
// columns from columnsOf).
inline void segmentWrites(const AffineRow& row, const RowLimits& limits, int width, int x, uint16_t* depthRow,
                          uint8_t* stateRow) {
  const int da = row.depths[size_t(x)], db = row.depths[size_t(x) + 1];
  const int step = db > da ? db - da : da - db;
  if (step > limits.maxStep) return;
  const double ua = row.landings[size_t(x)].u, ub = row.landings[size_t(x) + 1].u;
  const bool rising = ua < ub;
  const double lo = rising ? ua : ub, hi = rising ? ub : ua;
  if (!(hi - lo <= limits.maxSpan)) return;
  // Clamped to the picture, an empty range where the segment lies outside.
  const int first = std::max(0, rising ? row.ceils[size_t(x)] : row.ceils[size_t(x) + 1]);
  const int last = std::min(width - 1, rising ? row.floors[size_t(x) + 1] : row.floors[size_t(x)]);
  if (first > last) return;
  if (hi == lo) {
    zWrite(depthRow, stateRow, first, uint16_t(std::max(da, db)));
    return;
  }
  const double inverse = 1.0 / (ub - ua);
  for (int c = first; c <= last; ++c) zWrite(depthRow, stateRow, c, segmentDepth(ua, da, db, inverse, c));
}

// The sample x at its rounded position (u + 0.5 in [0, W), as drawRow tests it).
inline void sampleWrite(const AffineRow& row, int width, int x, uint16_t* depthRow, uint8_t* stateRow) {
  const int column = row.rounds[size_t(x)];
  if (unsigned(column) < unsigned(width) && row.landings[size_t(x)].u + 0.5 >= 0.0)
    zWrite(depthRow, stateRow, column, uint16_t(row.depths[size_t(x)]));
}

// Four segments x ... x + 3 planned at once: for each, kNone, kOne with its
// column and value, or kMore. Every lane runs segmentWrites' tests and, for
// one column, segmentDepth's operations.
__attribute__((target("avx2"))) void planFourAvx2(const AffineRow& row, const RowLimits& limits, int width, int x,
                                                  const double* us, int32_t* plan, int32_t* column,
                                                  int32_t* value) {
  const __m128i da = _mm_loadu_si128(reinterpret_cast<const __m128i*>(&row.depths[size_t(x)]));
  const __m128i db = _mm_loadu_si128(reinterpret_cast<const __m128i*>(&row.depths[size_t(x) + 1]));
  const __m128i stepOk = _mm_cmpgt_epi32(_mm_set1_epi32(limits.maxStep + 1), _mm_abs_epi32(_mm_sub_epi32(db, da)));
  const __m256d ua = _mm256_loadu_pd(us + x), ub = _mm256_loadu_pd(us + x + 1);
  const __m256d risingD = _mm256_cmp_pd(ua, ub, _CMP_LT_OQ);
  const __m256d lo = _mm256_blendv_pd(ub, ua, risingD), hi = _mm256_blendv_pd(ua, ub, risingD);
  const __m256d spanOkD = _mm256_cmp_pd(_mm256_sub_pd(hi, lo), _mm256_set1_pd(limits.maxSpan), _CMP_LE_OQ);
  const __m256d equalD = _mm256_cmp_pd(hi, lo, _CMP_EQ_OQ);
  // 64-bit lane masks to 32-bit ones.
  const __m256i pick = _mm256_setr_epi32(0, 2, 4, 6, 1, 3, 5, 7);
  const auto narrow = [&](__m256d m) __attribute__((target("avx2"))) {
    return _mm256_castsi256_si128(_mm256_permutevar8x32_epi32(_mm256_castpd_si256(m), pick));
  };
  const __m128i rising = narrow(risingD), spanOk = narrow(spanOkD), equal = narrow(equalD);
  const __m128i ceil0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(&row.ceils[size_t(x)]));
  const __m128i ceil1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(&row.ceils[size_t(x) + 1]));
  const __m128i floor0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(&row.floors[size_t(x)]));
  const __m128i floor1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(&row.floors[size_t(x) + 1]));
  const __m128i first = _mm_max_epi32(_mm_setzero_si128(), _mm_blendv_epi8(ceil1, ceil0, rising));
  const __m128i last = _mm_min_epi32(_mm_set1_epi32(width - 1), _mm_blendv_epi8(floor0, floor1, rising));
  const __m128i inside = _mm_cmpgt_epi32(_mm_add_epi32(last, _mm_set1_epi32(1)), first);  // first <= last
  const __m128i drawn = _mm_and_si128(_mm_and_si128(stepOk, spanOk), inside);
  const __m128i one = _mm_andnot_si128(equal, _mm_cmpeq_epi32(first, last));
  // kOne where drawn and one column at distinct ends, kMore where drawn otherwise.
  const __m128i planned = _mm_and_si128(drawn, _mm_blendv_epi8(_mm_set1_epi32(kMore), _mm_set1_epi32(kOne), one));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(plan), planned);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(column), first);
  const __m256d inverse = _mm256_div_pd(_mm256_set1_pd(1.0), _mm256_sub_pd(ub, ua));
  const __m256d t = _mm256_mul_pd(_mm256_sub_pd(_mm256_cvtepi32_pd(first), ua), inverse);
  const __m256d v = _mm256_add_pd(
      _mm256_add_pd(_mm256_cvtepi32_pd(da), _mm256_mul_pd(t, _mm256_cvtepi32_pd(_mm_sub_epi32(db, da)))),
      _mm256_set1_pd(0.5));
  // Lanes not kOne may hold anything (even NaN): their value is not used.
  _mm_storeu_si128(reinterpret_cast<__m128i*>(value), _mm256_cvttpd_epi32(v));
}

// drawRow where KeepsRows holds: every landing is on row y and finite, so
// the row tests fall away, and the columns come from columnsOf; the same
// writes (in another order where the AVX2 plan runs, which the nearer-wins
// rule makes no matter).
void drawRowAffine(const MeshWarpJob& job, int y, AffineRow& row, Plane16& depth, Plane8& state) {
  const int width = job.width;
  if (width <= 0) return;
  const RowLimits limits = limitsOf(job);
  int* depths = row.depths.data();
  if (job.fine) {
    const uint16_t* fine = job.fine[y];
    for (int x = 0; x < width; ++x) depths[x] = fine[x];
  } else {
    const uint8_t* levels = job.levels[y];
    for (int x = 0; x < width; ++x) depths[x] = levels[x] << kDepthFractionBits;
  }
  const bool avx2 = UseAvx2Rows();
  if (avx2) {
    columnsOfAvx2(row, width);
  } else {
    columnsOf(row, width);
  }
  uint16_t* depthRow = depth.Row(y);
  uint8_t* stateRow = state.Row(y);
  int x = 0;
  if (avx2) {
    double* us = row.us.data();
    for (int k = 0; k < width; ++k) us[k] = row.landings[size_t(k)].u;
    alignas(16) int32_t plan[4], column[4], value[4];
    // Segments x ... x + 3 need samples up to x + 4.
    for (; x + 5 <= width; x += 4) {
      planFourAvx2(row, limits, width, x, us, plan, column, value);
      for (int k = 0; k < 4; ++k) {
        sampleWrite(row, width, x + k, depthRow, stateRow);
        if (plan[k] == kOne) {
          zWrite(depthRow, stateRow, column[k], uint16_t(value[k]));
        } else if (plan[k] == kMore) {
          segmentWrites(row, limits, width, x + k, depthRow, stateRow);
        }
      }
    }
  }
  for (; x < width; ++x) {
    sampleWrite(row, width, x, depthRow, stateRow);
    if (x + 1 < width) segmentWrites(row, limits, width, x, depthRow, stateRow);
  }
}

void clear(const MeshWarpJob& job, Plane16& depth, Plane8& state) {
  depth.Resize(job.width, job.height);
  state.Resize(job.width, job.height);
  depth.Fill(0);
  state.Fill(kHole);
}

}  // namespace

void MapAtDepth(const double* const* homographies, int depth, int x, int y, double& u, double& v) {
  const int level = depth >> kDepthFractionBits;
  const int fraction = depth & (kDepthOne - 1);
  CameraPairWarper::MapPoint(homographies[level], x, y, u, v);
  if (fraction == 0) return;
  double u1 = 0.0, v1 = 0.0;
  CameraPairWarper::MapPoint(homographies[level + 1], x, y, u1, v1);
  const double f = double(fraction) / kDepthOne;
  u += f * (u1 - u);
  v += f * (v1 - v);
}

void NormalizeHomography(const double* h, int width, int height, double* normalized) {
  const bool scalable = std::isfinite(h[8]) && h[8] != 0.0;
  for (int k = 0; k < 8; ++k) normalized[k] = scalable ? h[k] / h[8] : h[k];
  normalized[8] = scalable ? 1.0 : h[8];
  // Perspective terms that move no position by more than 1e-12 of a pixel are the fit's noise.
  const double reach = std::fabs(normalized[6]) * width + std::fabs(normalized[7]) * height;
  if (scalable && reach < 1e-15) normalized[6] = normalized[7] = 0.0;
}

bool KeepsRows(const double* const* homographies, int width, int height) {
  if (width <= 0 || height <= 0) return false;
  // With the denominator 1 the map moves rows linearly: the row offset v - y
  // is largest at a corner, so the corners decide. NaN fails every test.
  const int xs[2] = {0, width - 1}, ys[2] = {0, height - 1};
  for (int level = 0; level < kLevelCount; ++level) {
    const double* h = homographies[level];
    // Denominator exactly 1 at every pixel (h6 and h7 too small to move it).
    if (!CameraPairWarper::HasUnitDenominator(h, width, height)) return false;
    for (int k = 0; k < 9; ++k)
      if (!std::isfinite(h[k])) return false;
    for (int x : xs)
      for (int y : ys) {
        double u = 0.0, v = 0.0;
        CameraPairWarper::MapPoint(h, x, y, u, v);
        if (!(v - y > -0.25 && v - y < 0.25)) return false;
      }
  }
  return true;
}

void WarpDepthMeshPlain(const MeshWarpJob& job, Plane16& depth, Plane8& state) {
  clear(job, depth, state);
  std::vector<Landing> landings(size_t(std::max(job.width, 0)));
  std::vector<int> depths(landings.size());
  for (int y = 0; y < job.height; ++y) {
    landRowPlain(job, y, landings.data());
    drawRow(job, y, landings.data(), depths.data(), depth, state);
  }
}

void WarpDepthMesh(const MeshWarpJob& job, Plane16& depth, Plane8& state) {
  if (!KeepsRows(job.forward, job.width, job.height)) {
    // Rows may land on other rows: one after the other.
    WarpDepthMeshPlain(job, depth, state);
    return;
  }
  clear(job, depth, state);
  tbb::parallel_for(tbb::blocked_range<int>(0, job.height, kRowsPerTask), [&](const tbb::blocked_range<int>& rows) {
    AffineRow row(job.width);
    for (int y = rows.begin(); y < rows.end(); ++y) {
      landRowAffine(job, y, row.landings.data(), row.perRow);
      drawRowAffine(job, y, row, depth, state);
    }
  });
}

void FillHolesFromBackground(Plane16& depth, Plane8& state) {
  const int width = depth.Width();
  tbb::parallel_for(tbb::blocked_range<int>(0, depth.Height(), 32), [&](const tbb::blocked_range<int>& rows) {
    for (int y = rows.begin(); y < rows.end(); ++y) {
      uint16_t* d = depth.Row(y);
      uint8_t* s = state.Row(y);
      for (int x = 0; x < width;) {
        if (s[x] != kHole) {
          ++x;
          continue;
        }
        const int start = x;
        while (x < width && s[x] == kHole) ++x;
        const uint16_t left = start > 0 ? d[start - 1] : kNearest;
        const uint16_t right = x < width ? d[x] : kNearest;
        std::fill(d + start, d + x, std::min(left, right));
        std::fill(s + start, s + x, uint8_t(kFilled));
      }
    }
  });
}

namespace {

// A row of depths (level * 256) rounded to levels: the visibility test warps
// whole levels (half a level moves no sample by more than a few hundredths of
// a pixel).
void roundedLevels(const uint16_t* depth, int width, uint8_t* levels) {
  for (int x = 0; x < width; ++x) {
    const int level = (depth[x] + kDepthOne / 2) >> kDepthFractionBits;
    levels[x] = uint8_t(level > 255 ? 255 : level);
  }
}

// The visibility test of row y from its landings in the source camera.
void markRow(const Plane16& depth, const Landing* landings, double toleranceDepth, int y, Plane8& state,
             const Plane16& sourceDepth, const Plane8& sourceState) {
  const int width = depth.Width(), height = depth.Height();
  const double widthD = width;
  const uint16_t* d = depth.Row(y);
  uint8_t* s = state.Row(y);
  for (int x = 0; x < width; ++x) {
    if (s[x] != kCovered && s[x] != kFilled) continue;
    const Landing a = landings[x];
    // The rounded column as RoundPosition gives it (truncation toward zero).
    const double rounded = a.u + 0.5;
    if (a.row < 0 || a.row >= height || !(rounded > -1.0 && rounded < widthD)) continue;
    const int column = int(rounded);
    const bool hidden =
        sourceState.Row(a.row)[column] == kCovered && sourceDepth.Row(a.row)[column] > d[x] + toleranceDepth;
    if (s[x] == kCovered && hidden) s[x] = kHidden;
    if (s[x] == kFilled && !hidden) s[x] = kCovered;
  }
}

// markRow where KeepsRows holds, from the columns drawRowAffine took
// (row.rounds: trunc(u + 0.5), which lies in [0, W) exactly when markRow's
// rounded position does) and with the tolerance as whole depth steps (an
// integer difference exceeds it exactly when it exceeds its floor).
void markRowAffine(const Plane16& depth, const AffineRow& row, double toleranceDepth, int y, Plane8& state,
                   const Plane16& sourceDepth, const Plane8& sourceState) {
  const int width = depth.Width();
  const int tolerance = toleranceDepth < 1e9 ? int(toleranceDepth) : 1000000000;
  const uint16_t* d = depth.Row(y);
  uint8_t* s = state.Row(y);
  const uint16_t* nearer = sourceDepth.Row(y);
  const uint8_t* seen = sourceState.Row(y);
  const int* rounds = row.rounds.data();
  for (int x = 0; x < width; ++x) {
    const uint8_t st = s[x];
    const int column = rounds[x];
    if ((st != kCovered && st != kFilled) || unsigned(column) >= unsigned(width)) continue;
    const bool hidden = seen[column] == kCovered && int(nearer[column]) - int(d[x]) > tolerance;
    s[x] = st == kCovered ? (hidden ? uint8_t(kHidden) : st) : (hidden ? st : uint8_t(kCovered));
  }
}

}  // namespace

void TestVisibilityPlain(const Plane16& depth, const double* const* toSource, double perLevel, double tolerance,
                         Plane8& state, const Plane16& sourceDepth, const Plane8& sourceState) {
  const int width = depth.Width(), height = depth.Height();
  Plane8 levels(width, height);
  for (int y = 0; y < height; ++y) roundedLevels(depth.Row(y), width, levels.Row(y));
  MeshWarpJob job;
  job.levels = levels.Rows();
  job.forward = toSource;
  job.width = width;
  job.height = height;
  job.perLevel = perLevel;
  const double toleranceDepth = perLevel > 0.0 ? tolerance / perLevel * kDepthOne : 0.0;
  std::vector<Landing> landings(static_cast<size_t>(width));
  for (int y = 0; y < height; ++y) {
    landRowPlain(job, y, landings.data());
    markRow(depth, landings.data(), toleranceDepth, y, state, sourceDepth, sourceState);
  }
}

void TestVisibility(const Plane16& depth, const double* const* toSource, double perLevel, double tolerance,
                    Plane8& state, const Plane16& sourceDepth, const Plane8& sourceState) {
  const int width = depth.Width(), height = depth.Height();
  if (!KeepsRows(toSource, width, height)) {
    TestVisibilityPlain(depth, toSource, perLevel, tolerance, state, sourceDepth, sourceState);
    return;
  }
  const double toleranceDepth = perLevel > 0.0 ? tolerance / perLevel * kDepthOne : 0.0;
  const bool avx2 = UseAvx2Rows();
  tbb::parallel_for(tbb::blocked_range<int>(0, height, kRowsPerTask), [&](const tbb::blocked_range<int>& rows) {
    AffineRow row(width);
    std::vector<uint8_t> levels(static_cast<size_t>(width));
    std::vector<const uint8_t*> table(static_cast<size_t>(height), levels.data());
    MeshWarpJob job;
    job.levels = table.data();
    job.forward = toSource;
    job.width = width;
    job.height = height;
    job.perLevel = perLevel;
    for (int y = rows.begin(); y < rows.end(); ++y) {
      roundedLevels(depth.Row(y), width, levels.data());
      landRowAffine(job, y, row.landings.data(), row.perRow);
      if (avx2) {
        columnsOfAvx2(row, width);
      } else {
        columnsOf(row, width);
      }
      markRowAffine(depth, row, toleranceDepth, y, state, sourceDepth, sourceState);
    }
  });
}

void MarkVisibilityPlain(const Plane16& depth, const double* const* toSource, double perLevel, double tolerance,
                         Plane8& state, Plane16& sourceDepth, Plane8& sourceState) {
  const int width = depth.Width(), height = depth.Height();
  Plane8 levels(width, height);
  for (int y = 0; y < height; ++y) roundedLevels(depth.Row(y), width, levels.Row(y));
  MeshWarpJob job;
  job.levels = levels.Rows();
  job.forward = toSource;
  job.width = width;
  job.height = height;
  job.perLevel = perLevel;
  const double toleranceDepth = perLevel > 0.0 ? tolerance / perLevel * kDepthOne : 0.0;
  WarpDepthMeshPlain(job, sourceDepth, sourceState);
  std::vector<Landing> landings(static_cast<size_t>(width));
  for (int y = 0; y < height; ++y) {
    landRowPlain(job, y, landings.data());
    markRow(depth, landings.data(), toleranceDepth, y, state, sourceDepth, sourceState);
  }
}

void MarkVisibility(const Plane16& depth, const double* const* toSource, double perLevel, double tolerance,
                    Plane8& state, Plane16& sourceDepth, Plane8& sourceState) {
  const int width = depth.Width(), height = depth.Height();
  if (!KeepsRows(toSource, width, height)) {
    // Rows may land on other rows: the whole warp first.
    MarkVisibilityPlain(depth, toSource, perLevel, tolerance, state, sourceDepth, sourceState);
    return;
  }
  const double toleranceDepth = perLevel > 0.0 ? tolerance / perLevel * kDepthOne : 0.0;
  // Row y of the source camera takes only row y's samples: warp and test row by
  // row, each task with its row of levels (the job's row table points at it).
  MeshWarpJob whole;
  whole.width = width;
  whole.height = height;
  clear(whole, sourceDepth, sourceState);
  tbb::parallel_for(tbb::blocked_range<int>(0, height, kRowsPerTask), [&](const tbb::blocked_range<int>& rows) {
    AffineRow row(width);
    std::vector<uint8_t> levels(static_cast<size_t>(width));
    std::vector<const uint8_t*> table(static_cast<size_t>(height), levels.data());
    MeshWarpJob job;
    job.levels = table.data();
    job.forward = toSource;
    job.width = width;
    job.height = height;
    job.perLevel = perLevel;
    for (int y = rows.begin(); y < rows.end(); ++y) {
      roundedLevels(depth.Row(y), width, levels.data());
      landRowAffine(job, y, row.landings.data(), row.perRow);
      drawRowAffine(job, y, row, sourceDepth, sourceState);
      markRowAffine(depth, row, toleranceDepth, y, state, sourceDepth, sourceState);
    }
  });
}

}  // namespace view_synthesis::viewsynth::enhanced

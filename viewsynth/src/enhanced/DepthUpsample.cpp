/*
 * Enlarges a half-size depth map in which low sample (i, j) lies at output pixel (2i, 2j). Each
 * output pixel gathers the samples within two pixels of it and, where their spread shows a depth
 * edge, averages only one side of that edge, so no in-between depth arises. Border pixels collect
 * candidates with bound checks and inner ones by parity without them; both end in the same integer
 * averaging, so the route doesn't change the value.
 */
#include "viewsynth/enhanced/DepthUpsample.h"

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

namespace view_synthesis::viewsynth::enhanced {

namespace {

// Spatial weight per axis of a sample 0, 1 or 2 pixels away.
constexpr int kSpatial[3] = {4, 3, 1};
constexpr int kRowsPerTask = 16;

struct Candidate {
  int depth;
  int offsetX, offsetY;  // 0, 1 or 2 pixels
};

// The value of a pixel from its candidates (any order: every sum is exact).
inline uint8_t valueOf(const Candidate* c, int n, int flatLevels) {
  // Needs at least one candidate: with none, both weight sums stay zero and the last division
  // fails.
  int lo = 255, hi = 0;
  for (int k = 0; k < n; ++k) {
    lo = c[k].depth < lo ? c[k].depth : lo;
    hi = c[k].depth > hi ? c[k].depth : hi;
  }
  const bool flat = hi - lo <= flatLevels;
  // With depths 40, 40 and 200 the split is at 120. When lo and hi differ, hi is above mid and lo
  // is not, so neither group is empty.
  const int mid = (lo + hi) >> 1;
  bool near = true;
  if (!flat) {
    int nearScore = 0, farScore = 0;
    for (int k = 0; k < n; ++k)
      (c[k].depth > mid ? nearScore : farScore) += kSpatial[c[k].offsetX] * kSpatial[c[k].offsetY];
    // A tie goes to the group of larger depths.
    near = nearScore >= farScore;
  }
  int sum = 0, count = 0, weighted = 0, weights = 0;
  for (int k = 0; k < n; ++k) {
    if (!flat && (c[k].depth > mid) != near) continue;
    const int w = kSpatial[c[k].offsetX] * kSpatial[c[k].offsetY];
    weighted += w * c[k].depth;
    weights += w;
    if (c[k].offsetX <= 1 && c[k].offsetY <= 1) {
      sum += c[k].depth;
      ++count;
    }
  }
  // Samples at most one pixel away on both axes decide alone; the wider weighted mean serves only
  // when none of them is in the chosen group. So a lone 200 among eight samples of 40 scores 16
  // against 20 and becomes 40. Both divisions round halves up: 81 over 2 gives 41.
  if (count > 0) return uint8_t((2 * sum + count) / (2 * count));
  return uint8_t((2 * weighted + weights) / (2 * weights));
}

// Every sample within two pixels, with bound checks.
inline uint8_t pixelChecked(const DepthUpsampleJob& job, int x, int y) {
  // Five consecutive positions hold at most three even ones, so nine entries suffice.
  Candidate c[9];
  int n = 0;
  for (int row = y - 2; row <= y + 2; ++row) {
    if (row < 0 || (row & 1) || (row >> 1) >= job.lowHeight) continue;
    for (int column = x - 2; column <= x + 2; ++column) {
      if (column < 0 || (column & 1) || (column >> 1) >= job.lowWidth) continue;
      c[n++] = {job.low[row >> 1][column >> 1], column > x ? column - x : x - column, row > y ? row - y : y - row};
    }
  }
  return n > 0 ? valueOf(c, n, job.flatLevels) : 0;
}

// The same for a pixel whose samples all exist: by the parities of x and y,
// samples i0 - 1 ... i0 + 1 (even: offsets 2, 0, 2) or i0, i0 + 1 (odd:
// offsets 1, 1) per axis.
template <bool kOddX, bool kOddY>
inline uint8_t pixelInside(const DepthUpsampleJob& job, int x, int y) {
  constexpr int kColumns = kOddX ? 2 : 3, kRows = kOddY ? 2 : 3;
  const int i0 = x >> 1, j0 = y >> 1;
  Candidate c[9];
  int n = 0;
  for (int r = 0; r < kRows; ++r) {
    const int j = kOddY ? j0 + r : j0 - 1 + r;
    const int offsetY = kOddY ? 1 : (r == 1 ? 0 : 2);
    const uint8_t* low = job.low[j];
    for (int k = 0; k < kColumns; ++k) {
      const int i = kOddX ? i0 + k : i0 - 1 + k;
      c[n++] = {low[i], kOddX ? 1 : (k == 1 ? 0 : 2), offsetY};
    }
  }
  return valueOf(c, n, job.flatLevels);
}

template <bool kOddY>
void rowInside(const DepthUpsampleJob& job, int y, uint8_t* out) {
  // Columns 2 ... 2 (Wl - 1) - 1 have all their samples.
  const int first = 2, end = 2 * (job.lowWidth - 1) < job.width ? 2 * (job.lowWidth - 1) : job.width;
  for (int x = 0; x < first && x < job.width; ++x) out[x] = pixelChecked(job, x, y);
  int x = first;
  // Steps by two from an even column, so the parities fixed in the template arguments hold. With 5
  // low columns and width 10, end is 8: columns 2 to 7 run here, 8 and 9 take the checked route.
  for (; x + 1 < end; x += 2) {
    out[x] = pixelInside<false, kOddY>(job, x, y);
    out[x + 1] = pixelInside<true, kOddY>(job, x + 1, y);
  }
  for (; x < job.width; ++x) out[x] = pixelChecked(job, x, y);
}

void upsampleRows(const DepthUpsampleJob& job, int first, int end, Plane8& out) {
  for (int y = first; y < end; ++y) {
    uint8_t* row = out.Row(y);
    const int j = y >> 1;
    // Rows whose samples above and below all exist.
    const bool inside = (y & 1) ? j + 1 < job.lowHeight : j >= 1 && j + 1 < job.lowHeight;
    if (!inside || job.lowWidth < 3) {
      for (int x = 0; x < job.width; ++x) row[x] = pixelChecked(job, x, y);
    } else if (y & 1) {
      rowInside<true>(job, y, row);
    } else {
      rowInside<false>(job, y, row);
    }
  }
}

}  // namespace

void UpsampleDepthPlain(const DepthUpsampleJob& job, Plane8& out) {
  out.Resize(job.width, job.height);
  for (int y = 0; y < job.height; ++y)
    for (int x = 0; x < job.width; ++x) out.Row(y)[x] = pixelChecked(job, x, y);
}

void UpsampleDepth(const DepthUpsampleJob& job, Plane8& out) {
  out.Resize(job.width, job.height);
  // Tasks write disjoint rows and only read the low map; the resize has to come before them.
  tbb::parallel_for(tbb::blocked_range<int>(0, job.height, kRowsPerTask), [&](const tbb::blocked_range<int>& rows) {
    upsampleRows(job, rows.begin(), rows.end(), out);
  });
}

}  // namespace view_synthesis::viewsynth::enhanced

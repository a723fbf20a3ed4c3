#include "viewsynth/TextureWarp.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include <emmintrin.h>

namespace view_synthesis::viewsynth {

namespace {

constexpr int kSearchDivisions = 16;
// The offsets shrink by maxDisparity / 16, so a finite search ends after at
// most 17 steps; the cap only guards against a step too small to make progress.
constexpr size_t kMaxSearchSteps = 64;
// Beyond this every column of a row is within reach.
constexpr double kUnboundedReach = 1.0e9;
// Rows narrower than this keep x + s below 2^21, where a double's spacing is
// 2^-31: a fraction at least kFractionMargin away from 0 and 1 then never
// rounds to a whole number.
constexpr int kColumnStepWidthLimit = 1 << 20;
constexpr double kFractionMargin = 1.0 / (1 << 30);

constexpr uint8_t kNeutral = 128;
constexpr uint8_t kCovered = 255;
constexpr int kSeamLumaStep = 20;  // a luma step of this or more is a real edge, not a seam

// Two lanes of doubles; every lane is computed with the same IEEE operations as
// scalar code, so results are bit for bit those of the scalar expressions.
typedef double Lanes2 __attribute__((vector_size(16)));

// A backward homography rearranged for mapping a and b of one pixel together:
// (a, b) = (h0, h3) x + (h1, h4) y + (h2, h5), w = h6 x + h7 y + h8.
struct MappingRow {
  Lanes2 perX, perY, constant;
  double wPerX, wPerY, wConstant;
};

// First column at or after x where two rows differ (or where a row differs from
// itself shifted by one column), or width; compares eight columns at a time.
int nextDifference(const uint8_t* a, const uint8_t* b, int x, int width) {
  for (; x + 8 <= width; x += 8) {
    uint64_t wordA, wordB;
    std::memcpy(&wordA, a + x, 8);
    std::memcpy(&wordB, b + x, 8);
    if (wordA != wordB) break;
  }
  for (; x < width; ++x)
    if (a[x] != b[x]) return x;
  return width;
}

bool allZero(const uint8_t* row, int width) {
  int x = 0;
  for (; x + 8 <= width; x += 8) {
    uint64_t word;
    std::memcpy(&word, row + x, 8);
    if (word != 0) return false;
  }
  for (; x < width; ++x)
    if (row[x] != 0) return false;
  return true;
}

// InterpolateSample for the three planes at once: the lanes run the same
// multiplications, additions and truncation as the scalar expression, and the
// saturating packs clamp to 0 ... 255 (|f| < 1 keeps every value far inside the
// 16-bit range).
inline void interpolatePixel(const uint8_t* rowY, const uint8_t* rowU, const uint8_t* rowV, int x0, int x1,
                             double f, uint8_t* out) {
  const __m128i left = _mm_setr_epi32(rowY[x0], rowU[x0], rowV[x0], 0);
  const __m128i right = _mm_setr_epi32(rowY[x1], rowU[x1], rowV[x1], 0);
  const __m128d weightLeft = _mm_set1_pd(1 - f);
  const __m128d weightRight = _mm_set1_pd(f);
  const __m128d half = _mm_set1_pd(0.5);
  const __m128d yu = _mm_add_pd(_mm_add_pd(_mm_mul_pd(weightLeft, _mm_cvtepi32_pd(left)),
                                           _mm_mul_pd(weightRight, _mm_cvtepi32_pd(right))),
                                half);
  const __m128d v = _mm_add_pd(_mm_add_pd(_mm_mul_pd(weightLeft, _mm_cvtepi32_pd(_mm_srli_si128(left, 8))),
                                          _mm_mul_pd(weightRight, _mm_cvtepi32_pd(_mm_srli_si128(right, 8)))),
                               half);
  const __m128i values = _mm_unpacklo_epi64(_mm_cvttpd_epi32(yu), _mm_cvttpd_epi32(v));
  const __m128i words = _mm_packs_epi32(values, values);
  const uint32_t samples = uint32_t(_mm_cvtsi128_si32(_mm_packus_epi16(words, words)));
  out[0] = uint8_t(samples);
  out[1] = uint8_t(samples >> 8);
  out[2] = uint8_t(samples >> 16);
}

}  // namespace

OcclusionSearch::OcclusionSearch(double maxDisparity, double perLevel, double minDisparity) {
  const double step = maxDisparity / kSearchDivisions;
  double s = maxDisparity;
  for (;;) {
    m_steps.push_back(s);
    const double next = s - step;
    if (!(next > 0) || !(next < s) || m_steps.size() == kMaxSearchSteps) break;
    s = next;
  }
  if (std::isfinite(maxDisparity) && maxDisparity >= 0) {
    m_reach = maxDisparity < kUnboundedReach ? static_cast<int>(std::floor(maxDisparity)) + 1
                                             : static_cast<int>(kUnboundedReach);
  } else {
    m_reach = -1;
  }
  for (const double offset : m_steps) m_columnSteps.push_back(xClassify(offset));

  // The reach of a nearer depth delta levels up; the left search has no minDisparity term.
  for (int left = 0; left < 2; ++left) {
    m_probes[left].resize(kLevels);
    m_reachesPast[left].assign(m_steps.size() * kLevels, 0);
    for (int delta = kEdgeLevels + 1; delta < kLevels; ++delta) {
      const double reach = left ? perLevel * delta : perLevel * delta + minDisparity;
      m_probes[left][size_t(delta)] = xClassify(reach);
      for (size_t k = 0; k < m_steps.size(); ++k)
        m_reachesPast[left][k * kLevels + size_t(delta)] = reach > m_steps[k] ? 1 : 0;
    }
    bool exact = false;
    for (const Offset& columnStep : m_columnSteps) {
      m_stepShifts[left].push_back(xShiftOf(columnStep, left));
      exact = exact || columnStep.kind == OffsetKind::Exact;
    }
    m_probeShifts[left].resize(kLevels);
    for (int delta = kEdgeLevels + 1; delta < kLevels; ++delta) {
      m_probeShifts[left][size_t(delta)] = xShiftOf(m_probes[left][size_t(delta)], left);
      exact = exact || m_probes[left][size_t(delta)].kind == OffsetKind::Exact;
    }
    m_byShifts[left] = !exact;
  }
}

OcclusionSearch::Shift OcclusionSearch::xShiftOf(const Offset& offset, bool searchLeft) {
  if (!searchLeft) return {offset.whole, false};
  if (offset.kind == OffsetKind::Whole) return {-offset.whole, false};
  // x - value lies strictly between x - whole - 1 and x - whole.
  return {-offset.whole - 1, true};
}

bool OcclusionSearch::xSearchByShifts(const uint8_t* depthRow, int width, int x, bool searchLeft) const {
  const int own = depthRow[x];
  const int direction = searchLeft ? 1 : 0;
  const uint8_t* reachesPast = m_reachesPast[direction].data();
  const Shift* probes = m_probeShifts[direction].data();
  const Shift* steps = m_stepShifts[direction].data();
  const size_t count = m_stepShifts[direction].size();
  auto columnOf = [x, width](const Shift& shift, int& column) {
    column = x + shift.shift;
    if (column >= 0 && column < width) return true;
    if (column == -1 && shift.fractionBelowZero) {
      column = 0;
      return true;
    }
    return false;
  };
  for (size_t k = 0; k < count; ++k) {
    int column;
    if (!columnOf(steps[k], column)) continue;
    const int delta = depthRow[column] - own;
    if (delta <= kEdgeLevels) continue;
    if (reachesPast[k * kLevels + size_t(delta)]) return true;
    int probe;
    if (columnOf(probes[delta], probe) && 2 * (depthRow[probe] - own) >= delta) return true;
  }
  return false;
}

OcclusionSearch::Offset OcclusionSearch::xClassify(double value) {
  Offset offset{value, 0, OffsetKind::Exact};
  if (value >= 0 && value < kUnboundedReach) {
    offset.whole = static_cast<int>(std::floor(value));
    const double fraction = value - offset.whole;  // exact
    if (fraction == 0) {
      offset.kind = OffsetKind::Whole;
    } else if (fraction >= kFractionMargin && fraction <= 1 - kFractionMargin) {
      offset.kind = OffsetKind::Fraction;
    }
  }
  return offset;
}

bool OcclusionSearch::xColumnOf(const Offset& offset, int x, int width, bool searchLeft, bool asDoubles,
                                int& column) {
  if (asDoubles || offset.kind == OffsetKind::Exact) {
    // trunc(x +- value) lies in 0 ... W-1 exactly when x +- value lies in
    // (-1, W); a position in (-1, 0) is column 0.
    const double at = searchLeft ? x - offset.value : x + offset.value;
    if (!(at > -1.0 && at < width)) return false;
    column = static_cast<int>(at);
    return true;
  }
  if (!searchLeft) {
    // x + value lies in [x + whole, x + whole + 1) and does not round up.
    column = x + offset.whole;
    return column < width;
  }
  if (offset.kind == OffsetKind::Whole) {
    column = x - offset.whole;
    return column >= 0;
  }
  // x - value lies strictly between x - whole - 1 and x - whole.
  if (x < offset.whole) return false;
  column = x > offset.whole ? x - offset.whole - 1 : 0;
  return true;
}

bool OcclusionSearch::IsEdge(const uint8_t* depthRow, int width, int x, bool searchLeft) const {
  return xSearch(depthRow, width, x, searchLeft, width >= kColumnStepWidthLimit);
}

bool OcclusionSearch::xSearch(const uint8_t* depthRow, int width, int x, bool searchLeft, bool asDoubles) const {
  if (!asDoubles && m_byShifts[searchLeft ? 1 : 0]) return xSearchByShifts(depthRow, width, x, searchLeft);
  const int own = depthRow[x];
  const uint8_t* reachesPast = m_reachesPast[searchLeft ? 1 : 0].data();
  const Offset* probes = m_probes[searchLeft ? 1 : 0].data();
  for (size_t k = 0; k < m_columnSteps.size(); ++k) {
    int column;
    if (!xColumnOf(m_columnSteps[k], x, width, searchLeft, asDoubles, column)) continue;
    const int delta = depthRow[column] - own;
    if (delta <= kEdgeLevels) continue;
    if (reachesPast[k * kLevels + size_t(delta)]) return true;
    int probe;
    if (xColumnOf(probes[delta], x, width, searchLeft, asDoubles, probe) && 2 * (depthRow[probe] - own) >= delta)
      return true;
  }
  return false;
}

void OcclusionSearch::MarkEdges(const uint8_t* depthRow, int width, bool searchLeft, uint8_t* edges,
                                std::vector<uint8_t>& scratch, const uint8_t* maskRow) const {
  if (m_reach < 0 || width <= 0 || width >= kColumnStepWidthLimit) {
    for (int x = 0; x < width; ++x)
      edges[x] = (!maskRow || maskRow[x]) && xSearch(depthRow, width, x, searchLeft, true) ? 1 : 0;
    return;
  }
  // Every column the search visits at x lies in [x, x + L] (right) or
  // [max(0, x - L), x] (left). A pixel whose window holds no depth more than
  // 8 levels above its own cannot be an edge; the others get the full search.
  // The window maxima come from the row padded with L zeros on both sides
  // (zeros never raise a maximum), by doubling: after the passes, entry i
  // holds the maximum of `span` entries from i, and a window of L + 1 entries
  // is the maximum of two such spans.
  const int reach = std::min(m_reach, width);
  const int length = reach + 1;
  const size_t pad = size_t(reach);
  const size_t used = pad + size_t(width) + pad + 16;  // every start the passes compute, and more
  scratch.assign(used + size_t(length) + 32, 0);
  uint8_t* maxima = scratch.data();
  std::memcpy(maxima + pad, depthRow, size_t(width));
  int span = 1;
  for (; 2 * span <= length; span *= 2) {
    // In place, ascending: entry i + span is still the previous pass's when read.
    for (size_t i = 0; i < used; i += 16) {
      const __m128i here = _mm_loadu_si128(reinterpret_cast<const __m128i*>(maxima + i));
      const __m128i there = _mm_loadu_si128(reinterpret_cast<const __m128i*>(maxima + i + size_t(span)));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(maxima + i), _mm_max_epu8(here, there));
    }
  }
  // The window of x starts at padded index x (left: x - L) or x + L (right: x).
  const uint8_t* first = maxima + (searchLeft ? 0 : pad);
  const uint8_t* second = first + (length - span);
  auto markOne = [&](int x) {
    if (maskRow && maskRow[x] == 0) {
      edges[x] = 0;
      return;
    }
    const int windowMax = std::max(first[x], second[x]);
    edges[x] = (windowMax - depthRow[x] > kEdgeLevels && xSearch(depthRow, width, x, searchLeft, false)) ? 1 : 0;
  };
  const __m128i edgeLevels = _mm_set1_epi8(char(kEdgeLevels));
  const __m128i zero = _mm_setzero_si128();
  int x = 0;
  for (; x + 16 <= width; x += 16) {
    const __m128i windowMax = _mm_max_epu8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(first + x)),
                                           _mm_loadu_si128(reinterpret_cast<const __m128i*>(second + x)));
    const __m128i own = _mm_loadu_si128(reinterpret_cast<const __m128i*>(depthRow + x));
    // Lanes where the window rises more than 8 levels above the pixel.
    const __m128i rise = _mm_subs_epu8(_mm_subs_epu8(windowMax, own), edgeLevels);
    if (_mm_movemask_epi8(_mm_cmpeq_epi8(rise, zero)) == 0xFFFF) {
      std::memset(edges + x, 0, 16);
      continue;
    }
    for (int i = x; i < x + 16; ++i) markOne(i);
  }
  for (; x < width; ++x) markOne(x);
}

uint8_t InterpolateSample(const uint8_t* row, int x0, int x1, double f) {
  // |f| < 1, so the value lies well inside the int range before it is clamped.
  const int value = static_cast<int>((1 - f) * row[x0] + f * row[x1] + 0.5);
  return static_cast<uint8_t>(value < 0 ? 0 : value > 255 ? 255 : value);
}

void WarpTexture(const TextureWarpJob& job) {
  const int width = job.width;
  const int height = job.height;
  const size_t columns = size_t(width > 0 ? width : 0);
  std::vector<uint8_t> edges(columns);
  std::vector<uint8_t> scratch;
  // Source positions of one row: row r (-1 when the position lies outside the
  // texture), column x0 and the fraction f of u = x0 + f.
  std::vector<int> sourceRow(columns), sourceColumn(columns);
  std::vector<double> fraction(columns);
  std::vector<MappingRow> mapping(256);
  for (size_t level = 0; level < mapping.size(); ++level) {
    const double* h = job.backward[level];
    mapping[level] = {Lanes2{h[0], h[3]}, Lanes2{h[1], h[4]}, Lanes2{h[2], h[5]}, h[6], h[7], h[8]};
  }
  const double widthD = width, heightD = height;
  auto mapPixel = [&](uint8_t level, int x, double yd) {
    const MappingRow& m = mapping[level];
    const double xd = x;
    const Lanes2 ab = m.perX * xd + m.perY * yd + m.constant;
    const double w = m.wPerX * xd + m.wPerY * yd + m.wConstant;
    const Lanes2 mapped = ab / w;
    const double u = mapped[0];
    const double v = mapped[1] + 0.5;
    // trunc(u) lies in 0 ... W-1 exactly when u lies in (-1, W); likewise the row.
    if (u > -1.0 && u < widthD && v > -1.0 && v < heightD) {
      const int x0 = static_cast<int>(u);
      sourceColumn[size_t(x)] = x0;
      sourceRow[size_t(x)] = static_cast<int>(v);
      fraction[size_t(x)] = u - x0;
    } else {
      sourceRow[size_t(x)] = -1;
    }
  };
  const uint8_t* const* planeY = job.texture[0];
  const uint8_t* const* planeU = job.texture[1];
  const uint8_t* const* planeV = job.texture[2];

  for (int y = 0; y < height; ++y) {
    const uint8_t* depthRow = job.depth[y];
    const uint8_t* maskRow = job.mask ? job.mask[y] : nullptr;
    uint8_t* colourRow = job.colour[y];
    uint8_t* coverageRow = job.coverage[y];
    if (maskRow) {
      // Skipped pixels keep the neutral colour and count as covered.
      std::memset(colourRow, kNeutral, 3 * size_t(width));
      std::memset(coverageRow, kCovered, size_t(width));
      if (allZero(maskRow, width)) continue;
      // A masked warp touches few pixels: map only those.
      for (int x = 0; x < width; ++x)
        if (maskRow[x] != 0) mapPixel(depthRow[x], x, y);
      job.search->MarkEdges(depthRow, width, job.searchLeft, edges.data(), scratch, maskRow);
    } else {
      // One pass of pure arithmetic keeps the divisions of neighbouring pixels in flight.
      for (int x = 0; x < width; ++x) mapPixel(depthRow[x], x, y);
      job.search->MarkEdges(depthRow, width, job.searchLeft, edges.data(), scratch);
    }
    for (int x = 0; x < width; ++x) {
      if (maskRow && maskRow[x] == 0) continue;
      const int r = sourceRow[size_t(x)];
      uint8_t* out = colourRow + 3 * x;
      if (edges[size_t(x)] || r < 0) {
        out[0] = out[1] = out[2] = kNeutral;
        coverageRow[x] = 0;
        continue;
      }
      coverageRow[x] = kCovered;
      const int x0 = sourceColumn[size_t(x)];
      const int x1 = x0 + 1 >= width ? width - 1 : x0 + 1;
      const double f = fraction[size_t(x)];
      interpolatePixel(planeY[r], planeU[r], planeV[r], x0, x1, f, out);
    }
  }
}

void SmoothSeams(uint8_t* const* colourRows, const uint8_t* const* maskRows, int width, int height) {
  // Down the columns: each row pair uses the rows as already smoothed above it.
  for (int y = 1; y <= height - 3; ++y) {
    const uint8_t* mask0 = maskRows[y];
    const uint8_t* mask1 = maskRows[y + 1];
    const uint8_t* above = colourRows[y - 1];
    uint8_t* row0 = colourRows[y];
    uint8_t* row1 = colourRows[y + 1];
    const uint8_t* below = colourRows[y + 2];
    for (int x = nextDifference(mask0, mask1, 0, width); x < width; x = nextDifference(mask0, mask1, x + 1, width)) {
      const int i = 3 * x;
      if (std::abs(row0[i] - row1[i]) >= kSeamLumaStep) continue;
      row0[i] = uint8_t((above[i] + 2 * row0[i] + row1[i] + 2) >> 2);
      row1[i] = uint8_t((row0[i] + 2 * row1[i] + below[i] + 2) >> 2);
    }
  }
  // Along the rows, left to right, each step seeing the one before it.
  for (int y = 0; y < height; ++y) {
    const uint8_t* mask = maskRows[y];
    uint8_t* row = colourRows[y];
    const int last = width - 3;  // x runs 1 ... W-3, comparing columns x and x + 1
    if (last < 1) continue;
    for (int x = nextDifference(mask + 1, mask + 2, 0, last) + 1; x <= last;
         x = nextDifference(mask + 1, mask + 2, x, last) + 1) {
      const int i = 3 * x;
      if (std::abs(row[i] - row[i + 3]) >= kSeamLumaStep) continue;
      row[i] = uint8_t((row[i - 3] + 2 * row[i] + row[i + 3] + 2) >> 2);
      row[i + 3] = uint8_t((row[i] + 2 * row[i + 3] + row[i + 6] + 2) >> 2);
    }
  }
}

}  // namespace view_synthesis::viewsynth

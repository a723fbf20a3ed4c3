// The plain C++ references of the row mappings and the texture fetch, and the
// homography tables they read.
#include <cmath>

#include "Fill.h"

namespace view_synthesis::dsp {

namespace {

void forwardRowPlain(const HomographyTable& t, const uint8_t* levels, int first, int end, int y, int height,
                     int* columns, int* rows) {
  const double yd = y;
  for (int x = first; x < end; ++x) {
    const double* h = t.h[levels[x]];
    const double xd = x;
    const double p0 = h[0] * xd + h[1] * yd + h[2];
    const double p1 = h[3] * xd + h[4] * yd + h[5];
    const double p2 = h[6] * xd + h[7] * yd + h[8];
    CodeSample(p0 / p2, p1 / p2, height, columns[x], rows[x]);
  }
}

void backwardRowPlain(const HomographyTable& t, const uint8_t* levels, int width, int height, int y, int* sourceRow,
                      int* sourceColumn, double* fraction) {
  for (int x = 0; x < width; ++x)
    MapBackwardPixel(t.h[levels[x]], x, y, width, height, sourceRow[x], sourceColumn[x], fraction[x]);
}

void backwardMaskedPlain(const HomographyTable& t, const uint8_t* levels, const uint8_t* mask, int width, int height,
                         int y, int* sourceRow, int* sourceColumn, double* fraction, const uint8_t* const*) {
  for (int x = 0; x < width; ++x)
    if (mask[x] != 0) MapBackwardPixel(t.h[levels[x]], x, y, width, height, sourceRow[x], sourceColumn[x], fraction[x]);
}

bool stretchInsidePlain(const double* h, int a, int b, double yd, double innerColumns, double innerRows) {
  double p[2][3];
  const int ends[2] = {a, b};
  for (int e = 0; e < 2; ++e)
    for (int c = 0; c < 3; ++c) p[e][c] = h[3 * c] * double(ends[e]) + h[3 * c + 1] * yd + h[3 * c + 2];
  if (!(p[0][2] > 0.0 && p[1][2] > 0.0)) return false;
  const double smaller = p[0][2] < p[1][2] ? p[0][2] : p[1][2];
  const double low = kStretchLow * smaller, columns = innerColumns * smaller, rows = innerRows * smaller;
  for (const auto& q : p)
    if (!(q[0] > low && q[0] < columns && q[1] > low && q[1] < rows)) return false;
  return true;
}

void fetchPixelPlain(const FetchRow& row, int x) {
  const int r = row.sourceRow[x];
  uint8_t* out = row.colour + 3 * x;
  if (row.edges[x] || r < 0) {
    out[0] = out[1] = out[2] = kHoleSample;
    row.coverage[x] = 0;
    return;
  }
  row.coverage[x] = kFetched;
  const int x0 = row.sourceColumn[x];
  const int x1 = x0 + 1 >= row.width ? row.width - 1 : x0 + 1;
  const uint8_t* const* planes[3] = {row.planeY, row.planeU, row.planeV};
  for (int p = 0; p < 3; ++p) out[p] = InterpolateSample(planes[p][r], x0, x1, row.fraction[x]);
}

void fetchRowPlain(const FetchRow& row) {
  for (int x = 0; x < row.width; ++x) fetchPixelPlain(row, x);
}

void fetchMaskedPlain(const FetchRow& row, const uint8_t* mask) {
  for (int x = 0; x < row.width; ++x)
    if (mask[x] != 0) fetchPixelPlain(row, x);
}

template <class Levels>
void fillTable(const Levels& levels, int width, int height, HomographyTable& t) {
  t.unitDenominator = t.positionsFit = t.constantW = true;
  for (int level = 0; level < kMappingLevels; ++level) {
    const double* h = levels[level];
    for (int i = 0; i < 9; ++i) t.h[level][i] = h[i];
    double* lanes = t.lanes[level];
    double* quad = t.quads[level];
    for (int c = 0; c < 3; ++c) {
      lanes[2 * c] = h[c];
      lanes[2 * c + 1] = h[3 + c];
      quad[4 * c] = h[c];
      quad[4 * c + 1] = h[3 + c];
      quad[4 * c + 2] = h[6 + c];
      quad[4 * c + 3] = 0.0;
    }
    lanes[6] = lanes[7] = h[8];
    t.unitDenominator = t.unitDenominator && HasUnitDenominator(h, width, height);
    t.positionsFit = t.positionsFit && PositionsFitAnInt(h, width, height);
    // h6 = h7 = 0 give w = (0 x + 0 y) + h8 = h8 exactly at every (finite)
    // pixel position when h8 is finite and not 0 (no signed zero sum can then show).
    t.constantW = t.constantW && h[6] == 0.0 && h[7] == 0.0 && std::isfinite(h[8]) && h[8] != 0.0;
  }
  t.positionsFit = t.positionsFit && t.unitDenominator;
}

}  // namespace

bool HasUnitDenominator(const double* h, int width, int height) {
  // With h8 exactly 1 and |h6 x + h7 y| below 2^-54 (computed with its
  // roundings, here bounded with a margin of 2 over the largest x and y),
  // p2 = (h6 x + h7 y) + h8 rounds to exactly 1. NaN fails the tests.
  constexpr double kBound = 1.0 / 36028797018963968.0;  // 2^-55
  const double right = width > 0 ? width - 1 : 0;
  const double bottom = height > 0 ? height - 1 : 0;
  return h[8] == 1.0 && std::fabs(h[6]) * right + std::fabs(h[7]) * bottom < kBound;
}

bool PositionsFitAnInt(const double* h, int width, int height) {
  // |p0| <= |h0| x + |h1| y + |h2| exactly; the roundings of p0 and of this
  // bound are far below the margin of 1 and the factor 2 to 2^31.
  constexpr double kLimit = 1073741824.0;  // 2^30
  const double right = width > 0 ? width - 1 : 0;
  const double bottom = height > 0 ? height - 1 : 0;
  return std::fabs(h[0]) * right + std::fabs(h[1]) * bottom + std::fabs(h[2]) + 1.0 < kLimit &&
         std::fabs(h[3]) * right + std::fabs(h[4]) * bottom + std::fabs(h[5]) + 1.0 < kLimit;
}

void FillHomographyTable(const double* const* levels, int width, int height, HomographyTable& table) {
  fillTable(levels, width, height, table);
}

void FillHomographyTable(const double (*levels)[9], int width, int height, HomographyTable& table) {
  fillTable(levels, width, height, table);
}

void FillPlainMapping(KernelTable& t) {
  t.mapping = {&forwardRowPlain, &backwardRowPlain, &backwardMaskedPlain, &stretchInsidePlain};
  t.fetch = {&fetchRowPlain, &fetchMaskedPlain};
}

}  // namespace view_synthesis::dsp

#pragma once

// Homographies per 8-bit depth level in the layouts the mapping kernels read,
// and the per-sample rules of the two row mappings: the forward warp's
// (source pixel -> rounded target column and row) and the texture warp's
// (target pixel -> source position, split into column and fraction).
#include <cstdint>

namespace view_synthesis::dsp {

constexpr int kMappingLevels = 256;

// One homography h (nine doubles, row-major) per level; p = h (x, y, 1) with
// each coordinate summed left to right: p0 = (h0 x + h1 y) + h2, ...
struct HomographyTable {
  double h[kMappingLevels][9];
  // (h0, h3), (h1, h4), (h2, h5), (h8, h8): p0 and p1 of one pixel in one
  // vector, and its w where w is h8 everywhere.
  alignas(64) double lanes[kMappingLevels][8];
  // (h0, h3, h6, 0), (h1, h4, h7, 0), (h2, h5, h8, 0): p0, p1, p2 of one pixel.
  alignas(64) double quads[kMappingLevels][12];
  // For a W x H picture: p2 is exactly 1 at every pixel for every level
  // (h8 = 1, h6 and h7 too small to move it); then every p0 + 0.5 and
  // p1 + 0.5 lie within +/-2^30 as well; h6 = h7 = 0 with h8 finite and not
  // 0 for every level (w = h8 exactly at every pixel).
  bool unitDenominator;
  bool positionsFit;
  bool constantW;
};

// Fills the table from the levels' homographies for a W x H picture.
void FillHomographyTable(const double* const* levels, int width, int height, HomographyTable& table);
void FillHomographyTable(const double (*levels)[9], int width, int height, HomographyTable& table);

// Whether p2 is exactly 1 for h at every pixel of a W x H picture.
bool HasUnitDenominator(const double* h, int width, int height);
// Whether p0 + 0.5 and p1 + 0.5 lie within +/-2^30 for h at every pixel of
// a W x H picture (NaN and infinities fail).
bool PositionsFitAnInt(const double* h, int width, int height);

// Doubles whose truncation toward zero fits an int lie strictly between these.
constexpr double kBelowIntRange = -2147483649.0;
constexpr double kAboveIntRange = 2147483648.0;

// value truncated toward zero; false when not finite or not an int.
inline bool TruncatePosition(double value, int& position) {
  if (!(value > kBelowIntRange && value < kAboveIntRange)) return false;  // also NaN
  position = int(value);
  return true;
}
// value + 0.5 truncated toward zero; false when that is not finite or not an int.
inline bool RoundPosition(double value, int& position) { return TruncatePosition(value + 0.5, position); }

// Row codes of the forward mapping besides a target row inside the picture.
constexpr int kOutsideRows = -1;  // lands above or below the picture: only moves the gap's start
constexpr int kDropped = -2;      // position not finite or not an int: ignored altogether

// The forward coding of one sample from its quotients p0 / p2, p1 / p2.
inline void CodeSample(double mappedX, double mappedY, int height, int& column, int& row) {
  int u = 0, v = 0;
  if (!RoundPosition(mappedX, u) || !RoundPosition(mappedY, v)) {
    column = 0;
    row = kDropped;
    return;
  }
  column = u;
  row = v >= 0 && v < height ? v : kOutsideRows;
}

// The texture warp's source position of target pixel (x, y) through h:
// (u, b) = (p0, p1) / w unless w is exactly 1; inside when u lies in (-1, W)
// and v = b + 0.5 in (-1, H): then the row trunc(v), the column trunc(u) and
// the fraction u - trunc(u); else row -1 (column and fraction not written).
inline void MapBackwardPixel(const double* h, int x, double yd, int width, int height, int& sourceRow,
                             int& sourceColumn, double& fraction) {
  const double xd = x;
  double u = h[0] * xd + h[1] * yd + h[2];
  double b = h[3] * xd + h[4] * yd + h[5];
  const double w = h[6] * xd + h[7] * yd + h[8];
  // A division by exactly 1 leaves the numerators as they are.
  if (!(w == 1.0)) {
    u = u / w;
    b = b / w;
  }
  const double v = b + 0.5;
  if (u > -1.0 && u < double(width) && v > -1.0 && v < double(height)) {
    const int x0 = static_cast<int>(u);
    sourceColumn = x0;
    sourceRow = static_cast<int>(v);
    fraction = u - x0;
  } else {
    sourceRow = -1;
  }
}

// The interpolated sample between row[x0] and row[x1] at fraction f (f may be
// negative just left of column 0): (1 - f) a + f b + 0.5 truncated and
// clamped to 0 ... 255.
inline uint8_t InterpolateSample(const uint8_t* row, int x0, int x1, double f) {
  // |f| < 1, so the value lies well inside the int range before it is clamped.
  const int value = static_cast<int>((1 - f) * row[x0] + f * row[x1] + 0.5);
  return static_cast<uint8_t>(value < 0 ? 0 : value > 255 ? 255 : value);
}

// One row of the texture fetch: the mapped positions, the occlusion edges and the outputs.
struct FetchRow {
  const uint8_t* const* planeY;  // the texture's planes (W x H, 4:4:4)
  const uint8_t* const* planeU;
  const uint8_t* const* planeV;
  const int* sourceRow;       // -1: outside the texture
  const int* sourceColumn;
  const double* fraction;
  const uint8_t* edges;       // not 0: an occlusion edge
  int width;
  uint8_t* colour;            // three samples per pixel
  uint8_t* coverage;          // 255 fetched, 0 a hole
  // The texture packed (Y, U, V, 0 per pixel, W + 1 pixels a row, the last a
  // copy of pixel W - 1), or null: the same samples, one load per pixel.
  const uint8_t* const* packed;
};

// The stretch test of the residual packer's back-projection: whether at both
// ends a and b of a stretch of one level (lane by lane p = h (x, y, 1)) p2 > 0
// and p0, p1 lie in (kStretchLow p2m, inner p2m), p2m the smaller p2.
constexpr double kStretchLow = -1.25;

// The neutral colour of a hole and the coverage of a fetched pixel.
constexpr uint8_t kHoleSample = 128;
constexpr uint8_t kFetched = 255;

}  // namespace view_synthesis::dsp

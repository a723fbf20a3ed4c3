#include "residualpack/CResidualsInterpolation.h"

#include <cmath>
#include <cstring>
#include <new>

namespace view_synthesis::residualpack {

namespace {

// A nearer surface is one more than this many depth levels in front.
constexpr int kNearerThreshold = 5;
// Share of the step that the sample at the step's disparity must reach.
constexpr double kStepShare = 0.4;
// The search visits maxDisparity, 7/8 of it, 6/8, ... while the offset is positive.
constexpr double kSearchDivisions = 8.0;
// Bound on the search offsets; reached only when maxDisparity / 8 underflows to 0,
// where the offset would never decrease.
constexpr int kMaxSearchSteps = PredictabilitySearch::kMaxSearchSteps;
constexpr int kLevelCount = CameraPairWarper::kLevels;
// A mapped position in (kInnerLow, size - kInnerMargin) rounds inside the picture.
constexpr double kInnerLow = -1.25;
constexpr double kInnerMargin = 0.75;

// Column of a position truncated toward zero, or -1 when outside 0 .. width-1
// (NaN and infinities included). trunc(v) lies in [0, width) exactly when
// -1 < v < width.
inline int columnOf(double value, int width) {
  return value > -1.0 && value < static_cast<double>(width) ? static_cast<int>(value) : -1;
}

// Whether value + 0.5 truncated toward zero lies in [0, limit).
inline bool roundsInside(double value, int limit) {
  const double shifted = value + 0.5;
  return shifted > -1.0 && shifted < static_cast<double>(limit);
}

}  // namespace

CResidualsInterpolation::CResidualsInterpolation() = default;
CResidualsInterpolation::~CResidualsInterpolation() = default;

bool CResidualsInterpolation::InitWarper(int width, int height, bool perFrameValueMode, double nearDepth,
                                         double farDepth, int side, const CameraRecord& a, const CameraRecord& b,
                                         unsigned pictures) {
  m_colour.reset();
  m_auxiliary.reset();
  m_depthRows = nullptr;
  m_side = side;
  if (!CameraPairWarper::InitWarper(width, height, perFrameValueMode, nearDepth, farDepth, a, b)) return false;
  if (pictures & kColourPicture) {
    m_colour = MakePicture(height, width, 444);
    if (!m_colour) return false;
  }
  if (pictures & kAuxiliaryPicture) {
    m_auxiliary = MakePicture(height, width, 400);
    if (!m_auxiliary) return false;
  }
  m_depthRows = GetWarpedDepth().GetData()[0];
  try {
    m_scratch.assign(static_cast<size_t>(width), 0);
  } catch (const std::bad_alloc&) {
    return false;
  }
  return true;
}

void CResidualsInterpolation::SetDepthRows(const uint8_t* const* depthRows) {
  m_depthRows = depthRows != nullptr ? depthRows : GetWarpedDepth().GetData()[0];
}

bool CResidualsInterpolation::SetDepth(const uint8_t* const* depthRows) {
  const int width = GetWidth();
  if (depthRows != nullptr) {
    uint8_t** warped = GetWarpedDepth().GetData()[0];
    for (int y = 0; y < GetHeight(); ++y) std::memcpy(warped[y], depthRows[y], width);
  }
  std::memset(GetCoverage().GetBuffer(), kWritten, GetCoverage().GetLumaSize());
  return true;
}

bool CResidualsInterpolation::SetTexture(const CIYuv& picture444) {
  CIYuv& colour = *m_colour;
  const size_t rowBytes = static_cast<size_t>(GetWidth());
  for (int plane = 0; plane < 3; ++plane) {
    for (int y = 0; y < GetHeight(); ++y) {
      std::memcpy(colour.GetData()[plane][y], picture444.GetData()[plane][y], rowBytes);
    }
  }
  std::memset(GetCoverage().GetBuffer(), kWritten, GetCoverage().GetLumaSize());
  return true;
}

bool CResidualsInterpolation::xForwardWarpDepth(const uint8_t* const* sourceRows, ScanDirection direction,
                                                bool transport) {
  if (sourceRows == nullptr) return true;
  if (transport) {
    xTransportMask(sourceRows, direction);
  } else {
    CameraPairWarper::xForwardWarpDepth(sourceRows, direction, WarpRule::LastWinsFillUnwritten);
  }
  return true;
}

bool CResidualsInterpolation::xMarkUnpredictable() {
  const PredictabilitySearch search({GetMaxDisparity(), GetPerLevel(), GetMinDisparity()});
  const double* backward[kLevelCount];
  for (int level = 0; level < kLevelCount; ++level) backward[level] = GetBackwardHomography(level);
  uint8_t** mask = GetHoleMask().GetData()[0];
  const bool searchRight = m_side == 1;
  for (int y = 0; y < GetHeight(); ++y) {
    search.MarkRow(m_depthRows[y], mask[y], m_scratch.data(), GetWidth(), GetHeight(), y, searchRight, backward);
  }
  return true;
}

namespace {

// Below 2^31 a double has at least 22 fraction bits, so x + s and x - s
// round to the neighbouring integer only when the fraction of s lies within
// 2^-22 of it; such offsets (and huge or non-finite ones) are added in doubles.
constexpr double kFractionMargin = 1.0 / 4194304.0;
constexpr double kLargestShift = 1073741824.0;

// The test of one search offset once a surface delta > 5 levels nearer was met.
inline bool nearerSurfaceHides(const uint8_t* depthRow, int width, int x, int here, int delta, double offset,
                               bool searchRight, const PredictabilitySearch::Tables& tables) {
  const double e = tables.disparity[delta];
  if (e > offset) return true;
  const double xd = x;
  const int q = columnOf(searchRight ? xd + e : xd - e, width);
  return q >= 0 && static_cast<double>(depthRow[q] - here) >= tables.requiredRise[delta];
}

// Column of search offset k from pixel x, or -1 outside the row: with the
// exact integer shifts where the offset has them, else in doubles.
inline int searchColumn(const PredictabilitySearch::Offsets& offsets, int k, int x, int width, bool searchRight) {
  if (!offsets.shiftExact[k]) {
    const double xd = x;
    return columnOf(searchRight ? xd + offsets.value[k] : xd - offsets.value[k], width);
  }
  if (searchRight) {
    const int o = x + offsets.floorShift[k];
    return o < width ? o : -1;
  }
  const int shift = offsets.ceilShift[k];
  const int o = x - shift;
  // x - s in (-1, 0) truncates to column 0.
  if (o == -1 && offsets.floorShift[k] != shift) return 0;
  return o;
}

// A first pass takes, for every pixel, the nearest sample among all its
// search positions (one shifted pass per offset); only the pixels where that
// one is more than 5 levels nearer are then searched offset by offset.
void search(const uint8_t* depthRow, uint8_t* maskRow, uint8_t* nearest, int width, bool searchRight,
            const PredictabilitySearch::Offsets& offsets, const PredictabilitySearch::Tables& tables) {
  std::memset(nearest, 0, static_cast<size_t>(width));
  for (int k = 0; k < offsets.count; ++k) {
    if (!offsets.shiftExact[k]) {
      for (int x = 0; x < width; ++x) {
        const int o = searchColumn(offsets, k, x, width, searchRight);
        if (o >= 0 && depthRow[o] > nearest[x]) nearest[x] = depthRow[o];
      }
    } else if (searchRight) {
      const int shift = offsets.floorShift[k];
      for (int x = 0; x + shift < width; ++x) {
        const uint8_t sample = depthRow[x + shift];
        nearest[x] = sample > nearest[x] ? sample : nearest[x];
      }
    } else {
      const int shift = offsets.ceilShift[k];
      for (int x = shift; x < width; ++x) {
        const uint8_t sample = depthRow[x - shift];
        nearest[x] = sample > nearest[x] ? sample : nearest[x];
      }
      const int edge = shift - 1;
      if (offsets.floorShift[k] != shift && edge >= 0 && edge < width && depthRow[0] > nearest[edge]) {
        nearest[edge] = depthRow[0];
      }
    }
  }

  for (int x = 0; x < width; ++x) {
    const int here = depthRow[x];
    if (nearest[x] - here <= kNearerThreshold) continue;
    for (int k = 0; k < offsets.count; ++k) {
      const int o = searchColumn(offsets, k, x, width, searchRight);
      if (o < 0) continue;
      const int delta = depthRow[o] - here;
      if (delta > kNearerThreshold &&
          nearerSurfaceHides(depthRow, width, x, here, delta, offsets.value[k], searchRight, tables)) {
        maskRow[x] = 255;
        break;
      }
    }
  }
}

}  // namespace

PredictabilitySearch::PredictabilitySearch(const PredictabilityConstants& constants) {
  const double step = constants.maxDisparity / kSearchDivisions;
  double s = constants.maxDisparity;
  do {
    m_offsets.value[m_offsets.count++] = s;
    s = s - step;
  } while (s > 0 && m_offsets.count < kMaxSearchSteps);

  for (int k = 0; k < m_offsets.count; ++k) {
    const double v = m_offsets.value[k];
    const double whole = std::floor(v);
    const double fraction = v - whole;
    m_offsets.shiftExact[k] = v >= 0.0 && v < kLargestShift &&
                              (fraction == 0.0 || (fraction >= kFractionMargin && fraction <= 1.0 - kFractionMargin));
    m_offsets.floorShift[k] = m_offsets.shiftExact[k] ? static_cast<int>(whole) : 0;
    m_offsets.ceilShift[k] = m_offsets.shiftExact[k] ? static_cast<int>(std::ceil(v)) : 0;
  }

  for (int delta = 0; delta < kLevelCount; ++delta) {
    m_tables.disparity[delta] = constants.perLevel * static_cast<double>(delta) + constants.minDisparity;
    m_tables.requiredRise[delta] = kStepShare * static_cast<double>(delta);
  }
}

void PredictabilitySearch::MarkRow(const uint8_t* depthRow, uint8_t* maskRow, uint8_t* scratch, int width,
                                   int height, int y, bool searchRight, const double* const* backward) const {
  const Offsets& offsets = m_offsets;
  const Tables& tables = m_tables;
  std::memset(maskRow, 0, static_cast<size_t>(width));
  search(depthRow, maskRow, scratch, width, searchRight, offsets, tables);

  // Pixels the search left unmarked are marked when they map outside A's picture.
  const double yd = y;
  const double innerColumns = static_cast<double>(width) - kInnerMargin;
  const double innerRows = static_cast<double>(height) - kInnerMargin;
  for (int x = 0; x < width; ++x) {
    if (maskRow[x] != 0) continue;
    const double* h = backward[depthRow[x]];
    const double xd = x;
    const double p0 = h[0] * xd + h[1] * yd + h[2];
    const double p1 = h[3] * xd + h[4] * yd + h[5];
    const double p2 = h[6] * xd + h[7] * yd + h[8];
    // Well inside on both axes needs no division: with p2 > 0 the quotients
    // then lie in (-1.25, size - 0.75), where rounding cannot reach an edge.
    if (p2 > 0.0 && p0 > kInnerLow * p2 && p0 < innerColumns * p2 && p1 > kInnerLow * p2 && p1 < innerRows * p2) {
      continue;
    }
    if (!(roundsInside(p0 / p2, width) && roundsInside(p1 / p2, height))) maskRow[x] = 255;
  }
}

void MarkUnpredictableRow(const uint8_t* depthRow, uint8_t* maskRow, uint8_t* scratch, int width, int height,
                          int y, bool searchRight, const PredictabilityConstants& constants,
                          const double* const* backward) {
  PredictabilitySearch(constants).MarkRow(depthRow, maskRow, scratch, width, height, y, searchRight, backward);
}

}  // namespace view_synthesis::residualpack

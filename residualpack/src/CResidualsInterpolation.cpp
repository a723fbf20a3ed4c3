#include "residualpack/CResidualsInterpolation.h"
#include "common/Check.h"

#include <cmath>
#include <cstring>
#include <new>

namespace view_synthesis::residualpack {

namespace {

// A nearer surface is one more than 5 depth levels in front; the search
// visits maxDisparity, 7/8 of it, 6/8, ... while the offset is positive; the
// sample at the step's disparity must rise by 0.4 of the step.
constexpr DepthStepRule kPredictabilityRule{5, 8, 0.4, false};
constexpr uint8_t kMarked = 255;
constexpr int kLevelCount = CameraPairWarper::kLevels;
// A mapped position in (kInnerLow, size - kInnerMargin) rounds inside the picture.
constexpr double kInnerLow = -1.25;
constexpr double kInnerMargin = 0.75;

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
    m_colour = MakePicture(height, width, kYuv444);
    if (!m_colour) return false;
  }
  if (pictures & kAuxiliaryPicture) {
    m_auxiliary = MakePicture(height, width, kYuv400);
    if (!m_auxiliary) return false;
  }
  m_depthRows = GetWarpedDepth().Rows(0);
  return TryAssign(m_scratch, static_cast<size_t>(width), uint8_t(0));
}

void CResidualsInterpolation::SetDepthRows(const uint8_t* const* depthRows) {
  m_depthRows = depthRows != nullptr ? depthRows : GetWarpedDepth().Rows(0);
}

bool CResidualsInterpolation::SetDepth(const uint8_t* const* depthRows) {
  const int width = GetWidth();
  if (depthRows != nullptr) {
    uint8_t** warped = GetWarpedDepth().Rows(0);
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
      std::memcpy(colour.Row(plane, y), picture444.Row(plane, y), rowBytes);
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
  uint8_t** mask = GetHoleMask().Rows(0);
  const bool searchRight = m_side == 1;
  for (int y = 0; y < GetHeight(); ++y) {
    search.MarkRow(m_depthRows[y], mask[y], m_scratch, GetWidth(), GetHeight(), y, searchRight, backward);
  }
  return true;
}

PredictabilitySearch::PredictabilitySearch(const PredictabilityConstants& constants)
    : m_search(kPredictabilityRule, constants) {}

void PredictabilitySearch::MarkRow(const uint8_t* depthRow, uint8_t* maskRow, std::vector<uint8_t>& scratch, int width,
                                   int height, int y, bool searchRight, const double* const* backward) const {
  m_search.MarkRow(depthRow, width, !searchRight, kMarked, maskRow, scratch);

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
    if (!(roundsInside(p0 / p2, width) && roundsInside(p1 / p2, height))) maskRow[x] = kMarked;
  }
}

void MarkUnpredictableRow(const uint8_t* depthRow, uint8_t* maskRow, std::vector<uint8_t>& scratch, int width, int height,
                          int y, bool searchRight, const PredictabilityConstants& constants,
                          const double* const* backward) {
  PredictabilitySearch(constants).MarkRow(depthRow, maskRow, scratch, width, height, y, searchRight, backward);
}

}  // namespace view_synthesis::residualpack

#include "residualpack/CResidualsInterpolation.h"
#include "common/Check.h"

#include <cmath>
#include <cstring>
#include <new>

#include "common/dsp/Dsp.h"

namespace view_synthesis::residualpack {

namespace {

// A nearer surface is one more than 5 depth levels in front; the search
// visits maxDisparity, 7/8 of it, 6/8, ... while the offset is positive; the
// sample at the step's disparity must rise by 0.4 of the step.
constexpr DepthStepRule kPredictabilityRule{5, 8, 0.4, false};
constexpr uint8_t kMarked = 255;
constexpr int kLevelCount = CameraPairWarper::kLevels;
// A mapped position in (kInnerLow, size - kInnerMargin) rounds inside the picture.
constexpr double kInnerLow = dsp::kStretchLow;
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
                                         double farDepth, int side, const CameraRecord& a, const CameraRecord& b) {
  m_depthRows = nullptr;
  m_side = side;
  if (!CameraPairWarper::InitWarper(width, height, perFrameValueMode, nearDepth, farDepth, a, b)) return false;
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
  if (KeepsCoverage()) std::memset(GetCoverage().GetBuffer(), kWritten, GetCoverage().GetLumaSize());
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

bool CResidualsInterpolation::xTransportMarks(const uint8_t* const* sourceRows, const uint8_t* const* markRows,
                                              ScanDirection direction) {
  if (sourceRows != nullptr) xTransportMask(sourceRows, direction, markRows);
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

namespace {

// Hb of one level applied to pixel (x, y), each coordinate as a separate sum of products.
struct Projection {
  double p0, p1, p2;
};

inline Projection project(const double* h, double xd, double yd) {
  return {h[0] * xd + h[1] * yd + h[2], h[3] * xd + h[4] * yd + h[5], h[6] * xd + h[7] * yd + h[8]};
}

// The mapping bounds of a row: inner columns and rows as in the test.
struct InnerBounds {
  double columns, rows;
};

// Well inside on both axes needs no division: with p2 > 0 the quotients then
// lie in (-1.25, size - 0.75), where rounding cannot reach an edge.
inline bool wellInside(const Projection& p, const InnerBounds& inner) {
  return p.p2 > 0.0 && p.p0 > kInnerLow * p.p2 && p.p0 < inner.columns * p.p2 && p.p1 > kInnerLow * p.p2 &&
         p.p1 < inner.rows * p.p2;
}

// The plain test of one pixel: whether it maps outside the source picture.
inline bool mapsOutside(const double* h, int x, double yd, int width, int height, const InnerBounds& inner) {
  const Projection p = project(h, x, yd);
  if (wellInside(p, inner)) return false;
  return !(roundsInside(p.p0 / p.p2, width) && roundsInside(p.p1 / p.p2, height));
}

// Along a row every coordinate of one level's mapping is monotonic in x
// (each product and sum rounds monotonically). So where both ends a < b of
// a stretch of that level are well inside, with margins taken at the smaller
// p2 (which bounds p2 between them), every pixel between is well inside too:
// the bounds of p0 and p1 at a and b hold for all of them. Nothing of the
// stretch is marked then. Stretches that fail are halved down to a few
// pixels, which are tested one by one.
constexpr int kShortestHalved = 16;

void markStretch(const dsp::MappingKernels& mapping, const double* h, int a, int b, double yd, int width, int height,
                 const InnerBounds& inner, uint8_t* maskRow) {
  if (a < b && mapping.stretchInside(h, a, b, yd, inner.columns, inner.rows)) return;
  if (b - a >= kShortestHalved) {
    const int middle = a + (b - a) / 2;
    markStretch(mapping, h, a, middle, yd, width, height, inner, maskRow);
    markStretch(mapping, h, middle + 1, b, yd, width, height, inner, maskRow);
    return;
  }
  for (int x = a; x <= b; ++x) {
    if (maskRow[x] == 0 && mapsOutside(h, x, yd, width, height, inner)) maskRow[x] = kMarked;
  }
}

}  // namespace

void PredictabilitySearch::MarkRow(const uint8_t* depthRow, uint8_t* maskRow, std::vector<uint8_t>& scratch, int width,
                                   int height, int y, bool searchRight, const double* const* backward) const {
  m_search.MarkRow(depthRow, width, !searchRight, kMarked, maskRow, scratch);

  // Pixels the search left unmarked are marked when they map outside A's picture.
  const double yd = y;
  const InnerBounds inner{static_cast<double>(width) - kInnerMargin, static_cast<double>(height) - kInnerMargin};
  if (!(inner.columns > 0.0 && inner.rows > 0.0)) {
    for (int x = 0; x < width; ++x) {
      if (maskRow[x] == 0 && mapsOutside(backward[depthRow[x]], x, yd, width, height, inner)) maskRow[x] = kMarked;
    }
    return;
  }
  // Stretches of one level: each ends before the next column of another level.
  const dsp::KernelTable& kernels = dsp::Kernels();
  for (int x = 0; x < width;) {
    const int last = kernels.scan.nextOther(depthRow, x + 1, width, depthRow[x]) - 1;
    markStretch(kernels.mapping, backward[depthRow[x]], x, last, yd, width, height, inner, maskRow);
    x = last + 1;
  }
}

void MarkUnpredictableRow(const uint8_t* depthRow, uint8_t* maskRow, std::vector<uint8_t>& scratch, int width, int height,
                          int y, bool searchRight, const PredictabilityConstants& constants,
                          const double* const* backward) {
  PredictabilitySearch(constants).MarkRow(depthRow, maskRow, scratch, width, height, y, searchRight, backward);
}

}  // namespace view_synthesis::residualpack

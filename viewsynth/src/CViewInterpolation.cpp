#include "viewsynth/CViewInterpolation.h"

#include <new>

#include <opencv2/imgproc.hpp>

#include "viewsynth/HoleInpainting.h"
#include "viewsynth/TextureWarp.h"
#include "common/Check.h"
#include "common/CIYuvImage.h"
#include "common/dsp/Dsp.h"

namespace view_synthesis::viewsynth {

namespace {

constexpr int kWarpers = 3;
// The order is fixed by two users: the setup table in InitSynthesizer and ScanDirectionOf, which
// takes the SynthesisWarp value minus one as the index.
enum WarperIndex { kDepthWarper = 0, kViewWarper, kResidualWarper };

// Row addresses are taken one by one, so padding between rows does not matter. The table goes
// stale as soon as the image is reallocated.
std::vector<uint8_t*> rowsOf(cv::Mat& image) {
  std::vector<uint8_t*> rows(size_t(image.rows));
  for (int y = 0; y < image.rows; ++y) rows[size_t(y)] = image.ptr<uint8_t>(y);
  return rows;
}


}  // namespace

// With the source at x = 5 and the target at x = 3, the depth and view warps scan right to left
// and the residual warp left to right. Equal positions give no side, so the caller's direction
// decides.
ScanDirection WarpScanDirection(SynthesisWarp warp, double sourceX, double targetX, ScanDirection sideDirection) {
  if (sourceX == targetX) return sideDirection;
  const bool sourceRight = sourceX > targetX;
  if (warp == SynthesisWarp::Residual) return sourceRight ? ScanDirection::LeftToRight : ScanDirection::RightToLeft;
  return sourceRight ? ScanDirection::RightToLeft : ScanDirection::LeftToRight;
}

bool SynthesisWorkspace::Allocate(int width, int height) {
  try {
    for (cv::Mat* gray : {&targetDepth, &depthHoles, &widenedHoles})
      gray->create(height, width, CV_8UC1);
    viewColour.create(height, width, CV_8UC3);
  } catch (const std::exception&) {
    return false;
  }
  return true;
}

CViewInterpolation::CViewInterpolation() = default;
CViewInterpolation::~CViewInterpolation() = default;

bool CViewInterpolation::InitWarper(int width, int height, bool perFrameValueMode, double nearDepth,
                                    double farDepth, const CameraRecord& source, const CameraRecord& target) {
  if (!CameraPairWarper::InitWarper(width, height, perFrameValueMode, nearDepth, farDepth, source, target))
    return false;
  // The table first points at this warper's own warped depth, so a texture warp works from that
  // until SetDepthRows replaces it.
  if (!TryAssign(m_depthRows, size_t(height), nullptr)) return false;
  uint8_t* const* warped = GetWarpedDepth().Rows(0);
  for (int y = 0; y < height; ++y) m_depthRows[size_t(y)] = warped[y];
  return true;
}

// Fixes the warp rule for this class, so callers choose just the rows and the direction.
bool CViewInterpolation::xForwardWarpDepth(const uint8_t* const* sourceRows, ScanDirection direction) {
  return CameraPairWarper::xForwardWarpDepth(sourceRows, direction, WarpRule::NotSmallerFillBetween);
}

// Copies row pointers, not pixels: the caller's depth picture must stay in place until the texture
// warp is done, and later changes to it are seen by the warp.
void CViewInterpolation::SetDepthRows(const uint8_t* const* rows) {
  for (int y = 0; y < GetHeight(); ++y) m_depthRows[size_t(y)] = rows[y];
}

bool CViewInterpolation::xWarpTexture(const std::array<const uint8_t* const*, 3>& planes, ScanDirection direction,
                                      const uint8_t* const* maskRows, const uint8_t* const* packedRows,
                                      bool keepSkipped) {
  const int width = GetWidth();
  const int height = GetHeight();
  if (width == 0) return false;
  if (m_colour.rows != height || m_colour.cols != width || m_colour.type() != CV_8UC3) {
    // A new picture starts neutral grey: a warp with keepSkipped writes only inside its mask.
    m_colour.create(height, width, CV_8UC3);
    m_colour = cv::Scalar::all(kNeutralChroma);
  }
  std::vector<uint8_t*> colourRows = rowsOf(m_colour);

  // A masked warp fetches from the camera on the other side of the target, so
  // it searches the other way.
  bool searchLeft = direction == ScanDirection::LeftToRight;
  if (maskRows) searchLeft = !searchLeft;

  std::array<const double*, kLevels> backward;
  for (int level = 0; level < kLevels; ++level) backward[size_t(level)] = GetBackwardHomography(level);
  const OcclusionSearch search(GetMaxDisparity(), GetPerLevel(), GetMinDisparity());

  TextureWarpJob job;
  job.depth = m_depthRows.data();
  job.texture = planes;
  job.mask = maskRows;
  job.packed = packedRows;
  job.keepSkipped = keepSkipped;
  job.backward = backward.data();
  job.width = width;
  job.height = height;
  job.search = &search;
  job.searchLeft = searchLeft;
  job.colour = colourRows.data();
  // Only the holes are read afterwards: the coverage stays in the warp's rows.
  job.holes = GetHoleMask().Rows(0);
  WarpTexture(job);
  return true;
}

cv::Mat CViewInterpolation::WarpedDepthImage() { return LumaImage(GetWarpedDepth()); }
cv::Mat CViewInterpolation::HoleMaskImage() { return LumaImage(GetHoleMask()); }

// Only the colour picture's size is passed on, so the mask must be at least as large.
void CViewInterpolation::xSmoothSeams(cv::Mat& colour, const cv::Mat& mask) {
  std::vector<uint8_t*> colourRows = rowsOf(colour);
  std::vector<const uint8_t*> maskRows(size_t(mask.rows));
  for (int y = 0; y < mask.rows; ++y) maskRows[size_t(y)] = mask.ptr<uint8_t>(y);
  SmoothSeams(colourRows.data(), maskRows.data(), colour.cols, colour.rows);
}

bool CViewInterpolation::InitSynthesizer(int width, int height, bool perFrameValueMode, double nearA,
                                         double farA, double nearB, double farB, const CameraRecord& side,
                                         const CameraRecord& centre, const CameraRecord& reference,
                                         const CameraRecord& target) {
  struct WarperSetup {
    const CameraRecord* source;
    double nearDepth, farDepth;
  };
  const WarperSetup setups[kWarpers] = {{&reference, nearA, farA}, {&centre, nearA, farA}, {&side, nearB, farB}};
  m_perFrameValues = perFrameValueMode;
  for (int i = 0; i < kWarpers; ++i) {
    m_warpers[size_t(i)] = std::make_unique<CViewInterpolation>();
    if (!m_warpers[size_t(i)]->InitWarper(width, height, perFrameValueMode, setups[i].nearDepth,
                                          setups[i].farDepth, *setups[i].source, target))
      return false;
    // The synthesis reads the warps' hole masks, never their coverage.
    m_warpers[size_t(i)]->LeaveCoverage();
  }
  return true;
}

// A null smoothedDepth makes Synthesize compute the median itself, and null packed textures make
// the warps work from the planes. A null texture, residual or depth makes Synthesize return 0.
void CViewInterpolation::SetInputs(const CIYuv* texture, const CIYuv* residual, const CIYuv* depth,
                                   ScanDirection sideDirection, const cv::Mat* smoothedDepth,
                                   const PackedTexture* packedTexture, const PackedTexture* packedResidual) {
  m_smoothedInput = smoothedDepth;
  m_packedTexture = packedTexture;
  m_packedResidual = packedResidual;
  m_texture = texture;
  m_residual = residual;
  m_depth = depth;
  m_sideDirection = sideDirection;
}

ScanDirection CViewInterpolation::ScanDirectionOf(SynthesisWarp warp) const {
  if (!m_warpers[size_t(int(warp) - 1)]) return m_sideDirection;  // before InitSynthesizer
  const CViewInterpolation& warper = *m_warpers[size_t(int(warp) - 1)];
  // The positions are read from the warper on each call, so a camera moved by a per-frame update
  // can turn the direction round.
  return WarpScanDirection(warp, warper.GetSourceCamera().t[0], warper.GetTargetCamera().t[0], m_sideDirection);
}

void CViewInterpolation::SetWorkspace(const SynthesisWorkspace& workspace) {
  m_work = workspace;
  m_warpers[kViewWarper]->SetColourImage(m_work.viewColour);
  // W3 fetches into C itself: its masked warp writes only the pixels that
  // take the residual's colour.
  m_warpers[kResidualWarper]->SetColourImage(m_work.viewColour);
  // Each hole mask is read before the next warp writes one (W1's by the
  // median, W2's by the widening, W3's after the last warp): one picture
  // serves the three.
  m_warpers[kViewWarper]->ShareHoleMask(*m_warpers[kDepthWarper]);
  m_warpers[kResidualWarper]->ShareHoleMask(*m_warpers[kDepthWarper]);
}

void CViewInterpolation::AddWarperPages(PageList& pages) {
  if (!m_warpers[kDepthWarper]) return;
  pages.AddPicture(&m_warpers[kDepthWarper]->GetWarpedDepth(), true);
  pages.AddPicture(&m_warpers[kDepthWarper]->GetHoleMask(), true);
}

// The values are merely stored; Synthesize applies them in per-frame value mode and otherwise
// leaves them unused.
void CViewInterpolation::SetCameraValues(const CameraTriple& side, const CameraTriple& centre,
                                         const CameraTriple& reference) {
  m_side = side;
  m_centre = centre;
  m_reference = reference;
}

int CViewInterpolation::Synthesize(CIYuv& output, const CameraTriple& target, std::string* console) {
  if (!m_warpers[kDepthWarper] || !m_texture || !m_residual || !m_depth || !m_smoothedInput) return 0;
  CViewInterpolation& depthWarper = *m_warpers[kDepthWarper];
  CViewInterpolation& viewWarper = *m_warpers[kViewWarper];
  CViewInterpolation& residualWarper = *m_warpers[kResidualWarper];

  if (m_perFrameValues) {
    // The update takes the source camera's range and the target's x only.
    depthWarper.xUpdateCameras(m_reference.nearDepth, m_reference.farDepth, m_reference.x, target.x);
    viewWarper.xUpdateCameras(m_centre.nearDepth, m_centre.farDepth, m_centre.x, target.x);
    residualWarper.xUpdateCameras(m_side.nearDepth, m_side.farDepth, m_side.x, target.x);
    if (console) *console += " V ";
  }
  // Each warp's direction follows from its own two cameras, as they now stand.
  const ScanDirection depthDirection = ScanDirectionOf(SynthesisWarp::Depth);
  const ScanDirection viewDirection = ScanDirectionOf(SynthesisWarp::View);
  const ScanDirection residualDirection = ScanDirectionOf(SynthesisWarp::Residual);

  // Depth at the target: median smoothed map, warped, smoothed again, holes filled.
  const std::vector<uint8_t*> smoothedDepth = rowsOf(const_cast<cv::Mat&>(*m_smoothedInput));
  depthWarper.xForwardWarpDepth(smoothedDepth.data(), depthDirection);
  // 3 x 3 medians (the edges repeated) of the warped depth and of its holes.
  const CIYuv& warpedDepth = depthWarper.GetWarpedDepth();
  const int width = warpedDepth.GetWidth(), height = warpedDepth.GetHeight();
  m_work.targetDepth.create(height, width, CV_8UC1);
  m_work.depthHoles.create(height, width, CV_8UC1);
  const std::vector<uint8_t*> targetDepthRows = rowsOf(m_work.targetDepth);
  const std::vector<uint8_t*> depthHoleRows = rowsOf(m_work.depthHoles);
  dsp::Median3x3(warpedDepth.Rows(0), targetDepthRows.data(), width, height);
  dsp::Median3x3(depthWarper.GetHoleMask().Rows(0), depthHoleRows.data(), width, height);
  xFillDepthHoles(targetDepthRows.data(), depthHoleRows.data(), m_work.targetDepth.cols, m_work.targetDepth.rows);
  viewWarper.SetDepthRows(targetDepthRows.data());
  residualWarper.SetDepthRows(targetDepthRows.data());

  // The centre view, then the residual inside the holes widened by one pixel.
  // The view warp's colour picture serves as the work image C from here on;
  // it is inpainted in place (F) and rewritten by the next frame's warp.
  const std::array<const uint8_t* const*, 3> texture = {m_texture->Rows(0), m_texture->Rows(1),
                                                        m_texture->Rows(2)};
  viewWarper.xWarpTexture(texture, viewDirection, nullptr, m_packedTexture ? m_packedTexture->Rows() : nullptr);
  cv::Mat& combined = viewWarper.GetColour();
  // The holes widened by a 3 x 3 maximum.
  cv::Mat viewHoles = viewWarper.HoleMaskImage();
  m_work.widenedHoles.create(viewHoles.size(), CV_8UC1);
  const std::vector<uint8_t*> widenedRows = rowsOf(m_work.widenedHoles);
  dsp::Max3x3(rowsOf(viewHoles).data(), widenedRows.data(), viewHoles.cols, viewHoles.rows);
  const std::array<const uint8_t* const*, 3> residual = {m_residual->Rows(0), m_residual->Rows(1),
                                                         m_residual->Rows(2)};
  // Only the widened holes of the residual warp are copied: the others need
  // no colour. With a workspace the warp has written them into C already.
  residualWarper.xWarpTexture(residual, residualDirection, widenedRows.data(),
                              m_packedResidual ? m_packedResidual->Rows() : nullptr, true);
  if (residualWarper.GetColour().data != combined.data) {
    const std::vector<uint8_t*> combinedRows = rowsOf(combined);
    const std::vector<uint8_t*> residualRows = rowsOf(residualWarper.GetColour());
    CopyMaskedPixels(combinedRows.data(), residualRows.data(), widenedRows.data(), combined.cols, combined.rows);
  }

  // What neither source supplies is inpainted; then the seams are softened.
  const cv::Mat residualHoles = residualWarper.HoleMaskImage();
  InpaintHoles(combined, residualHoles);
  xSmoothSeams(combined, m_work.widenedHoles);
  xSmoothSeams(combined, residualHoles);
  output.SetFromImage(combined);
  return 1;
}

}  // namespace view_synthesis::viewsynth

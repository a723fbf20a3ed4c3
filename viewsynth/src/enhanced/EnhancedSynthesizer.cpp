#include "viewsynth/enhanced/EnhancedSynthesizer.h"

#include <cstring>
#include <vector>

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include "viewsynth/enhanced/ComposeTarget.h"
#include "viewsynth/enhanced/DepthMeshWarp.h"
#include "viewsynth/enhanced/ResidualVisibility.h"
#include "viewsynth/enhanced/TextureFetch.h"

namespace view_synthesis::viewsynth::enhanced {

namespace {

enum WarpIndex { kDepthWarp = 0, kViewWarp, kResidualWarp };

// The largest disparity step (pixels) that the depth warp bridges.
constexpr double kMeshMaxStep = 1.0;
// A target pixel is hidden from the centre camera behind a surface nearer by more than this (pixels of disparity).
constexpr double kHiddenTolerance = 0.5;
// Residual weights (of 256) across the band beside the holes.
constexpr std::array<int, kBlendBand> kBlendWeights = {128, 64};

// Whether two warps start from the same camera with the same depth levels:
// then every pixel the depth warp covers is seen by the other's camera.
bool sameSource(const CameraPairWarper& a, const CameraPairWarper& b) {
  const CameraRecord& ca = a.GetSourceCamera();
  const CameraRecord& cb = b.GetSourceCamera();
  return std::memcmp(&ca, &cb, sizeof(CameraRecord)) == 0 && a.GetDepthOfLevel(0) == b.GetDepthOfLevel(0) &&
         a.GetDepthOfLevel(255) == b.GetDepthOfLevel(255);
}

// The 256 homographies of a warp, each scaled to h8 = 1, into `storage`
// (256 x 9); their row pointers.
std::array<const double*, kLevelCount> normalized(const CameraPairWarper& warp, bool backward,
                                                  std::vector<double>& storage) {
  const int width = warp.GetWidth(), height = warp.GetHeight();
  storage.resize(size_t(kLevelCount) * 9);
  std::array<const double*, kLevelCount> h{};
  for (int level = 0; level < kLevelCount; ++level) {
    double* out = storage.data() + size_t(level) * 9;
    NormalizeHomography(backward ? warp.GetBackwardHomography(level) : warp.GetForwardHomography(level), width,
                        height, out);
    h[size_t(level)] = out;
  }
  return h;
}

// select[x] = 1 where state[x] is kCovered, else 0; eight bytes per 64-bit
// word (a byte of state ^ kCovered is zero exactly where the high bit of
// ((low seven bits) + 0x7F) | byte is clear).
void coveredBytes(const uint8_t* state, int width, uint8_t* select) {
  constexpr uint64_t kOnes = 0x0101010101010101ull, kLow = 0x7F7F7F7F7F7F7F7Full, kHigh = 0x8080808080808080ull;
  int x = 0;
  for (; x + 8 <= width; x += 8) {
    uint64_t word;
    std::memcpy(&word, state + x, 8);
    const uint64_t t = word ^ (kOnes * kCovered);
    const uint64_t nonZero = (((t & kLow) + kLow) | t) & kHigh;
    const uint64_t covered = (~nonZero & kHigh) >> 7;
    std::memcpy(select + x, &covered, 8);
  }
  for (; x < width; ++x) select[x] = uint8_t(state[x] == kCovered);
}

template <class Planes>
std::array<const uint8_t* const*, 3> constRows(const Planes& planes) {
  return {planes[0].Rows(), planes[1].Rows(), planes[2].Rows()};
}

std::array<const uint8_t* const*, 3> rowsOf(const CIYuv& picture) {
  return {picture.Rows(0), picture.Rows(1), picture.Rows(2)};
}

}  // namespace

bool EnhancedSynthesizer::Init(int width, int height, bool perFrameValueMode, double nearA, double farA,
                               double nearB, double farB, const CameraRecord& side, const CameraRecord& centre,
                               const CameraRecord& reference, const CameraRecord& target) {
  struct Setup {
    const CameraRecord* source;
    double nearDepth, farDepth;
  };
  const Setup setups[3] = {{&reference, nearA, farA}, {&centre, nearA, farA}, {&side, nearB, farB}};
  m_width = width;
  m_height = height;
  m_perFrameValues = perFrameValueMode;
  for (int i = 0; i < 3; ++i) {
    m_warps[size_t(i)] = std::make_unique<CameraPairWarper>();
    if (!m_warps[size_t(i)]->InitWarper(width, height, perFrameValueMode, setups[i].nearDepth, setups[i].farDepth,
                                        *setups[i].source, target))
      return false;
  }
  m_depth.Resize(width, height);
  m_state.Resize(width, height);
  for (int p = 0; p < 3; ++p) {
    m_view[size_t(p)].Resize(width, height);
    m_residual[size_t(p)].Resize(width, height);
  }
  m_viewValid.Resize(width, height);
  m_residualValid.Resize(width, height);
  m_select.Resize(width, height);
  m_distance.Resize(width, height);
  return true;
}

void EnhancedSynthesizer::SetCameraValues(const CameraTriple& side, const CameraTriple& centre,
                                          const CameraTriple& reference) {
  m_side = side;
  m_centre = centre;
  m_reference = reference;
}

void EnhancedSynthesizer::Synthesize(const TargetInputs& inputs, CIYuv& output, const CameraTriple& target,
                                     std::string& console) {
  if (m_perFrameValues) {
    m_warps[kDepthWarp]->xUpdateCameras(m_reference.nearDepth, m_reference.farDepth, m_reference.x, target.x);
    m_warps[kViewWarp]->xUpdateCameras(m_centre.nearDepth, m_centre.farDepth, m_centre.x, target.x);
    m_warps[kResidualWarp]->xUpdateCameras(m_side.nearDepth, m_side.farDepth, m_side.x, target.x);
    console += " V ";
  }
  const std::array<const double*, kLevelCount> viewBackward = normalized(*m_warps[kViewWarp], true, m_homographies[1]);
  xTargetDepth(inputs, viewBackward.data());
  const FetchJob view = xFetchView(inputs, viewBackward.data());
  ComposeJob compose = xComposeJob();
  xFetchResidual(inputs, view, compose);
  // What neither supplies is filled from the background side.
  ComposeTargetInto(compose, output);
}

void EnhancedSynthesizer::xTargetDepth(const TargetInputs& inputs, const double* const* viewBackward) {
  // The depth at the target; holes take the background depth. Where the
  // depth map is not the centre camera's, the centre camera's visibility
  // decides which pixels it supplies.
  const CameraPairWarper& depthWarp = *m_warps[kDepthWarp];
  const CameraPairWarper& viewWarp = *m_warps[kViewWarp];
  const std::array<const double*, kLevelCount> forward = normalized(depthWarp, false, m_homographies[0]);
  MeshWarpJob mesh;
  mesh.levels = inputs.depth;
  mesh.forward = forward.data();
  mesh.width = m_width;
  mesh.height = m_height;
  mesh.perLevel = depthWarp.GetPerLevel();
  mesh.maxStep = kMeshMaxStep;
  WarpDepthMesh(mesh, m_depth, m_state);
  FillHolesFromBackground(m_depth, m_state);
  if (sameSource(depthWarp, viewWarp)) return;
  if (inputs.centreDepth) {
    TestVisibility(m_depth, viewBackward, viewWarp.GetPerLevel(), kHiddenTolerance, m_state, *inputs.centreDepth,
                   *inputs.centreState);
  } else {
    MarkVisibility(m_depth, viewBackward, viewWarp.GetPerLevel(), kHiddenTolerance, m_state, m_centreDepth,
                   m_centreState);
  }
}

FetchJob EnhancedSynthesizer::xFetchView(const TargetInputs& inputs, const double* const* viewBackward) {
  // The centre view where it sees the target.
  const int width = m_width;
  tbb::parallel_for(tbb::blocked_range<int>(0, m_height, 32), [&](const tbb::blocked_range<int>& rows) {
    for (int y = rows.begin(); y < rows.end(); ++y) {
      coveredBytes(m_state.Row(y), width, m_select.Row(y));
      std::memset(m_viewValid.Row(y), 0, size_t(width));
    }
  });
  FetchJob view;
  view.depth = m_depth.Rows();
  view.select = m_select.Rows();
  view.backward = viewBackward;
  view.planes = rowsOf(*inputs.texture);
  view.width = width;
  view.height = m_height;
  view.out = {m_view[0].Rows(), m_view[1].Rows(), m_view[2].Rows()};
  view.valid = m_viewValid.Rows();
  FetchTexture(view);
  return view;
}

ComposeJob EnhancedSynthesizer::xComposeJob() {
  ComposeJob compose;
  compose.depth = m_depth.Rows();
  compose.state = m_state.Rows();
  compose.view = constRows(m_view);
  compose.viewValid = m_viewValid.Rows();
  compose.residual = constRows(m_residual);
  compose.residualValid = m_residualValid.Rows();
  compose.width = m_width;
  compose.height = m_height;
  compose.blend = kBlendWeights;
  compose.distance = m_distance.Rows();
  return compose;
}

void EnhancedSynthesizer::xFetchResidual(const TargetInputs& inputs, const FetchJob& view, const ComposeJob& compose) {
  // The residual in the holes and the band beside them.
  SelectResidualPixels(compose, m_select.Rows(), m_residualValid.Rows());
  const std::array<const double*, kLevelCount> residualBackward =
      normalized(*m_warps[kResidualWarp], true, m_homographies[2]);
  FetchJob residual = view;
  residual.select = m_select.Rows();
  residual.backward = residualBackward.data();
  residual.planes = rowsOf(*inputs.residual);
  residual.out = {m_residual[0].Rows(), m_residual[1].Rows(), m_residual[2].Rows()};
  residual.valid = m_residualValid.Rows();
  FetchTexture(residual);
  // Where a nearer pixel of its row hides a hole from the side camera, the
  // residual there would hold that nearer surface: the background fill takes it.
  ResidualVisibilityJob visibility;
  visibility.depth = m_depth.Rows();
  visibility.state = m_state.Rows();
  visibility.backward = residualBackward.data();
  visibility.width = m_width;
  visibility.height = m_height;
  visibility.valid = m_residualValid.Rows();
  MarkResidualOccluded(visibility);
}

}  // namespace view_synthesis::viewsynth::enhanced

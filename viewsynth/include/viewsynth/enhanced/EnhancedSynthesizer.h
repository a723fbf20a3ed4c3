#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "common/CIYuv.h"
#include "common/CameraPairWarper.h"
#include "common/CameraRecord.h"
#include "viewsynth/CViewInterpolation.h"
#include "viewsynth/enhanced/ComposeTarget.h"
#include "viewsynth/enhanced/Plane.h"
#include "viewsynth/enhanced/TextureFetch.h"

// One target of the enhanced synthesis. The cameras and ranges of its three
// warps are those of the reference synthesizer (depth: reference camera ->
// target, view: centre camera -> target, residual: side camera -> target);
// the steps differ:
//  1. the depth map is warped as a mesh (DepthMeshWarp), holes take the
//     background depth;
//  2. the centre view is fetched at the fractional depth with the cubic
//     filter (TextureFetch), the residual where the centre view cannot
//     supply and in a band beside those holes;
//  3. the residual replaces the centre view in the holes and is blended with
//     it across the band (ComposeTarget); what neither supplies is filled
//     from the background side of its row.
namespace view_synthesis::viewsynth::enhanced {

// The pictures of one synthesis (not owned): depth map rows (W x H levels,
// seen from the reference camera), the centre view and the side's residual
// (4:4:4, W x H).
struct TargetInputs {
  const uint8_t* const* depth = nullptr;
  const CIYuv* texture = nullptr;
  const CIYuv* residual = nullptr;
  // Where the depth map is not the centre camera's: the map warped on into
  // the centre camera (shared by the side's targets), for the visibility test;
  // null otherwise (each target then warps its own depth there).
  const Plane16* centreDepth = nullptr;
  const Plane8* centreState = nullptr;
};

class EnhancedSynthesizer {
 public:
  // Sets up the three warps; false when one fails (memory).
  bool Init(int width, int height, bool perFrameValueMode, double nearA, double farA, double nearB, double farB,
            const CameraRecord& side, const CameraRecord& centre, const CameraRecord& reference,
            const CameraRecord& target);
  // Per-frame value mode: the values of the side, centre and reference cameras.
  void SetCameraValues(const CameraTriple& side, const CameraTriple& centre, const CameraTriple& reference);
  // Synthesizes the target into the 4:2:0 W x H output. In per-frame value
  // mode the warps first take the cameras' values and " V " is appended to
  // console. OpenCV and allocation errors propagate as exceptions.
  void Synthesize(const TargetInputs& inputs, CIYuv& output, const CameraTriple& target, std::string& console);

 private:
  // The steps of a synthesis: the target depth and its states (viewBackward:
  // the view warp's homographies, scaled), the centre view where it sees the
  // target (returns its fetch), the job that joins both, the residual where
  // the centre view cannot supply and beside those holes.
  void xTargetDepth(const TargetInputs& inputs, const double* const* viewBackward);
  FetchJob xFetchView(const TargetInputs& inputs, const double* const* viewBackward);
  ComposeJob xComposeJob();
  void xFetchResidual(const TargetInputs& inputs, const FetchJob& view, const ComposeJob& compose);

  int m_width = 0, m_height = 0;
  bool m_perFrameValues = false;
  std::array<std::unique_ptr<CameraPairWarper>, 3> m_warps;  // depth, view, residual
  CameraTriple m_side, m_centre, m_reference;
  std::array<std::vector<double>, 3> m_homographies;  // each warp's, scaled to h8 = 1

  // Work planes, W x H, rewritten by every synthesis.
  Plane16 m_depth;
  Plane8 m_state;
  Plane16 m_centreDepth;  // the target depth seen from the centre camera (visibility test)
  Plane8 m_centreState;
  std::array<Plane8, 3> m_view, m_residual;
  Plane8 m_viewValid, m_residualValid, m_select, m_distance;
};

}  // namespace view_synthesis::viewsynth::enhanced

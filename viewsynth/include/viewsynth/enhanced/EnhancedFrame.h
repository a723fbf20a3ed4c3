#pragma once

#include <array>
#include <memory>
#include <string>
#include <vector>

#include "common/CIYuv.h"
#include "common/CameraPairWarper.h"
#include "viewsynth/CSubSep.h"
#include "viewsynth/NftRecord.h"
#include "viewsynth/ViewModes.h"
#include "viewsynth/enhanced/EnhancedSynthesizer.h"
#include "viewsynth/enhanced/Plane.h"

// The enhanced synthesis of one frame: the per-side depth maps at full size
// (enlarged from the packed DepthBind frame by DepthUpsample; the reference
// restoration for full-size maps and quarter-height bands) and every target
// of the mode,
// the targets in parallel. CSubSep runs it in place of its reference
// synthesizers when the run's Synthesis is ENHANCED, after its own reading
// and unpacking.
namespace view_synthesis::viewsynth::enhanced {

// What CSubSep hands over per frame (not owned).
struct FrameInputs {
  const CIYuv* texture = nullptr;            // the centre view, 4:4:4 W x H
  const CIYuv* depthFrame = nullptr;         // the DepthBind frame as read (4:2:0)
  std::array<const CIYuv*, 2> depthMaps{};   // the reference restoration of each side's map (4:4:4 W x H)
  std::array<const CIYuv*, 2> residuals{};   // each side's full-size residual (4:4:4 W x H), null where none
  const NftRecord* record = nullptr;         // the frame's NFT record
};

class EnhancedFrame {
 public:
  // The synthesizers and pictures of the mode; false when one cannot be made.
  bool Init(const CSubSep::Setup& setup, const ViewMode& mode);
  // Synthesizes every target of the mode into outputs (slot order); the
  // marks of per-frame value mode are appended to console in slot order.
  void Synthesize(const FrameInputs& inputs, const std::array<CIYuv*, kTargetSlots>& outputs, std::string& console);

 private:
  // The full-size depth map of each side (the left one serves both in the odd modes).
  void xRestoreDepth(const FrameInputs& inputs);
  // Each side's map warped into the centre camera, where it is another camera's.
  void xWarpToCentre(const NftRecord& record);

  const ViewMode* m_mode = nullptr;
  int m_width = 0, m_height = 0;
  std::array<Plane8, 2> m_depth;
  // Where a side's map is not the centre camera's: the warp from its camera
  // to the centre camera and the map seen from there (the visibility test of
  // the side's targets).
  std::array<std::unique_ptr<CameraPairWarper>, 2> m_centreWarps;
  std::array<std::vector<double>, 2> m_centreHomographies;
  std::array<Plane16, 2> m_centreDepth;
  std::array<Plane8, 2> m_centreState;
  std::array<bool, 2> m_ownDepth{};  // whether a side has a map of its own
  std::array<std::unique_ptr<EnhancedSynthesizer>, kTargetSlots> m_synthesizers;
};

}  // namespace view_synthesis::viewsynth::enhanced

/*
 * Produces the target pictures of one frame, one synthesizer per slot. Init builds the warpers and
 * synthesizers once and must succeed before Synthesize runs. For each frame, Synthesize first
 * restores the full-size depth maps, then warps them to the centre camera where a side has such a
 * warp, and then runs the slots in parallel. The depth maps and centre warps are shared between
 * slots, so both have to be complete before the slots start.
 */
#include "viewsynth/enhanced/EnhancedFrame.h"

#include <atomic>
#include <cstring>

#include <tbb/parallel_for.h>

#include "viewsynth/enhanced/DepthMeshWarp.h"
#include "viewsynth/enhanced/DepthUpsample.h"

namespace view_synthesis::viewsynth::enhanced {

namespace {

// Depth samples within this many levels are one surface when the map is enlarged.
constexpr int kFlatLevels = 6;

// Triples lie one after another in the record: triple 2 is entries 6, 7 and 8.
CameraTriple tripleOf(const NftRecord& record, int triple) {
  return {record[size_t(3 * triple)], record[size_t(3 * triple + 1)], record[size_t(3 * triple + 2)]};
}

}  // namespace

bool EnhancedFrame::Init(const CSubSep::Setup& setup, const ViewMode& mode) {
  // Only the address is kept, so the mode must outlive this object.
  m_mode = &mode;
  m_width = setup.width;
  m_height = setup.height;
  for (int side = 0; side < 2; ++side) {
    // Side 0 has a map of its own even without a band, because a side without one falls back to
    // the map of side 0.
    m_ownDepth[size_t(side)] = mode.depthBand[side] != kNoPicture || (side == 0);
    if (m_ownDepth[size_t(side)]) m_depth[size_t(side)].Resize(setup.width, setup.height);
  }
  // Sides whose map another camera sees: a warp from that camera to the centre camera.
  if (mode.family != ModeFamily::Odd) {
    for (int side = 0; side < (mode.views == 2 ? 1 : 2); ++side) {
      const int slot = side * kSlotsPerSide;
      const TargetRoles roles = RolesOf(mode.family, slot);
      const int sideRange = side == kLeftSide ? 0 : 2;
      auto warp = std::make_unique<CameraPairWarper>();
      if (!warp->InitWarper(setup.width, setup.height, setup.perFrameValueMode, setup.nearDepth[size_t(sideRange)],
                            setup.farDepth[size_t(sideRange)], setup.cameras[size_t(roles.referenceCamera)],
                            setup.cameras[kCamera2]))
        return false;
      m_centreWarps[size_t(side)] = std::move(warp);
    }
  }
  // Several slots may report failure at once, hence the atomic. A failed slot ends only its own
  // task; the result is read after all tasks have finished.
  std::atomic<bool> built{true};
  tbb::parallel_for(0, SlotCount(mode), [&](int slot) {
    const TargetRoles roles = RolesOf(mode.family, slot);
    const int sideRange = SideOfSlot(slot) == kLeftSide ? 0 : 2;
    auto synthesizer = std::make_unique<EnhancedSynthesizer>();
    if (!synthesizer->Init(setup.width, setup.height, setup.perFrameValueMode, setup.nearDepth[size_t(sideRange)],
                           setup.farDepth[size_t(sideRange)], setup.nearDepth[1], setup.farDepth[1],
                           setup.cameras[size_t(roles.sideCamera)], setup.cameras[kCamera2],
                           setup.cameras[size_t(roles.referenceCamera)],
                           setup.cameras[size_t(TargetCameraOfSlot(slot))])) {
      built = false;
      return;
    }
    m_synthesizers[size_t(slot)] = std::move(synthesizer);
  });
  return built;
}

void EnhancedFrame::xRestoreDepth(const FrameInputs& inputs) {
  const CIYuv& frame = *inputs.depthFrame;
  for (int side = 0; side < 2; ++side) {
    // A side skipped here keeps whatever its plane held before.
    if (!m_ownDepth[size_t(side)] || !inputs.depthMaps[size_t(side)]) continue;
    Plane8& depth = m_depth[size_t(side)];
    if (m_mode->depthRestore == DepthRestore::Copy || m_mode->secondVerticalPass) {
      // A full-size map as read, or quarter-height bands: the reference restoration.
      const CIYuv& map = *inputs.depthMaps[size_t(side)];
      for (int y = 0; y < m_height; ++y) std::memcpy(depth.Row(y), map.Row(0, y), size_t(m_width));
      continue;
    }
    // The band of the side's map in the DepthBind frame: all rows, or its upper or lower half.
    const int band = m_mode->depthBand[side];
    // With a frame of 384 rows, the lower band starts at row 192 and has 192 rows. Offsetting the
    // table of row pointers selects the band without copying, and the halved height keeps the
    // enlargement from mixing in samples of the other band at the seam.
    const bool half = band == kUpperBand || band == kLowerBand;
    DepthUpsampleJob job;
    job.low = frame.Rows(0) + (band == kLowerBand ? frame.GetHeight() / 2 : 0);
    job.lowWidth = frame.GetWidth();
    job.lowHeight = half ? frame.GetHeight() / 2 : frame.GetHeight();
    job.width = m_width;
    job.height = m_height;
    job.flatLevels = kFlatLevels;
    UpsampleDepth(job, depth);
  }
}

// Reads the maps that xRestoreDepth wrote, so it has to follow it. The two sides can run together
// because each writes only its own warper, homographies and centre planes, even when both read the
// map of side 0.
void EnhancedFrame::xWarpToCentre(const NftRecord& record) {
  tbb::parallel_for(0, 2, [&](int side) {
    if (!m_centreWarps[size_t(side)]) return;
    CameraPairWarper& warp = *m_centreWarps[size_t(side)];
    // The cameras must be updated before the homographies are fetched below, or these would belong
    // to the previous values.
    if (warp.IsPerFrameValueMode()) {
      const TargetRoles roles = RolesOf(m_mode->family, side * kSlotsPerSide);
      const CameraTriple reference = tripleOf(record, roles.referenceTriple);
      warp.xUpdateCameras(reference.nearDepth, reference.farDepth, reference.x, tripleOf(record, kCentreTriple).x);
    }
    std::vector<double>& storage = m_centreHomographies[size_t(side)];
    // Sized before any pointer into it is taken, since a later resize could move the data. Each
    // level takes nine doubles, so level 2 starts at element 18. The storage is a member, and
    // forward only points into it.
    storage.resize(size_t(kLevelCount) * 9);
    std::array<const double*, kLevelCount> forward{};
    for (int level = 0; level < kLevelCount; ++level) {
      double* h = storage.data() + size_t(level) * 9;
      NormalizeHomography(warp.GetForwardHomography(level), m_width, m_height, h);
      forward[size_t(level)] = h;
    }
    MeshWarpJob job;
    job.levels = m_depth[size_t(m_ownDepth[size_t(side)] ? side : 0)].Rows();
    job.forward = forward.data();
    job.width = m_width;
    job.height = m_height;
    job.perLevel = warp.GetPerLevel();
    // No fill follows: the holes stay marked in the state plane, which goes to the synthesizers'
    // visibility test along with the depth.
    WarpDepthMesh(job, m_centreDepth[size_t(side)], m_centreState[size_t(side)]);
  });
}

void EnhancedFrame::Synthesize(const FrameInputs& inputs, const std::array<CIYuv*, kTargetSlots>& outputs,
                               std::string& console) {
  xRestoreDepth(inputs);
  const NftRecord& record = *inputs.record;
  xWarpToCentre(record);
  const int slots = SlotCount(*m_mode);
  // One string per slot, so parallel slots never append to the same one; joining them afterwards
  // gives the text in slot order, whichever slot finishes first.
  std::array<std::string, kTargetSlots> marks;
  tbb::parallel_for(0, slots, [&](int slot) {
    const TargetRoles roles = RolesOf(m_mode->family, slot);
    const int side = SideOfSlot(slot);
    const int map = m_ownDepth[size_t(side)] ? side : 0;
    EnhancedSynthesizer& synthesizer = *m_synthesizers[size_t(slot)];
    // Has to precede the Synthesize call of the same slot, which uses these values to update its
    // three warps in per-frame mode.
    synthesizer.SetCameraValues(tripleOf(record, roles.sideTriple), tripleOf(record, kCentreTriple),
                                tripleOf(record, roles.referenceTriple));
    TargetInputs target;
    target.depth = m_depth[size_t(map)].Rows();
    target.texture = inputs.texture;
    target.residual = inputs.residuals[size_t(side)];
    // Slots of one side share this warp. A synthesizer given no centre depth calls MarkVisibility
    // with planes of its own instead, if its depth and view warps differ in source.
    if (m_centreWarps[size_t(side)]) {
      target.centreDepth = &m_centreDepth[size_t(side)];
      target.centreState = &m_centreState[size_t(side)];
    }
    synthesizer.Synthesize(target, *outputs[size_t(slot)], tripleOf(record, OwnTripleOfSlot(slot)),
                           marks[size_t(slot)]);
  });
  for (const std::string& mark : marks) console += mark;
}

}  // namespace view_synthesis::viewsynth::enhanced

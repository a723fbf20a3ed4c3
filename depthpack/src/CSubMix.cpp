/*
 * Turns the depth maps of one frame into one packed DepthBind frame. Init sizes the pictures and
 * builds one merge engine per band of the mode; after it, each frame goes through ReadInputs,
 * Merge and Pack in that order, each step filling the pictures that the next one reads. The
 * setters act on existing engines, so they must follow Init. The dummy frame is filled once in
 * Init and stays the same for the whole run.
 */
#include "depthpack/CSubMix.h"

#include <cstring>

#include <tbb/parallel_for.h>

#include "depthpack/DepthPacking.h"

namespace view_synthesis::depthpack {

namespace {

constexpr uint8_t kDummySample = kNeutralChroma;

ThirdMap thirdMapOf(const DepthPackMode& mode) {
  if (mode.twoView()) return ThirdMap::None;
  return mode.centreUnwarped ? ThirdMap::Unwarped : ThirdMap::Warped;
}

}  // namespace

CSubMix::CSubMix() = default;

CSubMix::~CSubMix() = default;

bool CSubMix::Init(const DepthPackMode& mode, bool perFrameValueMode, int width, int height,
                   const double nearDepth[kDepthInputs], const double farDepth[kDepthInputs],
                   const CameraRecord* const cameras[kCameraSlots]) {
  // Only the address is kept, so the mode must outlive this object; entries of the static mode
  // table do.
  m_mode = &mode;
  for (int input = 0; input < kDepthInputs; ++input) {
    m_inputs[input].reset();
    // An input the mode does not use stays null, which is how ReadInputs knows to skip it.
    if (!modeUsesSlot(mode, input)) continue;
    m_inputs[input] = MakePicture(height, width, kYuv420, PictureStart::Unset);
    if (!m_inputs[input]) return false;
  }

  const ThirdMap third = thirdMapOf(mode);
  auto sourceOf = [&](int slot) {
    MergeSource source;
    // kNoCamera is no array index, so this must come before the lookups below.
    if (slot == kNoCamera) return source;
    source.camera = cameras[slot];
    source.nearDepth = nearDepth[slot];
    source.farDepth = farDepth[slot];
    return source;
  };
  // Both places are cleared, even for one engine: Pack hands a null second map to the one-band
  // modes, and none may remain from an earlier Init.
  for (int e = 0; e < 2; ++e) {
    m_engines[e].reset();
    m_merged[e].reset();
  }
  for (int e = 0; e < mode.engineCount; ++e) {
    const MergeRoles& roles = mode.engines[e];
    if (!cameras[roles.mergeSlot]) return false;
    m_engines[e] = std::make_unique<CDepthInterpolationGeneral>();
    if (!m_engines[e]->Init(width, height, perFrameValueMode, third, sourceOf(roles.sourceA),
                            sourceOf(roles.sourceB), sourceOf(roles.sourceC), *cameras[roles.mergeSlot]))
      return false;
    m_merged[e] = MakePicture(height, width, kYuv444, PictureStart::Unset);
    if (!m_merged[e]) return false;
  }

  const int w = packedWidth(mode, width);
  const int h = packedHeight(mode, height);
  m_packed = MakePicture(h, w, kYuv420, PictureStart::Unset);
  m_dummy = MakePicture(h, w, kYuv420, PictureStart::Unset);
  if (!m_packed || !m_dummy) return false;
  std::memset(m_dummy->GetBuffer(), kDummySample, size_t(m_dummy->GetFrameSize()));
  return true;
}

void CSubMix::SetMergeMedian(int aperture) {
  for (auto& engine : m_engines)
    if (engine) engine->SetFinalMedian(aperture);
}

void CSubMix::SetMergeRule(MergeRule rule) {
  for (auto& engine : m_engines)
    if (engine) engine->SetMergeRule(rule);
}

bool CSubMix::ReadInputs(FILE* const inputs[kDepthInputs], uint32_t frame) {
  // Every input is read even after a failure, so that each missing frame is reported.
  bool complete = true;
  for (int input = 0; input < kDepthInputs; ++input) {
    if (!m_inputs[input]) continue;
    if (!m_inputs[input]->ReadOneFrame(inputs[input], int64_t(frame))) complete = false;
  }
  return complete;
}

bool CSubMix::Merge(const CameraFrameValues values[kCameraSlots]) {
  const CameraFrameValues none;
  // Packing reads rows 0, rowStep, ... and every widthDivisor-th column of the maps.
  MergeSamples used;
  // In HALF_QUARTER_STACK the steps are 4 rows and 2 columns, so one sample in eight is needed.
  used.rowStep = m_mode->rowStep;
  used.columnStep = m_mode->widthDivisor;
  // The engines read the same inputs and write their own merged map.
  bool merged[2] = {true, true};
  tbb::parallel_for(0, m_mode->engineCount, [&](int e) {
    const MergeRoles& roles = m_mode->engines[e];
    // Without a third camera, as in QUARTER, the engine gets a null picture and default values.
    const bool hasC = roles.sourceC != kNoCamera;
    merged[e] = m_engines[e]->Merge(*m_inputs[roles.sourceA], *m_inputs[roles.sourceB],
                                    hasC ? m_inputs[roles.sourceC].get() : nullptr, *m_merged[e],
                                    values[roles.sourceA], values[roles.sourceB],
                                    hasC ? values[roles.sourceC] : none, values[roles.mergeSlot], used);
  });
  // The entry of an absent second engine keeps its initial true, so the first alone decides.
  return merged[0] && merged[1];
}

void CSubMix::Pack() { packDepthFrame(*m_mode, *m_merged[0], m_merged[1].get(), *m_packed); }

}  // namespace view_synthesis::depthpack

#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>

#include "common/CIYuv.h"
#include "common/CameraRecord.h"
#include "depthpack/CDepthInterpolationGeneral.h"
#include "depthpack/CParameterEncDepth.h"
#include "depthpack/DepthPackModes.h"

namespace view_synthesis::depthpack {

// The packing object of depthpack: owns the depth input pictures, the merge
// engines and their merged maps, and the DepthBind and dummy frames of the run.
class CSubMix {
 public:
  CSubMix();
  virtual ~CSubMix();
  CSubMix(const CSubMix&) = delete;
  CSubMix& operator=(const CSubMix&) = delete;

  // Builds every picture and one merge engine per merged map of the mode for
  // W x H depth maps. nearDepth/farDepth[i] is the range of camera i + 1;
  // cameras[slot] the record of each camera slot the mode uses (others may be
  // null). False when a picture or an engine cannot be built.
  bool Init(const DepthPackMode& mode, bool perFrameValueMode, int width, int height,
            const double nearDepth[kDepthInputs], const double farDepth[kDepthInputs],
            const CameraRecord* const cameras[kCameraSlots]);

  // The aperture of the merge engines' final median (MergeMedian), after Init.
  void SetMergeMedian(int aperture);
  // The merge engines' rule (MergeRule), after Init.
  void SetMergeRule(MergeRule rule);

  // Reads frame `frame` of each depth input the mode uses (inputs[i] is
  // Depth i+1). False when any of them could not be read whole.
  bool ReadInputs(FILE* const inputs[kDepthInputs], uint32_t frame);

  // Forms the merged maps from the inputs read; values[slot] are the
  // per-frame values of each camera slot (read only in per-frame value mode).
  // The maps hold their values at the samples the packing reads (rows
  // 0, rowStep, ..., every widthDivisor-th column); other samples are stale.
  bool Merge(const CameraFrameValues values[kCameraSlots]);

  // Packs the merged maps into the DepthBind frame (any thread).
  void Pack();
  // The packed frame and the dummy frame, as they are written (the packed
  // frame first).
  const CIYuv& GetPacked() const { return *m_packed; }
  const CIYuv& GetDummy() const { return *m_dummy; }

  CIYuv& GetInput(int input) { return *m_inputs[input]; }
  const CIYuv& GetMergedMap(int map) const { return *m_merged[map]; }

 private:
  const DepthPackMode* m_mode = nullptr;
  std::unique_ptr<CIYuv> m_inputs[kDepthInputs];
  std::unique_ptr<CDepthInterpolationGeneral> m_engines[2];
  std::unique_ptr<CIYuv> m_merged[2];  // M1, M2: 444 W x H, luma used at the packed samples
  std::unique_ptr<CIYuv> m_packed;     // DepthBind frame, 420
  std::unique_ptr<CIYuv> m_dummy;      // dummy frame, 420, all 128
};

}  // namespace view_synthesis::depthpack

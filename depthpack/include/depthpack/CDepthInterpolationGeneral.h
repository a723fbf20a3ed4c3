#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "common/CIYuv.h"
#include "common/CameraPairWarper.h"
#include "common/CameraRecord.h"
#include "depthpack/NearestMerge.h"

namespace view_synthesis::depthpack {

// A camera whose depth map enters the merge, with its depth range.
struct MergeSource {
  const CameraRecord* camera = nullptr;
  double nearDepth = 0.0;
  double farDepth = 0.0;
};

// How the third map enters the merge.
enum class ThirdMap {
  None,      // two-view: A and B are averaged
  Warped,    // C is warped left to right like A; median of the three maps
  Unwarped,  // C's map is taken as read (it is already seen from the merge camera)
};

// The samples of the merged map that are used: rows 0, rowStep, 2 rowStep, ...
// and columns 0, columnStep, ... (1 and 1: every sample).
struct MergeSamples {
  int rowStep = 1;
  int columnStep = 1;
};

// The merge engine: forms one depth map at the merge camera from two or three
// W x H depth maps. A is warped left to right, B right to left (and C left to
// right); each warped map and its hole mask are 3 x 3 median filtered and the
// holes filled; the maps are combined (rounded mean of two, or median of
// three), edges sharpened and the result 5 x 5 median filtered.
class CDepthInterpolationGeneral {
 public:
  CDepthInterpolationGeneral();
  virtual ~CDepthInterpolationGeneral();
  CDepthInterpolationGeneral(const CDepthInterpolationGeneral&) = delete;
  CDepthInterpolationGeneral& operator=(const CDepthInterpolationGeneral&) = delete;

  // Builds the working pictures and the warpers of A, B and (third map
  // Warped) C towards the merge camera. c is ignored unless Warped. False when
  // the size is not positive or memory runs out.
  bool Init(int width, int height, bool perFrameValueMode, ThirdMap third, const MergeSource& a,
            const MergeSource& b, const MergeSource& c, const CameraRecord& mergeCamera);

  // Merges one frame. Inputs are W x H pictures of which only the luma is
  // read (c may be null for None); output is a 444 W x H picture whose luma
  // receives the merged map at the samples `used` names (every sample by
  // default; a map packed at every second column needs its final median only
  // there) and whose chroma is left as it is (128 as pictures are made). In
  // per-frame value mode the warpers are first updated with the values of
  // their camera and the merge camera's translation. False when an update or
  // a warp fails.
  bool Merge(const CIYuv& inputA, const CIYuv& inputB, const CIYuv* inputC, CIYuv& output,
             const CameraFrameValues& a, const CameraFrameValues& b, const CameraFrameValues& c,
             const CameraFrameValues& merge, const MergeSamples& used = MergeSamples());

  // The aperture of the final median (MergeMedian: 5, the default, 3 or 1 for none).
  void SetFinalMedian(int aperture) { m_finalMedian = aperture; }
  // The merge rule (MergeRule: MEDIAN, the default, or NEAREST, which
  // replaces every step of the merge and takes no final median).
  void SetMergeRule(MergeRule rule) { m_rule = rule; }

  // The filtered and filled warped maps of the last merge (A 0, B 1, C 2; 400
  // pictures, C only when warped), for inspection by tests.
  const CIYuv& GetFilledMap(int source) const { return *m_filled[source]; }

 private:
  bool xWarpAndFill(int source, const CIYuv& input, ScanDirection direction, const CameraFrameValues& values,
                    const CameraFrameValues& merge);
  // The NEAREST rule's merge into output's luma.
  bool xMergeNearest(const CIYuv& inputA, const CIYuv& inputB, const CIYuv* inputC, CIYuv& output,
                     const CameraFrameValues* values[3], const CameraFrameValues& merge);

  int m_width = 0;
  int m_height = 0;
  bool m_perFrameValueMode = false;
  int m_finalMedian = 5;
  MergeRule m_rule = MergeRule::Median;
  std::vector<int16_t> m_nearestDepth;  // the NEAREST rule's z-buffer
  ThirdMap m_third = ThirdMap::None;
  std::unique_ptr<CameraPairWarper> m_warpers[3];
  std::unique_ptr<CIYuv> m_filled[3];      // DA, DB, DC
  std::unique_ptr<CIYuv> m_filledMask[3];  // their filtered hole masks
  std::unique_ptr<CIYuv> m_combined;
  std::unique_ptr<CIYuv> m_sharpened;
};

}  // namespace view_synthesis::depthpack

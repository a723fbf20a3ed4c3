/*
 * Merges two or three depth maps into one map seen from the merge camera. Init builds a warper and
 * two pictures for each source that needs warping, and must have succeeded before Merge is called.
 * Under the median rule, Merge warps the sources in parallel, combines them row by row into
 * m_combined, sharpens that into m_sharpened and writes a final median to the output. Under
 * MergeRule::Nearest it takes xMergeNearest instead, which needs the warpers only for their
 * homographies. The working pictures are members reused by each call, so one object cannot run two
 * merges at once.
 */
#include "depthpack/CDepthInterpolationGeneral.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/parallel_invoke.h>

#include "depthpack/DepthMergeRules.h"
#include "common/Check.h"
#include "common/dsp/Dsp.h"
#include "depthpack/MergeMedian.h"

namespace view_synthesis::depthpack {

namespace {

// Scan directions of the forward warp: A left to right, B right to left, C left to right.
constexpr ScanDirection kScanA = ScanDirection::LeftToRight;
constexpr ScanDirection kScanB = ScanDirection::RightToLeft;
constexpr ScanDirection kScanC = ScanDirection::LeftToRight;

// Picture sizes are fixed by the owner at initialisation; a mismatch is a
// programming error, not bad input.
constexpr const char* kCheckArea = "depthpack: merge";


bool hasSize(const CIYuv& picture, int width, int height) {
  return !picture.IsEmpty() && picture.GetWidth() == width && picture.GetHeight() == height;
}

}  // namespace

CDepthInterpolationGeneral::CDepthInterpolationGeneral() = default;

CDepthInterpolationGeneral::~CDepthInterpolationGeneral() = default;

bool CDepthInterpolationGeneral::Init(int width, int height, bool perFrameValueMode, ThirdMap third,
                                      const MergeSource& a, const MergeSource& b, const MergeSource& c,
                                      const CameraRecord& mergeCamera) {
  if (width <= 0 || height <= 0) return false;
  m_width = width;
  m_height = height;
  m_perFrameValueMode = perFrameValueMode;
  m_third = third;

  const MergeSource* sources[3] = {&a, &b, &c};
  // An unwarped third map is read directly by the merge, so it gets no warper or pictures, and its
  // camera pointer may be null.
  const int warped = third == ThirdMap::Warped ? 3 : 2;
  // All three slots are cleared, even those not rebuilt below: after a second Init with fewer
  // warped maps, a leftover warper would make xMergeNearest move a third map that has to stay in
  // place.
  for (int s = 0; s < 3; ++s) {
    m_warpers[s].reset();
    m_filled[s].reset();
    m_filledMask[s].reset();
  }
  for (int s = 0; s < warped; ++s) {
    Check(sources[s]->camera != nullptr, kCheckArea, "source camera missing");
    m_warpers[s] = std::make_unique<CameraPairWarper>();
    if (!m_warpers[s]->InitWarper(width, height, perFrameValueMode, sources[s]->nearDepth, sources[s]->farDepth,
                                  *sources[s]->camera, mergeCamera))
      return false;
    // MakePicture takes the height before the width, the reverse of InitWarper.
    m_filled[s] = MakePicture(height, width, kYuv400, PictureStart::Unset);
    m_filledMask[s] = MakePicture(height, width, kYuv400, PictureStart::Unset);
    if (!m_filled[s] || !m_filledMask[s]) return false;
  }
  m_combined = MakePicture(height, width, kYuv400, PictureStart::Unset);
  m_sharpened = MakePicture(height, width, kYuv400, PictureStart::Unset);
  return m_combined && m_sharpened;
}

bool CDepthInterpolationGeneral::xWarpAndFill(int source, const CIYuv& input, ScanDirection direction,
                                              const CameraFrameValues& values, const CameraFrameValues& merge) {
  CameraPairWarper& warper = *m_warpers[source];
  // The camera values of this frame must be in place before the warp, which would otherwise use
  // the geometry of an earlier frame.
  if (m_perFrameValueMode &&
      !warper.xUpdateCameras(values.nearDepth, values.farDepth, values.translationX, merge.translationX))
    return false;
  // Where several samples land on one position, the last in scan order wins, so the direction
  // decides which surface stays.
  if (!warper.xForwardWarpDepth(input.Rows(0), direction, WarpRule::LastWinsFillUnwritten)) return false;
  CIYuv& filled = *m_filled[source];
  CIYuv& mask = *m_filledMask[source];
  // The warped depth and its hole mask take a 3 x 3 median.
  dsp::Median3x3(warper.GetWarpedDepth().Rows(0), filled.Rows(0), m_width, m_height);
  // Depth and mask are filtered alike so that they still agree in the fill. A lone hole sample
  // with eight clear neighbours drops out of the mask, one mark against eight, and the depth
  // median has already given its position a value from the neighbourhood.
  dsp::Median3x3(warper.GetHoleMask().Rows(0), mask.Rows(0), m_width, m_height);
  CameraPairWarper::xFillDepthHoles(filled, mask);
  return true;
}

bool CDepthInterpolationGeneral::xMergeNearest(const CIYuv& inputA, const CIYuv& inputB, const CIYuv* inputC,
                                               CIYuv& output, const CameraFrameValues* values[3],
                                               const CameraFrameValues& merge) {
  const CIYuv* inputs[3] = {&inputA, &inputB, inputC};
  const int maps = m_third == ThirdMap::None ? 2 : 3;
  // Each warper is updated before MergeNearest reads its homographies, and a failed update returns
  // before the output is touched.
  std::vector<NearestSource> sources;
  for (int s = 0; s < maps; ++s) {
    CameraPairWarper* warper = m_warpers[s].get();  // null for the unwarped third map
    if (warper && m_perFrameValueMode &&
        !warper->xUpdateCameras(values[s]->nearDepth, values[s]->farDepth, values[s]->translationX, merge.translationX))
      return false;
    sources.push_back({inputs[s]->Rows(0), warper});
  }
  MergeNearest(sources, m_width, m_height, output.Rows(0), m_nearestDepth);
  return true;
}

bool CDepthInterpolationGeneral::Merge(const CIYuv& inputA, const CIYuv& inputB, const CIYuv* inputC,
                                       CIYuv& output, const CameraFrameValues& a, const CameraFrameValues& b,
                                       const CameraFrameValues& c, const CameraFrameValues& merge,
                                       const MergeSamples& used) {
  Check(m_combined != nullptr, kCheckArea, "engine not initialised");
  Check(hasSize(inputA, m_width, m_height) && hasSize(inputB, m_width, m_height), kCheckArea, "input size");
  // A third map is required whether it is warped or not; a null inputC is accepted only with
  // ThirdMap::None.
  Check(m_third == ThirdMap::None || (inputC && hasSize(*inputC, m_width, m_height)), kCheckArea, "third input size");
  Check(hasSize(output, m_width, m_height) && output.GetChromaFormat() == kYuv444, kCheckArea, "output must be 444 W x H");

  if (m_rule == MergeRule::Nearest) {
    const CameraFrameValues* values[3] = {&a, &b, &c};
    return xMergeNearest(inputA, inputB, inputC, output, values, merge);
  }

  // The warps share nothing: each has its warper and pictures.
  bool warped[3] = {true, true, true};
  tbb::parallel_invoke([&] { warped[0] = xWarpAndFill(0, inputA, kScanA, a, merge); },
                       [&] { warped[1] = xWarpAndFill(1, inputB, kScanB, b, merge); },
                       [&] {
                         // Without a warped third map this task does nothing and warped[2] keeps
                         // its initial true, so the test after the join reacts only to warps that
                         // ran.
                         if (m_third == ThirdMap::Warped) warped[2] = xWarpAndFill(2, *inputC, kScanC, c, merge);
                       });
  if (!warped[0] || !warped[1] || !warped[2]) return false;

  const uint8_t* const* rowsA = m_filled[0]->Rows(0);
  const uint8_t* const* rowsB = m_filled[1]->Rows(0);
  // From here on the third map matters only through rowsC: null selects the mean of two, anything
  // else the median of three.
  const uint8_t* const* rowsC = m_third == ThirdMap::Unwarped ? inputC->Rows(0)
                                : m_third == ThirdMap::Warped ? m_filled[2]->Rows(0)
                                                              : nullptr;
  uint8_t** combined = m_combined->Rows(0);
  uint8_t** sharpened = m_sharpened->Rows(0);
  const auto sharpen = dsp::Kernels().rows.sharpenDepthEdges;
  // Combining and sharpening are done per row, so both fit in one pass over independent blocks of
  // rows. The final median reads neighbouring rows and therefore has to wait until this loop has
  // ended.
  tbb::parallel_for(tbb::blocked_range<int>(0, m_height, 64), [&](const tbb::blocked_range<int>& rows) {
    for (int y = rows.begin(); y < rows.end(); ++y) {
      if (rowsC)
        medianOfThreeRow(rowsA[y], rowsB[y], rowsC[y], combined[y], m_width);
      else
        meanOfTwoRow(rowsA[y], rowsB[y], combined[y], m_width);
      sharpen(combined[y], sharpened[y], m_width, kMergeSharpenThreshold);
    }
  });

  // The default aperture is handled here with the 5 x 5 median, since ApplyMergeMedian accepts
  // only 3 and 1. With a column step of 2 the median is requested for the even columns and the
  // given row step alone, so a caller must not rely on the other output samples. A non-default
  // aperture ignores the steps and covers the whole picture.
  if (m_finalMedian != kDefaultMergeMedian) {
    ApplyMergeMedian(m_finalMedian, *m_sharpened, output);
  } else if (used.columnStep == 2) {
    dsp::Median5x5EvenColumns(m_sharpened->Rows(0), output.Rows(0), m_width, m_height, used.rowStep);
  } else {
    dsp::Median5x5(m_sharpened->Rows(0), output.Rows(0), m_width, m_height);
  }
  return true;
}

}  // namespace view_synthesis::depthpack

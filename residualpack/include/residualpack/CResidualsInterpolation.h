#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "common/CIYuv.h"
#include "common/CameraPairWarper.h"
#include "common/CameraRecord.h"
#include "common/DepthStepSearch.h"

namespace view_synthesis::residualpack {

// The depth warper of residualpack: one source camera A and one target camera
// B, with the forward warp of a depth map A -> B, the transport of a mask
// A -> B, the test that marks the pixels of B that A cannot see, and the
// hole fill. Pictures are W x H; the output mask is the hole mask.
class CResidualsInterpolation : public CameraPairWarper {
 public:
  CResidualsInterpolation();
  ~CResidualsInterpolation() override;

  // Builds geometry, disparity constants and pictures for A -> B. side 1 (left)
  // makes the predictability test search to the right, side 2 to the left.
  // False when a picture or row table cannot be allocated.
  bool InitWarper(int width, int height, bool perFrameValueMode, double nearDepth, double farDepth, int side,
                  const CameraRecord& a, const CameraRecord& b);

  // Copies W x H depth rows into the warped depth picture (rows may be null:
  // the picture stays as it is); every coverage sample becomes 255 (where the coverage is kept).
  bool SetDepth(const uint8_t* const* depthRows);

  // Forward warp of the source depth rows through Hf in the given direction.
  // transport false: depth warp with gap fill, coverage and hole mask.
  // transport true: the mask held in this warper's hole mask is carried to the
  // target into the warped depth picture (xTransportMask: the first non-zero
  // mask sample that lands on a position, 0 where none does); coverage and
  // hole mask are left as they are, since nothing reads them afterwards.
  bool xForwardWarpDepth(const uint8_t* const* sourceRows, ScanDirection direction, bool transport);
  // The transport of another warper's mask (W x H rows, read where they
  // stand) as xForwardWarpDepth with transport true carries its own.
  bool xTransportMarks(const uint8_t* const* sourceRows, const uint8_t* const* markRows, ScanDirection direction);

  // Marks in the hole mask (255) every pixel of B whose depth, read through
  // the depth row table, shows a surface more than 5 levels nearer within the
  // disparity search range towards A, or that maps outside A's picture.
  bool xMarkUnpredictable();

  // Points the depth row table at other W x H depth rows (null: own warped depth).
  void SetDepthRows(const uint8_t* const* depthRows);

 private:
  int m_side = 1;
  const uint8_t* const* m_depthRows = nullptr;
  std::vector<uint8_t> m_scratch;  // work space of the predictability test
};

// Disparity constants of a warper, part of its geometry: the search range
// and the disparity of a depth difference, perLevel * delta + minDisparity.
using PredictabilityConstants = DisparityTerms;

// The predictability test as xMarkUnpredictable runs it, prepared once per
// call from the constants: the common depth step search with threshold 5,
// offsets maxDisparity, 7/8 of it, ... while positive, share 0.4, the reach
// with its minDisparity term both ways; then the back-projection test.
class PredictabilitySearch {
 public:
  explicit PredictabilitySearch(const PredictabilityConstants& constants);
  // Tests depth row D (W samples) of row y, searching to the right when
  // searchRight, with Hb of every level (256 pointers to nine doubles);
  // writes 255 or 0 into maskRow. scratch is work space, grown as needed.
  void MarkRow(const uint8_t* depthRow, uint8_t* maskRow, std::vector<uint8_t>& scratch, int width, int height, int y,
               bool searchRight, const double* const* backward) const;

 private:
  DepthStepSearch m_search;
};

// One row of the test with freshly prepared constants (see PredictabilitySearch::MarkRow).
void MarkUnpredictableRow(const uint8_t* depthRow, uint8_t* maskRow, std::vector<uint8_t>& scratch, int width, int height,
                          int y, bool searchRight, const PredictabilityConstants& constants,
                          const double* const* backward);

}  // namespace view_synthesis::residualpack

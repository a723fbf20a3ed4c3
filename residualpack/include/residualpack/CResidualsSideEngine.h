#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>

#include "common/CIYuv.h"
#include "common/CameraRecord.h"
#include "common/PageMapping.h"
#include "residualpack/CResidualsInterpolation.h"

namespace view_synthesis::residualpack {

// Camera roles of one side: S the side camera (its view becomes the residual),
// C the centre camera, V the side's virtual camera, A and B its additional cameras.
enum CameraRole { kRoleS = 0, kRoleC, kRoleV, kRoleA, kRoleB, kRoles };

// Fill colour of the residual background: the mean Y, U and V of the centre view.
struct FillColour {
  double mean[3] = {0.0, 0.0, 0.0};
};
// A fill colour component as 8 bits: rounded to nearest, ties to even, clamped to 0..255.
uint8_t RoundFillComponent(double value);
// A fill colour component truncated toward zero (the fill sample of the packed frame), clamped to 0..255.
uint8_t TruncateFillComponent(double value);
// Whether the fill colour is computed on this frame: on the first processed
// frame and on every frame number divisible by 24.
bool FillColourDueOn(uint32_t frame, bool firstProcessedFrame);
// Mean of each plane of a W x H 4:4:4 picture, each as an exact sum divided by W x H.
FillColour MeanColour(const CIYuv& picture444);

// The reach of the final mask's dilation (MaskDilation): eight 3 x 3
// dilations in the standard extraction, the default. Fewer, an encoder
// choice the decoder does not see, cut out less of the side view around the
// marks (a smaller ResidualsBind stream); 0 keeps the marks as they are.
constexpr int kDefaultMaskDilation = 8;
constexpr int kMaxMaskDilation = 8;
// Whether a MaskDilation value is allowed: 0 ... 8.
bool IsMaskDilation(int reach);

// Final mask from the four marks: their per-sample OR, dilated to the maximum
// over the (2 reach + 1) square window clipped to the picture (reach 3 x 3
// dilations; 8, the default: the 17 x 17 window). All are W x H pictures of
// which the luma is used; unionMask receives the OR.
void UniteAndDilateMasks(const CIYuv& atS, const CIYuv& fromA, const CIYuv& fromB, const CIYuv& fromV,
                         CIYuv& unionMask, CIYuv& finalMask, int reach = kDefaultMaskDilation);

// The residual cut-out: every pixel of the container whose mask is non-zero
// takes the side view sample, every other pixel the rounded fill colour. The
// container may be the side view itself.
void CutOutResidual(const CIYuv& sideView444, const CIYuv& mask, FillColour fill, CIYuv& container444);

// One side of the residual extraction: the depth map of the side is brought
// to the side camera, the virtual camera and the two additional cameras; the
// pixels the centre camera cannot see there are marked, carried back into the
// side view, united and dilated; the side view under the mask is cut out
// onto the fill colour.
class CResidualsSideEngine {
 public:
  static constexpr int kWarpers = 12;

  CResidualsSideEngine();
  ~CResidualsSideEngine();
  CResidualsSideEngine(const CResidualsSideEngine&) = delete;
  CResidualsSideEngine& operator=(const CResidualsSideEngine&) = delete;

  // Sets the side up (side 1 left, 2 right) for mode code mode with the
  // cameras in role order S, C, V, A, B. False when a warper or picture
  // cannot be built.
  bool InitSide(int width, int height, bool perFrameValueMode, double nearDepth, double farDepth, int side,
                int mode, const std::array<CameraRecord, kRoles>& cameras);

  // The pictures of the next frame; all W x H and owned by the caller. The
  // side view is 4:4:4; medianRows are the 5 x 5 median of the side's depth
  // map (shared by the sides of the ODD modes); the container (4:4:4)
  // receives the residual and the mask picture's luma the final mask. The
  // container may be the side view itself.
  void SetInputs(const CIYuv* sideView, const uint8_t* const* medianRows, CIYuv* container, CIYuv* maskPicture);
  // The per-frame values of the cameras in role order (per-frame value mode).
  void SetFrameValues(const std::array<CameraFrameValues, kRoles>& values);

  // Runs the side on one frame with the frame's fill colour; appends " V "
  // (per-frame value mode) and one "+" per target to console. The four
  // targets run in parallel where they share no warper. Always true.
  bool DoOneFrame(FillColour fill, std::string& console);
  // The pictures a frame writes (for PageList::MapAll), after InitSide.
  void AddPages(PageList& pages);
  // The reach of the final mask's dilation (MaskDilation, 0 ... 8), after InitSide.
  void SetMaskDilation(int reach) { m_maskDilation = reach; }

 private:
  struct TargetStep;
  void xRunTarget(const TargetStep& step);
  // The warp direction towards the side: right to left for the left side.
  ScanDirection xScanTowardsSide() const;
  void xUpdateWarpers();

  int m_side = 1;
  bool m_odd = false;
  bool m_perFrameValueMode = false;
  int m_maskDilation = kDefaultMaskDilation;
  int m_width = 0;
  int m_height = 0;
  std::array<int, kWarpers + 1> m_sourceRole{};
  std::array<int, kWarpers + 1> m_targetRole{};
  std::array<std::unique_ptr<CResidualsInterpolation>, kWarpers + 1> m_warpers;
  std::array<CameraFrameValues, kRoles> m_values{};

  const CIYuv* m_sideView = nullptr;
  const uint8_t* const* m_medianRows = nullptr;
  const uint8_t* const* m_frameMedian = nullptr;  // the median the targets of this frame warp
  CIYuv* m_container = nullptr;
  CIYuv* m_maskPicture = nullptr;

  // Filled depth and median hole mask at S, A, B, V (role-indexed), and the mask union.
  std::array<std::unique_ptr<CIYuv>, kRoles> m_filledDepth;
  std::array<std::unique_ptr<CIYuv>, kRoles> m_holes;
  std::unique_ptr<CIYuv> m_union;
};

}  // namespace view_synthesis::residualpack

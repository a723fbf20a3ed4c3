#include "residualpack/CResidualsSideEngine.h"

#include <cmath>
#include <cstdio>
#include <new>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <tbb/parallel_for.h>
#include <tbb/parallel_invoke.h>

#include "common/CIYuvImage.h"
#include "common/Check.h"
#include "common/dsp/Dsp.h"
#include "residualpack/ResidualModes.h"

namespace view_synthesis::residualpack {

namespace {

// The depth camera of the side: the centre camera in the ODD modes, else V.
constexpr int kRoleDepth = -1;
constexpr int kNoWarper = 0;

constexpr int kFillRefreshPeriod = 24;

// The warpers of one side, by what each does (numbered 1 ... kWarpers).
enum Warper : int {
  kDepthToS = 1,       // warp to S; the non-ODD modes also carry V's mask to S with it
  kDepthToA = 2,       // warp to A
  kDepthToB = 3,       // warp to B
  kMaskVToS = 4,       // ODD: V's mask to S
  kTestAtV = 5,        // ODD: test at V
  kCentreToS = 6,      // ODD: warp to S
  kMaskAToS = 7,       // A's mask to S
  kMaskBToS = 8,       // B's mask to S
  kTestAtS = 9,        // test at S; holds the centre view
  kTestAtA = 10,       // test at A
  kTestAtB = 11,       // test at B; holds the side view
  kCentreToV = 12,     // ODD: warp to V; else test at V
};

// Which camera pair each warper holds.
// ODD modes take the depth at C, the others at V; the rows with inOdd or
// inOther false are not built in that group (kDepthToS serves no purpose in
// the ODD modes and is left out there).
struct WarperRow {
  Warper warper;
  int from;  // a CameraRole, or kRoleDepth
  int to;
  bool inOdd;
  bool inOther;
};
constexpr WarperRow kWarperTable[] = {
    {kDepthToS, kRoleDepth, kRoleS, false, true},
    {kDepthToA, kRoleDepth, kRoleA, true, true},
    {kDepthToB, kRoleDepth, kRoleB, true, true},
    {kMaskVToS, kRoleV, kRoleS, true, false},
    {kTestAtV, kRoleC, kRoleV, true, false},
    {kCentreToS, kRoleC, kRoleS, true, false},
    {kMaskAToS, kRoleA, kRoleS, true, true},
    {kMaskBToS, kRoleB, kRoleS, true, true},
    {kTestAtS, kRoleC, kRoleS, true, true},
    {kTestAtA, kRoleC, kRoleA, true, true},
    {kTestAtB, kRoleC, kRoleB, true, true},
    {kCentreToV, kRoleC, kRoleV, true, true},
};

// What each warper writes on a frame, in the ODD modes and in the others: the
// warps their warped depth and hole mask, the transports the warped depth,
// the tests the hole mask.
enum WarperWrites : uint8_t { kWritesNothing = 0, kWritesDepth = 1, kWritesHoles = 2, kWritesBoth = 3 };
struct WarperWritesRow {
  Warper warper;
  WarperWrites odd;
  WarperWrites other;
};
constexpr WarperWritesRow kWarperWritesTable[] = {
    {kDepthToS, kWritesNothing, kWritesBoth},  {kDepthToA, kWritesBoth, kWritesBoth},
    {kDepthToB, kWritesBoth, kWritesBoth},     {kMaskVToS, kWritesDepth, kWritesNothing},
    {kTestAtV, kWritesHoles, kWritesNothing},  {kCentreToS, kWritesBoth, kWritesNothing},
    {kMaskAToS, kWritesDepth, kWritesDepth},   {kMaskBToS, kWritesDepth, kWritesDepth},
    {kTestAtS, kWritesHoles, kWritesHoles},    {kTestAtA, kWritesHoles, kWritesHoles},
    {kTestAtB, kWritesHoles, kWritesHoles},    {kCentreToV, kWritesBoth, kWritesHoles},
};

void median3x3OfLuma(const CIYuv& source, CIYuv& target) {
  dsp::Median3x3(source.Rows(0), target.Rows(0), source.GetWidth(), source.GetHeight());
}

}  // namespace

uint8_t RoundFillComponent(double value) {
  if (!(value > 0.0)) return 0;  // NaN too
  if (value >= 255.0) return 255;
  return static_cast<uint8_t>(std::nearbyint(value));
}

uint8_t TruncateFillComponent(double value) {
  if (!(value > 0.0)) return 0;
  if (value >= 255.0) return 255;
  return static_cast<uint8_t>(value);
}

bool FillColourDueOn(uint32_t frame, bool firstProcessedFrame) {
  return firstProcessedFrame || frame % kFillRefreshPeriod == 0;
}

FillColour MeanColour(const CIYuv& picture444) {
  FillColour fill;
  const double count = static_cast<double>(picture444.GetHeight()) * picture444.GetWidth();
  for (int plane = 0; plane < 3; ++plane) {
    uint64_t sum = 0;
    for (int y = 0; y < picture444.GetHeight(); ++y) {
      const uint8_t* row = picture444.Row(plane, y);
      for (int x = 0; x < picture444.GetWidth(); ++x) sum += row[x];
    }
    fill.mean[plane] = count > 0 ? static_cast<double>(sum) / count : 0.0;
  }
  return fill;
}

bool IsMaskDilation(int reach) { return reach >= 0 && reach <= kMaxMaskDilation; }

void UniteAndDilateMasks(const CIYuv& atS, const CIYuv& fromA, const CIYuv& fromB, const CIYuv& fromV,
                         CIYuv& unionMask, CIYuv& finalMask, int reach) {
  const size_t count = static_cast<size_t>(unionMask.GetLumaSize());
  const uint8_t* s = atS.GetBuffer();
  const uint8_t* a = fromA.GetBuffer();
  const uint8_t* b = fromB.GetBuffer();
  const uint8_t* v = fromV.GetBuffer();
  uint8_t* u = unionMask.GetBuffer();
  for (size_t i = 0; i < count; ++i) u[i] = static_cast<uint8_t>(s[i] | a[i] | b[i] | v[i]);
  // `reach` dilations with the 3 x 3 square equal one with the (2 reach + 1)
  // square; the default border leaves samples outside the picture out of the
  // maximum.
  const cv::Mat square = cv::getStructuringElement(cv::MORPH_RECT, cv::Size(2 * reach + 1, 2 * reach + 1));
  cv::Mat out = LumaImage(finalMask);
  cv::dilate(LumaImage(unionMask), out, square);
}

void CutOutResidual(const CIYuv& sideView444, const CIYuv& mask, FillColour fill, CIYuv& container444) {
  const int width = container444.GetWidth();
  const auto select = dsp::Kernels().rows.selectMasked;
  for (int plane = 0; plane < 3; ++plane) {
    const uint8_t background = RoundFillComponent(fill.mean[plane]);
    for (int y = 0; y < container444.GetHeight(); ++y)
      select(mask.Row(0, y), sideView444.Row(plane, y), background, container444.Row(plane, y), width);
  }
}

// One target camera of the side: the depth map is warped there (warp), the
// test marks what the centre camera cannot see (test), and the marks are
// carried into the side view (transport, 0 at S itself).
struct CResidualsSideEngine::TargetStep {
  int role;
  int warp;  // a Warper
  int test;
  int transport;  // a Warper, or kNoWarper
  bool towardsSide;  // warp direction: towards the side, else the opposite
};

CResidualsSideEngine::CResidualsSideEngine() = default;
CResidualsSideEngine::~CResidualsSideEngine() = default;

bool CResidualsSideEngine::InitSide(int width, int height, bool perFrameValueMode, double nearDepth,
                                    double farDepth, int side, int mode,
                                    const std::array<CameraRecord, kRoles>& cameras) {
  m_side = side;
  const ResidualMode* modeRow = FindResidualMode(mode);
  m_odd = modeRow != nullptr && modeRow->depthAtCentre;
  m_perFrameValueMode = perFrameValueMode;
  m_width = width;
  m_height = height;
  const int depthRole = m_odd ? kRoleC : kRoleV;
  for (const WarperRow& row : kWarperTable) {
    m_warpers[row.warper].reset();
    if (!(m_odd ? row.inOdd : row.inOther)) continue;
    const int from = row.from == kRoleDepth ? depthRole : row.from;
    m_sourceRole[row.warper] = from;
    m_targetRole[row.warper] = row.to;
    m_warpers[row.warper] = TryMake<CResidualsInterpolation>();
    if (!m_warpers[row.warper] ||
        !m_warpers[row.warper]->InitWarper(width, height, perFrameValueMode, nearDepth, farDepth, side, cameras[from],
                                           cameras[row.to])) {
      return false;
    }
    // The engine reads the warpers' hole masks, never their coverage.
    m_warpers[row.warper]->LeaveCoverage();
  }
  for (int role = 0; role < kRoles; ++role) {
    m_filledDepth[role].reset();
    m_holes[role].reset();
    if (role == kRoleC) continue;
    m_filledDepth[role] = MakePicture(height, width, kYuv400, PictureStart::Unset);
    m_holes[role] = MakePicture(height, width, kYuv400, PictureStart::Unset);
    if (!m_filledDepth[role] || !m_holes[role]) return false;
  }
  m_union = MakePicture(height, width, kYuv400, PictureStart::Unset);
  return m_union != nullptr;
}

void CResidualsSideEngine::AddPages(PageList& pages) {
  for (const WarperWritesRow& row : kWarperWritesTable) {
    CResidualsInterpolation* warper = m_warpers[row.warper].get();
    if (warper == nullptr) continue;
    const WarperWrites writes = m_odd ? row.odd : row.other;
    if (writes & kWritesDepth) pages.AddPicture(&warper->GetWarpedDepth(), true);
    if (writes & kWritesHoles) pages.AddPicture(&warper->GetHoleMask(), true);
  }
  // Every picture here is luma alone. The targets' filled depth and holes: S, A and B, and V in the ODD modes
  // (the others test at V on the median itself).
  for (int role : {kRoleS, kRoleA, kRoleB, kRoleV}) {
    if (role == kRoleV && !m_odd) continue;
    pages.AddPicture(m_filledDepth[role].get(), true);
    pages.AddPicture(m_holes[role].get(), true);
  }
  pages.AddPicture(m_union.get(), true);
}

void CResidualsSideEngine::SetInputs(const CIYuv* sideView, const uint8_t* const* medianRows, CIYuv* container,
                                     CIYuv* maskPicture) {
  m_medianRows = medianRows;
  m_sideView = sideView;
  m_container = container;
  m_maskPicture = maskPicture;
}

void CResidualsSideEngine::SetFrameValues(const std::array<CameraFrameValues, kRoles>& values) {
  m_values = values;
}

ScanDirection CResidualsSideEngine::xScanTowardsSide() const {
  return m_side == 1 ? ScanDirection::RightToLeft : ScanDirection::LeftToRight;
}

void CResidualsSideEngine::xRunTarget(const TargetStep& step) {
  const ScanDirection dirS = xScanTowardsSide();
  const ScanDirection opposite =
      dirS == ScanDirection::LeftToRight ? ScanDirection::RightToLeft : ScanDirection::LeftToRight;
  CResidualsInterpolation& warp = *m_warpers[step.warp];
  CIYuv& filled = *m_filledDepth[step.role];
  CIYuv& holes = *m_holes[step.role];
  const uint8_t* const* medianDepth = m_frameMedian;

  warp.xForwardWarpDepth(medianDepth, step.towardsSide ? dirS : opposite, false);
  median3x3OfLuma(warp.GetWarpedDepth(), filled);
  median3x3OfLuma(warp.GetHoleMask(), holes);
  CameraPairWarper::xFillDepthHoles(filled, holes);

  CResidualsInterpolation& test = *m_warpers[step.test];
  test.SetDepthRows(filled.Rows(0));
  test.xMarkUnpredictable();
  if (step.transport != kNoWarper) {
    // The transport reads the test's marks where they stand.
    m_warpers[step.transport]->xTransportMarks(filled.Rows(0), test.GetHoleMask().Rows(0), dirS);
  }
}

void CResidualsSideEngine::xUpdateWarpers() {
  // Each warper refits its own homographies; they share nothing.
  tbb::parallel_for(1, kWarpers + 1, [&](int number) {
    CResidualsInterpolation* warper = m_warpers[number].get();
    if (warper == nullptr) return;
    const CameraFrameValues& source = m_values[m_sourceRole[number]];
    const CameraFrameValues& target = m_values[m_targetRole[number]];
    warper->xUpdateCameras(source.nearDepth, source.farDepth, source.translationX, target.translationX);
  });
}

bool CResidualsSideEngine::DoOneFrame(FillColour fill, std::string& console) {
  const ScanDirection dirS = xScanTowardsSide();
  if (m_perFrameValueMode) {
    xUpdateWarpers();
    console += " V ";
  }

  const uint8_t* const* medianDepth = m_medianRows;
  m_frameMedian = medianDepth;

  // The target at V outside the ODD modes: the depth map already belongs to V,
  // so it is tested there as it stands, without warping or a copy, and
  // warper kDepthToS carries the marks to S.
  auto testAtV = [&] {
    CResidualsInterpolation& atV = *m_warpers[kCentreToV];
    atV.SetDepthRows(medianDepth);
    atV.xMarkUnpredictable();
    m_warpers[kDepthToS]->xTransportMarks(medianDepth, atV.GetHoleMask().Rows(0), dirS);
  };
  // The targets use disjoint warpers and pictures, except that outside the
  // ODD modes kDepthToS first warps to S and then carries V's marks: those
  // two run one after the other. In the ODD modes B is reached in the
  // direction of the side, else in the opposite one.
  tbb::parallel_invoke(
      [&] {
        xRunTarget({kRoleS, m_odd ? kCentreToS : kDepthToS, kTestAtS, kNoWarper, true});
        if (!m_odd) testAtV();
      },
      [&] { xRunTarget({kRoleA, kDepthToA, kTestAtA, kMaskAToS, true}); },
      [&] { xRunTarget({kRoleB, kDepthToB, kTestAtB, kMaskBToS, m_odd}); },
      [&] {
        if (m_odd) xRunTarget({kRoleV, kCentreToV, kTestAtV, kMaskVToS, true});
      });
  console += "++++";  // one mark per target
  const CIYuv& maskFromV = m_odd ? m_warpers[kMaskVToS]->GetWarpedDepth() : m_warpers[kDepthToS]->GetWarpedDepth();

  UniteAndDilateMasks(m_warpers[kTestAtS]->GetHoleMask(), m_warpers[kMaskAToS]->GetWarpedDepth(),
                      m_warpers[kMaskBToS]->GetWarpedDepth(), maskFromV, *m_union, *m_maskPicture, m_maskDilation);

  // The side view is cut out as it stands (the container may be the side view
  // itself: each sample is read before it is written); a copy of it in
  // warper kTestAtB's colour picture would hold the same samples.
  CutOutResidual(*m_sideView, *m_maskPicture, fill, *m_container);
  return true;
}

}  // namespace view_synthesis::residualpack

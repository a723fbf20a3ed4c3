#include "residualpack/CSubSepMix.h"
#include "common/CIYuvImage.h"
#include "common/Check.h"
#include "common/dsp/Dsp.h"

#include <atomic>
#include <cstring>
#include <new>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <tbb/parallel_for.h>
#include <tbb/parallel_invoke.h>

namespace view_synthesis::residualpack {

namespace {

// The working copies are smoothed on luma only.
constexpr bool kLumaOnly = false;
// The reference-view upsampler of the working copies: the plane copy.

// Cameras of each side in role order S, C, V, A, B (settings slots).
constexpr std::array<int, kRoles> kLeftRoles = {kCamera1, kCamera2, kVirtual1, kAdd1, kAdd2};
constexpr std::array<int, kRoles> kRightRoles = {kCamera3, kCamera2, kVirtual2, kAdd4, kAdd3};

std::array<CameraRecord, kRoles> camerasOfSide(const std::array<CameraRecord, kCameraSlots>& cameras,
                                               const std::array<int, kRoles>& roles) {
  std::array<CameraRecord, kRoles> side{};
  for (int role = 0; role < kRoles; ++role) side[role] = cameras[roles[role]];
  return side;
}

std::array<CameraFrameValues, kRoles> valuesOfSide(const std::array<CameraFrameValues, kCameraSlots>& bySlot,
                                                   const std::array<int, kRoles>& roles) {
  std::array<CameraFrameValues, kRoles> side{};
  for (int role = 0; role < kRoles; ++role) side[role] = bySlot[roles[role]];
  return side;
}

// Copies reduced rows of a residual (three planes) and its mask into the
// stack: stack row first + j takes view row j x rowStep, every second column.
void placeReduced(const CIYuv& residual, const CIYuv& mask, int first, int rows, int rowStep, CIYuv& stack,
                  CIYuv& guide) {
  const int columns = stack.GetWidth();
  for (int j = 0; j < rows; ++j) {
    const int sourceRow = j * rowStep;
    for (int plane = 0; plane < 3; ++plane) {
      const uint8_t* in = residual.Row(plane, sourceRow);
      uint8_t* out = stack.Row(plane, first + j);
      for (int k = 0; k < columns; ++k) out[k] = in[2 * k];
    }
    const uint8_t* in = mask.Row(0, sourceRow);
    uint8_t* out = guide.Row(0, first + j);
    for (int k = 0; k < columns; ++k) out[k] = in[2 * k];
  }
}

}  // namespace

CSubSepMix::CSubSepMix() = default;
CSubSepMix::~CSubSepMix() = default;

bool CSubSepMix::Init(int mode, int views, bool perFrameValueMode, int width, int height, const double nearDepth[3],
                      const double farDepth[3], const std::array<CameraRecord, kCameraSlots>& cameras) {
  m_mode = FindResidualMode(mode);
  if (m_mode == nullptr || width <= 0 || height <= 0) return false;
  m_views = views;
  m_perFrameValueMode = perFrameValueMode;
  m_width = width;
  m_height = height;
  m_geometry = GeometryOf(*m_mode, width, height);
  if (!xAllocate()) return false;

  struct SideSetup {
    int camera;  // index into nearDepth / farDepth
    const std::array<int, kRoles>* roles;
  };
  const SideSetup setups[2] = {{0, &kLeftRoles}, {2, &kRightRoles}};
  // The sides share nothing: they are set up side by side.
  std::atomic<bool> built{true};
  tbb::parallel_for(0, m_views - 1, [&](int side) {
    m_sides[side] = TryMake<CResidualsSideEngine>();
    const SideSetup& setup = setups[side];
    if (!m_sides[side] ||
        !m_sides[side]->InitSide(width, height, perFrameValueMode, nearDepth[setup.camera], farDepth[setup.camera],
                                 side + 1, mode, camerasOfSide(cameras, *setup.roles))) {
      built = false;
    }
  });
  return built;
}

bool CSubSepMix::xAllocate() {
  const int W = m_width;
  const int H = m_height;
  // The frame pictures are filled whole by the reads before anything reads them.
  for (int view = 0; view < m_views; ++view) {
    m_viewReaders[view] = MakePicture(H, W, kYuv420, PictureStart::Unset);
    m_conversions[view] = MakePicture(H, W, kYuv444, PictureStart::Unset);
    m_workingCopies[view] = MakePicture(H, W, kYuv444, PictureStart::Unset);
    if (!m_viewReaders[view] || !m_conversions[view] || !m_workingCopies[view]) return false;
  }
  for (int side = 0; side < m_views - 1; ++side) {
    m_masks[side] = MakePicture(H, W, kYuv400, PictureStart::Unset);
    if (!m_masks[side]) return false;
  }

  const PackedGeometry& g = m_geometry;
  m_depthBind = MakePicture(g.depthBindHeight, g.depthBindWidth, kYuv420, PictureStart::Unset);
  if (!m_depthBind) return false;
  // One map fills the whole frame; two maps are its upper and lower band.
  const DepthBindLayout layout{m_mode->restore != DepthRestore::FullSize,
                               m_mode->depthMaps == 1 ? std::array<int, 2>{kAllRowsBand, kNoBand}
                                                      : std::array<int, 2>{kUpperBand, kLowerBand},
                               m_mode->restore == DepthRestore::QuarterBands};
  if (!m_depthRestore.Init(layout, g.depthBindHeight, g.depthBindWidth, H, W)) return false;
  for (int map = 0; map < m_mode->depthMaps; ++map) {
    m_depthMedians[map] = MakePicture(H, W, kYuv400, PictureStart::Unset);
    if (!m_depthMedians[map]) return false;
  }

  m_stack = MakePicture(g.stackRows, W / 2, kYuv444, PictureStart::Unset);
  m_guide = MakePicture(g.stackRows, W / 2, kYuv400, PictureStart::Unset);
  m_output = MakePicture(g.frameHeight, g.frameWidth, kYuv420, PictureStart::Unset);
  // Every frame fills the whole image before it is read: no initial values.
  m_frameBytes.reset(new (std::nothrow) uint8_t[static_cast<size_t>(g.frameHeight) * g.frameWidth * 3]);
  if (!m_frameBytes) return false;
  return m_stack && m_guide && m_output;
}

void CSubSepMix::AddWorkPages(PageList& pages) {
  if (m_mode == nullptr) return;
  for (int view = 0; view < m_views; ++view) pages.AddPicture(m_viewReaders[view].get());
  // The side views: their 4:4:4 conversions and working copies.
  for (int view : {0, 2}) {
    if (view >= m_views) continue;
    pages.AddPicture(m_conversions[view].get());
    pages.AddPicture(m_workingCopies[view].get());
  }
  for (int side = 0; side < m_views - 1; ++side) {
    pages.AddPicture(m_masks[side].get(), true);
    m_sides[side]->AddPages(pages);
  }
  pages.AddPicture(m_depthBind.get());
  m_depthRestore.AddPages(pages);
  for (int map = 0; map < m_mode->depthMaps; ++map) pages.AddPicture(m_depthMedians[map].get(), true);
  pages.AddPicture(m_stack.get());
  pages.AddPicture(m_guide.get(), true);
  pages.Add(m_frameBytes.get(), size_t(m_geometry.frameHeight) * size_t(m_geometry.frameWidth) * 3);
  pages.AddPicture(m_output.get());
}

void CSubSepMix::RestoreDepth() { m_depthRestore.Restore(*m_depthBind); }

FrameResult CSubSepMix::ReadFrame(const FrameInputs& inputs, uint32_t viewFrame, uint32_t depthFrame,
                                  const CSubSepMix* previousFrame, std::string& console) {
  // A frame is made only from complete pictures: a short read ends the data.
  for (int view = 0; view < m_views; ++view) {
    if (!m_viewReaders[view]->ReadOneFrame(inputs.views[view], viewFrame)) return FrameResult::EndOfData;
  }
  if (!m_depthBind->ReadOneFrame(inputs.depthBind, depthFrame)) return FrameResult::EndOfData;

  m_values = {};
  if (m_perFrameValueMode) {
    const NumberRead read = inputs.valueFiles->ReadNextValues("QRJ: ERR: ", m_values.data(), console);
    if (read == NumberRead::EndOfFile) return FrameResult::EndOfData;
    if (read != NumberRead::Number) return FrameResult::BadFrameValue;
  }

  // The fill colour is the centre view's mean on the frames it is due; the
  // frames in between keep the last one. A frame before this one that ended
  // before this point ended the run, so the previous frame holds the colour.
  if (FillColourDueOn(viewFrame, previousFrame == nullptr)) {
    m_conversions[1]->ConvertTo444(*m_viewReaders[1]);
    m_fill = MeanColour(*m_conversions[1]);
  } else {
    m_fill = previousFrame->m_fill;
  }
  return FrameResult::Processed;
}

void CSubSepMix::SetMaskDilation(int reach) {
  for (const std::unique_ptr<CResidualsSideEngine>& side : m_sides)
    if (side) side->SetMaskDilation(reach);
}

void CSubSepMix::ProcessFrame(std::string& console) {
  // The side views in 4:4:4, read where they stand: the residuals are cut
  // out of them into the working pictures. The centre view's only reader is
  // the fill colour.
  tbb::parallel_invoke(
      [&] {
        tbb::parallel_for(0, m_views - 1, [&](int side) {
          const int view = side == 0 ? 0 : 2;
          m_conversions[view]->ConvertTo444(*m_viewReaders[view]);
        });
      },
      [&] {
        RestoreDepth();
        // Both sides of the ODD modes warp the one depth map: its median is made once.
        tbb::parallel_for(0, m_mode->depthMaps, [&](int map) {
          const CIYuv& depth = *m_depthRestore.Map(map);
          dsp::Median5x5(depth.Rows(0), m_depthMedians[map]->Rows(0), depth.GetWidth(), depth.GetHeight());
        });
      });

  const std::array<int, kRoles>* roles[2] = {&kLeftRoles, &kRightRoles};
  std::array<std::string, 2> marks;
  tbb::parallel_for(0, m_views - 1, [&](int side) {
    CResidualsSideEngine& engine = *m_sides[side];
    engine.SetFrameValues(valuesOfSide(m_values, *roles[side]));
    const int map = m_mode->depthMaps == 2 ? side : 0;
    const int view = side == 0 ? 0 : 2;
    engine.SetInputs(m_conversions[view].get(), m_depthMedians[map]->Rows(0), m_workingCopies[view].get(),
                     m_masks[side].get());
    engine.DoOneFrame(m_fill, marks[side]);
    m_conversions[view]->SmoothVertical121(*m_workingCopies[view], kLumaOnly);
    m_workingCopies[view]->SmoothHorizontal121(*m_conversions[view], kLumaOnly);
  });
  for (const std::string& mark : marks) console += mark;
}

void CSubSepMix::xBuildStack() {
  const PackedGeometry& g = m_geometry;
  placeReduced(*m_workingCopies[0], *m_masks[0], 0, g.leftRows, g.sourceRowStep, *m_stack, *m_guide);
  if (m_views == 3) {
    placeReduced(*m_workingCopies[2], *m_masks[1], g.rightStart, g.rightRows, g.sourceRowStep, *m_stack,
                 *m_guide);
  }
  // Rows without data are 0 in every plane and unmarked in the guide, so the
  // edge smoothing sees the same neighbours below the data on every frame.
  const int columns = m_stack->GetWidth();
  for (int row = g.dataRows; row < g.stackRows; ++row) {
    for (int plane = 0; plane < 3; ++plane) std::memset(m_stack->Row(plane, row), 0, columns);
    std::memset(m_guide->Row(0, row), 0, columns);
  }
}


void CSubSepMix::PackFrame() {
  const PackedGeometry& g = m_geometry;
  xBuildStack();
  m_stack->SmoothAtDepthEdges(*m_guide);

  // Frame image: the data rows of the stack at the top left; the _L modes
  // carry the truncated fill colour everywhere else, the others 0.
  cv::Mat frame(g.frameHeight, g.frameWidth, CV_8UC3, m_frameBytes.get());
  frame.setTo(cv::Scalar(0, 0, 0));
  if (m_mode->fullSizeFrame) {
    frame.setTo(cv::Scalar(TruncateFillComponent(m_fill.mean[0]), TruncateFillComponent(m_fill.mean[1]),
                           TruncateFillComponent(m_fill.mean[2])));
  }
  const int columns = m_stack->GetWidth();
  for (int row = 0; row < g.dataRows; ++row) {
    uint8_t* out = frame.ptr<uint8_t>(row);
    const uint8_t* y = m_stack->Row(0, row);
    const uint8_t* u = m_stack->Row(1, row);
    const uint8_t* v = m_stack->Row(2, row);
    for (int k = 0; k < columns; ++k) {
      out[3 * k] = y[k];
      out[3 * k + 1] = u[k];
      out[3 * k + 2] = v[k];
    }
  }
  m_output->SetFromImage(frame);
}

}  // namespace view_synthesis::residualpack

#pragma once

#include <array>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "common/CIYuv.h"
#include "common/CameraRecord.h"
#include "common/DepthBindRestore.h"
#include "common/PageMapping.h"
#include "residualpack/CParameterEncResiduals.h"
#include "residualpack/CResidualsSideEngine.h"
#include "common/PerFrameValues.h"
#include "residualpack/ResidualModes.h"

namespace view_synthesis::residualpack {

// The open files one frame is read from.
struct FrameInputs {
  std::array<FILE*, 3> views{};  // View1, View2, View3 (null in the two-view modes)
  FILE* depthBind = nullptr;
  PerFrameValueFiles* valueFiles = nullptr;  // per-frame value mode only
};

enum class FrameResult {
  Processed,
  EndOfData,       // a view or DepthBind frame is missing, or a value file has no further number
  BadFrameValue,   // a value file holds something that is no finite number (message printed)
};

// The processing object of residualpack: owns every picture of the run,
// restores the full-size depth maps from DepthBind, runs one side engine per
// side, smooths the residuals and packs them into ResidualsBind frames.
class CSubSepMix {
 public:
  CSubSepMix();
  ~CSubSepMix();
  CSubSepMix(const CSubSepMix&) = delete;
  CSubSepMix& operator=(const CSubSepMix&) = delete;

  // near/far: cameras 1, 2, 3 (camera 3 zero in the two-view modes); cameras
  // in the slot order of the settings. False when the mode code is unknown or
  // a picture or engine cannot be built.
  bool Init(int mode, int views, bool perFrameValueMode, int width, int height, const double nearDepth[3],
            const double farDepth[3], const std::array<CameraRecord, kCameraSlots>& cameras);
  // The reach of the side engines' mask dilation (MaskDilation), after Init.
  void SetMaskDilation(int reach);

  // Reads view frame viewFrame and DepthBind frame depthFrame (and, per-frame
  // value mode, the next values). The frame's fill colour is the centre
  // view's mean when it is due on this frame (always on the first frame of
  // the run, which has no previous frame), else the previous frame's (whose
  // processing object may be this one). Messages go to console.
  FrameResult ReadFrame(const FrameInputs& inputs, uint32_t viewFrame, uint32_t depthFrame,
                        const CSubSepMix* previousFrame, std::string& console);
  // Restores the depth and extracts the residuals of the frame read (the two
  // sides in parallel); their marks are appended to console, left side first.
  void ProcessFrame(std::string& console);
  // Packs the residuals of the last processed frame into the frame picture
  // (any thread), the ResidualsBind frame as it is written.
  void PackFrame();
  const CIYuv& GetPacked() const { return *m_output; }
  // The pictures every frame writes (for PageList::MapAll), after Init; the
  // centre view in 4:4:4, written on the frames of a new fill colour only,
  // is left out.
  void AddWorkPages(PageList& pages);

  // Restores depth map 1 (and 2) from the DepthBind frame in the reader.
  void RestoreDepth();

 private:
  bool xAllocate();
  void xBuildStack();

  const ResidualMode* m_mode = nullptr;
  int m_views = 0;
  bool m_perFrameValueMode = false;
  int m_width = 0;
  int m_height = 0;
  PackedGeometry m_geometry{};

  std::array<std::unique_ptr<CIYuv>, 3> m_viewReaders;   // 4:2:0 views
  std::array<std::unique_ptr<CIYuv>, 3> m_conversions;   // 4:4:4 views (the centre's for the fill colour); scratch of the smoothing
  std::array<std::unique_ptr<CIYuv>, 3> m_workingCopies; // 4:4:4; 1 and 3 receive the residuals cut out of the views
  std::array<std::unique_ptr<CIYuv>, 2> m_masks;         // final masks, luma

  std::unique_ptr<CIYuv> m_depthBind;       // 4:2:0 DepthBind frame
  DepthBindRestore m_depthRestore;          // the full-size depth maps, luma
  std::array<std::unique_ptr<CIYuv>, 2> m_depthMedians; // their 5 x 5 medians, shared by the sides

  std::unique_ptr<CIYuv> m_stack;   // 4:4:4 stacked residuals P
  std::unique_ptr<CIYuv> m_guide;   // stacked masks G, luma
  std::unique_ptr<uint8_t[]> m_frameBytes;  // 3-channel frame image before the 4:2:0 conversion
  std::unique_ptr<CIYuv> m_output;    // 4:2:0 ResidualsBind frame

  std::array<std::unique_ptr<CResidualsSideEngine>, 2> m_sides;
  std::array<CameraFrameValues, kCameraSlots> m_values{};  // the frame's per-frame values (read stage)
  FillColour m_fill;           // the frame's fill colour (read stage), the one place it is held
};

}  // namespace view_synthesis::residualpack

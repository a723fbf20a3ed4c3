#pragma once

#include <array>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>

#include "common/CIYuv.h"
#include "common/CameraRecord.h"
#include "common/DepthBindRestore.h"
#include "common/PageMapping.h"
#include "viewsynth/CViewInterpolation.h"
#include "viewsynth/NftRecord.h"
#include "viewsynth/ViewModes.h"
#include "viewsynth/enhanced/SynthesisMethod.h"

namespace view_synthesis::viewsynth {

namespace enhanced {
class EnhancedFrame;
}

// What a frame's read or synthesis achieved.
enum class FrameStatus {
  Done,       // the targets of the frame are synthesized
  EndOfData,  // an input frame could not be read whole, or the NFT record is incomplete
  Failed,     // processing raised an error
  BadNftValue,  // the NFT record holds a token that is no number (GetRefusedToken)
};

// The processing object of viewsynth: every picture of the run and the
// synthesizers of the targets. Per frame it reads the centre view, the
// ResidualsBind and the DepthBind frame, restores the packed residuals and
// depth maps to full size as the mode's table row says and synthesizes every
// target into its output picture.
class CSubSep {
 public:
  // The run's values: mode code (a row of the mode table), per-frame value
  // mode, source size W x H (even), ranges of cameras 1-3 and the 13 camera
  // records in slot order.
  struct Setup {
    int modeCode = 0;
    bool perFrameValueMode = false;
    int width = 0;
    int height = 0;
    std::array<double, 3> nearDepth{};
    std::array<double, 3> farDepth{};
    std::array<CameraRecord, kCameraSlots> cameras{};
    SynthesisMethod synthesis = SynthesisMethod::Reference;  // Enhanced: enhanced::EnhancedFrame makes the targets
  };

  CSubSep();
  ~CSubSep();
  CSubSep(const CSubSep&) = delete;
  CSubSep& operator=(const CSubSep&) = delete;

  // Builds the pictures of the mode and the synthesizers; false (with
  // everything released) when a picture or a synthesizer cannot be made.
  bool Init(const Setup& setup);
  // Reads frame `frame` of the three inputs and, when a file is given, the
  // next NFT record. Done, or EndOfData when something could not be read whole.
  FrameStatus ReadFrame(FILE* viewFile, FILE* residualFile, FILE* depthFile, uint32_t frame, FILE* nftFile);
  // Unpacks the frame read and synthesizes every target, the targets in
  // parallel. In per-frame value mode " V " per target is appended to console.
  // made(slot), when given, runs as soon as a slot's output is synthesized
  // (from the thread that made it).
  FrameStatus SynthesizeFrame(std::string& console, const std::function<void(int slot)>& made = nullptr);
  // The NFT token refused by the last ReadFrame that returned BadNftValue.
  const std::string& GetRefusedToken() const { return m_refusedToken; }
  // Every picture and work image a frame writes, for the pipeline to map
  // their pages before the first frame (PageList::MapAll); the packed
  // textures are allocated here for that.
  void AddWorkPages(PageList& pages);
  // Deletes everything Init made.
  void Release();

  const ViewMode* GetMode() const { return m_mode; }
  int GetSlotCount() const { return m_mode ? SlotCount(*m_mode) : 0; }
  // Pictures of the last frame (for inspection).
  const CIYuv& GetReferenceTexture() const { return *m_referenceTexture; }
  const CIYuv& GetResidual(int side) const { return *m_residual[size_t(side)]; }
  const CIYuv& GetDepthMap(int side) const;  // the map a side's targets use
  const CIYuv& GetOutput(int slot) const { return *m_outputs[size_t(slot)]; }

 private:
  bool xCreatePictures();
  bool createSynthesizers();
  bool createEnhanced();  // m_enhanced in place of the synthesizers
  void xUnpackResiduals();
  bool xUnpackDepth();
  int xMapOfSide(int side) const;  // 0 or side: the restored map a side uses
  // The targets by m_enhanced, then made(slot) for each.
  void xSynthesizeEnhanced(std::string& console, const std::function<void(int slot)>& made);

  const ViewMode* m_mode = nullptr;
  Setup m_setup;

  std::unique_ptr<CIYuv> m_viewFrame, m_referenceTexture;
  std::unique_ptr<CIYuv> m_residualFrame, m_residualReduced;
  // The sides are restored side by side, each in band and row pictures of its own.
  std::array<std::unique_ptr<CIYuv>, 2> m_residualBand, m_residualRows;
  std::array<std::unique_ptr<CIYuv>, 2> m_residual;
  std::unique_ptr<CIYuv> m_depthFrame;
  DepthBindRestore m_depthRestore;  // the full-size depth maps
  std::array<std::unique_ptr<CIYuv>, kTargetSlots> m_outputs;
  std::array<std::unique_ptr<CViewInterpolation>, kTargetSlots> m_synthesizers;
  std::string m_refusedToken;
  std::array<SynthesisWorkspace, kTargetSlots> m_workspaces;  // scratch of each synthesizer
  PackedTexture m_packedTexture;  // the reference texture packed for the fetch, shared by the targets
  bool m_packed = false;          // m_packedTexture holds this frame's texture
  std::array<PackedTexture, 2> m_packedResidual;  // each side's residual packed for the masked fetch
  std::array<bool, 2> m_residualPacked{};         // m_packedResidual holds this frame's residual
  std::array<cv::Mat, 2> m_smoothedDepth;  // 5 x 5 median of each side's depth map, shared by its targets
  NftRecord m_record{};                    // the frame's NFT record (zero without an NFT file)
  std::unique_ptr<enhanced::EnhancedFrame> m_enhanced;  // the targets' synthesis when it is ENHANCED
};

}  // namespace view_synthesis::viewsynth

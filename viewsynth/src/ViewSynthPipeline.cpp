#include "viewsynth/ViewSynthPipeline.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <string>
#include <vector>

#include "common/FileHandle.h"
#include "common/FrameOutputs.h"
#include "common/NumberToken.h"
#include "viewsynth/CSubSep.h"
#include "viewsynth/ViewSynthErrors.h"

namespace view_synthesis::viewsynth {

namespace {

using view_subsep_options::NoInfile;
using view_subsep_options::NoOutfile;

// The files and processing objects of one run.
class ViewSynthPipeline : public FramePipeline {
 public:
  explicit ViewSynthPipeline(const CParameterEncResiduals& settings) : m_settings(settings) {}
  ~ViewSynthPipeline() override { closeAll(); }

  // The Synthesis key: 1, or kModeUnknown after its message for a value
  // other than REFERENCE and ENHANCED.
  int CheckOwnSettings() override {
    if (ParseSynthesisMethod(m_settings.GetSynthesis(), &m_method)) return kGoOn;
    std::printf("QRJ: ERR: Config parameter: Synthesis: ->%s<- Unknown (REFERENCE or ENHANCED).\n\n",
                m_settings.GetSynthesis().c_str());
    return kModeUnknown;
  }

  // ENHANCED holds more per frame in flight (its work planes and the
  // target depth seen from the centre camera): 188 bytes a source pixel, 150
  // measured (QUARTER_STACK, 1024 x 768 and 3840 x 2160, one against three
  // frames in flight) with a quarter to spare. At 3840 x 2160 that leaves two
  // frames in flight within kFramesInFlightBudget (three took 3.5 GB).
  int64_t BytesPerPixelPerContext(int64_t programEstimate) const override {
    return m_method == SynthesisMethod::Enhanced ? kEnhancedBytesPerPixel : programEstimate;
  }

  std::vector<RunFile> RunFiles(const RunValues& values) const override {
    const int width = int(values.width), height = int(values.height);
    RunFile depthBind{"DepthBind", m_settings.GetDepthBind(), 0};
    RunFile residualsBind{"ResidualsBind", m_settings.GetResidualsBind(), 0};
    depthBind.firstFrame = residualsBind.firstFrame = values.firstFrame;
    for (const ViewMode& mode : ViewModeTable()) {
      const int64_t depthBytes =
          FrameBytes420(ExtentOf(mode.depthFrameCols, width), ExtentOf(mode.depthFrameRows, height));
      const int64_t residualBytes =
          FrameBytes420(ExtentOf(mode.residualFrameCols, width), ExtentOf(mode.residualFrameRows, height));
      depthBind.modeFrameBytes.push_back({mode.name, depthBytes});
      residualsBind.modeFrameBytes.push_back({mode.name, residualBytes});
      if (mode.code != values.modeCode) continue;
      depthBind.inputFrameBytes = depthBytes;
      residualsBind.inputFrameBytes = residualBytes;
    }
    const int64_t frameBytes = FrameBytes420(width, height);
    std::vector<RunFile> files = {{"CameraParameterFile", m_settings.GetCameraParameterFile(), 0},
                                  {"View2", m_settings.GetView2(), 0, frameBytes, values.firstFrame},
                                  depthBind,
                                  residualsBind};
    if (values.perFrameValues) files.push_back({"NFTFile", m_settings.GetNFTFile(), 0});
    const int slots = values.views == 2 ? kSlotsPerSide : kTargetSlots;
    for (int slot = 0; slot < slots; ++slot)
      files.push_back({"Target" + std::to_string(TargetNumberOfSlot(slot)), m_settings.GetTarget(slot), frameBytes});
    return files;
  }

  // Opens View2, DepthBind, ResidualsBind, creates the outputs of the mode and,
  // in per-frame value mode, opens the NFT file: 1, or -60 after one message
  // (what was opened is closed again).
  int FileStep(RunValues& values) override {
    const char* failure = nullptr;
    try {
      failure = openFiles(values);
    } catch (...) {
      failure = "";  // any other failure has no line of its own
    }
    if (failure == nullptr) return kGoOn;
    std::fputs(failure, stdout);
    closeAll();
    values.filesReady = false;
    return kExitFiles;
  }

  int ProcessingInit(const RunValues& values) override {
    CSubSep::Setup setup;
    setup.modeCode = values.modeCode;
    setup.perFrameValueMode = values.perFrameValues;
    setup.width = int(values.width);
    setup.height = int(values.height);
    setup.nearDepth = {values.near1, values.near2, values.near3};
    setup.farDepth = {values.far1, values.far2, values.far3};
    setup.cameras = m_settings.GetCameras();
    setup.synthesis = m_method;
    const bool built = m_contexts.Build(values.contexts, [&](CSubSep& subSep) { return subSep.Init(setup); });
    if (!built) return kExitNoProcessing;
    // With several frames in flight the first frames would fault in their
    // pages one by one while they work; mapped side by side here they cost
    // less. One frame on one thread gains nothing from it.
    if (values.contexts > 1) {
      PageList pages;
      for (int context = 0; context < values.contexts; ++context) m_contexts[context].AddWorkPages(pages);
      pages.MapAll();
    }
    // The targets of the mode in slot order, every frame one 4:2:0 picture.
    m_slots = values.views == 2 ? kSlotsPerSide : kTargetSlots;
    std::vector<FILE*> targets;
    for (int slot = 0; slot < m_slots; ++slot) targets.push_back(m_targets[size_t(slot)].get());
    m_frames.Start(targets, std::vector<size_t>(size_t(m_slots), size_t(FrameBytes420(setup.width, setup.height))),
                   values.contexts);
    return kGoOn;
  }

  int ReadStep(const RunValues& values, int context, uint32_t frame, uint32_t runIndex, std::string& console) override {
    CSubSep& subSep = m_contexts[context];
    m_frames.BeginFrame(context, runIndex);
    const FrameStatus status = subSep.ReadFrame(m_view.get(), m_residual.get(), m_depth.get(), frame,
                                                values.perFrameValues ? m_nft.get() : nullptr);
    if (status == FrameStatus::EndOfData) return kFrameEndOfData;
    if (status == FrameStatus::BadNftValue) {
      console += "\n" + RefusedNumberText("QRJ: ERR: ", "NFT file", m_settings.GetNFTFile(),
                                          "record " + std::to_string(frame - values.firstFrame + 1),
                                          subSep.GetRefusedToken());
    }
    return status == FrameStatus::Done ? kFrameDone : kFrameProcessingFailed;
  }

  // Each target goes out as soon as it is made, where its file allows.
  int ProcessStep(int context, std::string& console) override {
    CSubSep& subSep = m_contexts[context];
    const FrameStatus status = subSep.SynthesizeFrame(
        console, [&](int slot) { m_frames.WriteAhead(context, size_t(slot), subSep.GetOutput(slot).GetBuffer()); });
    return status == FrameStatus::Done ? kFrameDone : kFrameProcessingFailed;
  }

  // The targets in slot order (1-4, then 6-9): a failed write ends the frame,
  // the later targets hold what they held before it.
  int WriteStep(int context, std::string&) override {
    std::vector<const void*> outputs;
    for (int slot = 0; slot < m_slots; ++slot) outputs.push_back(m_contexts[context].GetOutput(slot).GetBuffer());
    if (m_frames.Complete(context, outputs) == outputs.size()) return kFrameDone;
    std::fprintf(stderr, "EOF\n");
    return kFrameWriteFailed;
  }

  bool ReleaseStep() override {
    m_frames.CutToCompleted();
    m_contexts.Clear();
    return closeAll();
  }

 private:
  // Opens every file of the mode in order: nullptr, or the line that tells
  // which did not open.
  const char* openFiles(const RunValues& values) {
    try {
      m_view = OpenInput(m_settings.GetView2());
      m_depth = OpenInput(m_settings.GetDepthBind());
      m_residual = OpenInput(m_settings.GetResidualsBind());
      if (!m_view || !m_depth || !m_residual) throw NoInfile();
      createTargets(0, kSlotsPerSide);
      if (values.perFrameValues) {
        m_nft = OpenInput(m_settings.GetNFTFile());
        if (!RewindFile(m_nft.get())) throw NoInfile();
      }
    } catch (const NoInfile&) {
      return "QRJ: ERR:: Not specify files, or File path/IO error.\n";
    } catch (const NoOutfile&) {
      return "QRJ: ERR:: Not specify output file, or File path/IO error.\n";
    }
    if (values.views == 2) return nullptr;
    try {
      createTargets(kSlotsPerSide, kTargetSlots);
    } catch (const NoOutfile&) {
      return "QRJ: ERR: QUARTER_STACK or HALF_QUARTER_STACK: Not specify output files, or File path/IO error.\n";
    }
    return nullptr;
  }

  void createTargets(int firstSlot, int endSlot) {
    for (int slot = firstSlot; slot < endSlot; ++slot) {
      m_targets[size_t(slot)] = CreateOutput(m_settings.GetTarget(slot));
      if (!m_targets[size_t(slot)]) throw NoOutfile();
    }
  }

  bool closeAll() {
    bool ok = true;
    for (FileHandle* file : {&m_view, &m_depth, &m_residual, &m_nft}) ok = CloseFile(*file) && ok;
    for (FileHandle& file : m_targets) ok = CloseFile(file) && ok;
    return ok;
  }

  static constexpr int64_t kEnhancedBytesPerPixel = 188;

  const CParameterEncResiduals& m_settings;
  SynthesisMethod m_method = SynthesisMethod::Reference;
  FileHandle m_view, m_depth, m_residual, m_nft;
  std::array<FileHandle, kTargetSlots> m_targets;
  FrameContexts<CSubSep> m_contexts;
  int m_slots = 0;
  FrameOutputs m_frames;
};

}  // namespace

RunPlugin MakeViewSynthPlugin(CParameterEncResiduals& settings) {
  // Peak memory of one frame in flight: 154 bytes a source pixel, 123
  // measured at 1024 x 768 (the largest over the modes, one against three
  // frames in flight at 8 threads) with a quarter to spare. Eight targets per
  // frame keep a few threads busy each: a few frames in flight suffice.
  return MakeRunPlugin({"QRJ Decoder, Version 4.4 - MPEG 3DV, June 2014 Palvo.", "QRJ: ERR: ", ViewModeRows(),
                        &CheckSettingsRaising<view_subsep_options::NoEven, view_subsep_options::MixPosNeg>, 154,
                        [](int threads) { return std::min(threads, 2 + threads / 8); }, kDefaultConfigFile},
                       settings, std::make_shared<ViewSynthPipeline>(settings));
}

}  // namespace view_synthesis::viewsynth

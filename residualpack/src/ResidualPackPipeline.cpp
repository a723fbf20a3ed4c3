#include "residualpack/ResidualPackPipeline.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <string>
#include <vector>

#include "common/FileHandle.h"
#include "common/FrameOutputs.h"
#include "common/PageMapping.h"
#include "common/PerFrameValues.h"
#include "residualpack/CSubSepMix.h"
#include "residualpack/ResidualModes.h"
#include "residualpack/ResidualPackErrors.h"

namespace view_synthesis::residualpack {

namespace {

using residuals_subsep_options::NoInfile;
using residuals_subsep_options::NoOutfile;

// Turns a null handle into an exception, so that FileStep can answer several failed opens in one
// catch block.
FileHandle openOrThrowNoInfile(const std::string& path) {
  FileHandle file = OpenInput(path);
  if (!file) throw NoInfile();
  return file;
}

// The camera slots whose value files every mode uses, in reading order
// (cameras 1, 2, V1, A1, A2), and those the three-view modes add (3, V2, A3, A4).
const std::vector<std::vector<int>> kValueGroups = {{kCamera1, kCamera2, kVirtual1, kAdd1, kAdd2},
                                                    {kCamera3, kVirtual2, kAdd3, kAdd4}};
constexpr int kFirstValueGroup = 0;
constexpr int kSecondValueGroup = 1;

// The two phases of the file step and their lines: a file not given or not
// opened, and anything else.
struct OpenPhase {
  const char* missingLine;
  const char* otherLine;
};
constexpr OpenPhase kFirstPhase = {"QRJ: ERR: File Open: Not specify files, or File path/IO error.\n",
                                   "QRJ: ERR: File Close ERR.\n"};
constexpr OpenPhase kThreeViewPhase = {"QRJ: ERR: 3 view files: Not specify files, or File path/IO error.\n",
                                       "QRJ: ERR: 3 view files: File error.\n"};

// The files and processing objects of one run.
class ResidualPackPipeline : public FramePipeline {
 public:
  explicit ResidualPackPipeline(const CParameterEncResiduals& settings)
      : m_settings(settings), m_valueFiles(kValueGroups, [&settings](int slot, int kind) {
          return ValueFileName{ValueFileKey(slot, kind), settings.GetValueFile(ValueFileIndex(slot, kind))};
        }) {}
  ~ResidualPackPipeline() override { closeAll(); }

  // Offset table lookup: 1, or 100 after printing the unknown-offset message.
  int CheckOwnSettings() override {
    if (!ParseOffset(m_settings.GetOffset(), &m_offset)) {
      std::printf("QRJ: ERR: Config parameter: Offset: ->%s<- Unknown.\n\n", m_settings.GetOffset().c_str());
      return kModeUnknown;
    }
    if (!IsMaskDilation(m_settings.GetMaskDilation())) {
      std::printf("QRJ: ERR: Config parameter: MaskDilation: ->%d<- Unknown (0 to %d).\n\n",
                  m_settings.GetMaskDilation(), kMaxMaskDilation);
      return kModeUnknown;
    }
    return kGoOn;
  }

  std::vector<RunFile> RunFiles(const RunValues& values) const override {
    const bool threeView = values.views == 3;
    const int width = int(values.width), height = int(values.height);
    const int64_t viewBytes = FrameBytes420(width, height);
    std::vector<RunFile> files = {{"CameraParameterFile", m_settings.GetCameraParameterFile(), 0},
                                  {"View1", m_settings.GetView(1), 0, viewBytes, values.firstFrame},
                                  {"View2", m_settings.GetView(2), 0, viewBytes, values.firstFrame},
                                  depthBindFile(values)};
    if (threeView) files.push_back({"View3", m_settings.GetView(3), 0, viewBytes, values.firstFrame});
    if (values.perFrameValues) {
      for (int group = kFirstValueGroup; group <= (threeView ? kSecondValueGroup : kFirstValueGroup); ++group)
        for (const ValueFileName& name : m_valueFiles.Names(group)) files.push_back({name.key, name.path, 0});
    }
    int64_t frameBytes = 1;
    if (const ResidualMode* mode = FindResidualMode(values.modeCode)) {
      const PackedGeometry g = GeometryOf(*mode, width, height);
      frameBytes = FrameBytes420(g.frameWidth, g.frameHeight);
    }
    files.push_back({"ResidualsBind", m_settings.GetResidualsBind(), frameBytes});
    return files;
  }

  // Opens the inputs and creates ResidualsBind; per-frame value mode also
  // reads the first values into the run values. 1, or -60 after one message.
  int FileStep(RunValues& values) override {
    m_threeView = values.views == 3;
    m_perFrameValueMode = values.perFrameValues;
    const bool opened = openPhase(values, kFirstPhase, [&] {
      m_views[0] = openOrThrowNoInfile(m_settings.GetView(1));
      m_views[1] = openOrThrowNoInfile(m_settings.GetView(2));
      m_depthBind = openOrThrowNoInfile(m_settings.GetDepthBind());
      m_residualsBind = CreateOutput(m_settings.GetResidualsBind());
      if (!m_residualsBind) throw NoOutfile();
      if (m_perFrameValueMode && !m_valueFiles.Open(kFirstValueGroup)) throw NoInfile();
    }, [&] {
      m_views[0].reset();
      m_views[1].reset();
    });
    if (!opened || (m_threeView && !openPhase(values, kThreeViewPhase, [&] {
          m_views[2] = openOrThrowNoInfile(m_settings.GetView(3));
          if (m_perFrameValueMode && !m_valueFiles.Open(kSecondValueGroup)) throw NoInfile();
        }, [&] { m_views[2].reset(); })))
      return kExitFiles;
    if (m_perFrameValueMode && !m_valueFiles.ReadFirstRanges("QRJ: ERR: ", values)) return kExitFiles;
    return kGoOn;
  }

  int ProcessingInit(const RunValues& values) override {
    m_previousContext = -1;
    const double nearDepth[3] = {values.near1, values.near2, values.views == 3 ? values.near3 : 0.0};
    const double farDepth[3] = {values.far1, values.far2, values.views == 3 ? values.far3 : 0.0};
    std::array<CameraRecord, kCameraSlots> cameras{};
    for (int slot = 0; slot < kCameraSlots; ++slot) cameras[slot] = m_settings.GetCamera(slot);
    const bool built = m_mixes.Build(values.contexts, [&](CSubSepMix& mix) {
      if (!mix.Init(values.modeCode, values.views, values.perFrameValues, int(values.width), int(values.height),
                    nearDepth, farDepth, cameras))
        return false;
      mix.SetMaskDilation(m_settings.GetMaskDilation());
      return true;
    });
    if (!built) return kExitNoProcessing;
    // With several frames in flight the first frames would fault in their
    // pages one by one while they work; mapped side by side here they cost
    // less. One frame on one thread gains nothing from it.
    if (values.contexts > 1) {
      PageList pages;
      for (int context = 0; context < values.contexts; ++context) m_mixes[context].AddWorkPages(pages);
      pages.MapAll();
    }
    m_frames.Start({m_residualsBind.get()}, {size_t(m_mixes[0].GetPacked().GetFrameSize())}, values.contexts);
    return kGoOn;
  }

  int ReadStep(const RunValues&, int context, uint32_t frame, uint32_t runIndex, std::string& console) override {
    m_frames.BeginFrame(context, runIndex);
    FrameInputs inputs;
    for (size_t view = 0; view < m_views.size(); ++view) inputs.views[view] = m_views[view].get();
    inputs.depthBind = m_depthBind.get();
    inputs.valueFiles = &m_valueFiles;
    const uint32_t depthFrame = m_offset ? runIndex : frame;
    const CSubSepMix* previousFrame = m_previousContext < 0 ? nullptr : &m_mixes[m_previousContext];
    m_previousContext = context;
    switch (m_mixes[context].ReadFrame(inputs, frame, depthFrame, previousFrame, console)) {
      case FrameResult::Processed:
        return kFrameDone;
      case FrameResult::EndOfData:
        return kFrameEndOfData;
      case FrameResult::BadFrameValue:
        break;
    }
    return kFrameProcessingFailed;
  }

  int ProcessStep(int context, std::string& console) override {
    m_mixes[context].ProcessFrame(console);
    m_mixes[context].PackFrame();
    // The frame goes out now where the file allows.
    m_frames.WriteAhead(context, 0, m_mixes[context].GetPacked().GetBuffer());
    return kFrameDone;
  }

  int WriteStep(int context, std::string&) override {
    if (m_frames.Complete(context, {m_mixes[context].GetPacked().GetBuffer()}) == 1) return kFrameDone;
    std::fprintf(stderr, "EOF\n");
    return kFrameWriteFailed;
  }

  bool ReleaseStep() override {
    m_frames.CutToCompleted();
    return closeAll();
  }

 private:
  // DepthBind in every mode's frame size; with Offset its frames are numbered from 0.
  RunFile depthBindFile(const RunValues& values) const {
    RunFile depthBind{"DepthBind", m_settings.GetDepthBind(), 0};
    depthBind.firstFrame = m_offset ? 0 : values.firstFrame;
    for (const ResidualMode& mode : ResidualModeTable()) {
      const PackedGeometry g = GeometryOf(mode, int(values.width), int(values.height));
      const int64_t bytes = FrameBytes420(g.depthBindWidth, g.depthBindHeight);
      depthBind.modeFrameBytes.push_back({mode.name, bytes});
      if (mode.code == values.modeCode) depthBind.inputFrameBytes = bytes;
    }
    return depthBind;
  }

  // Runs one phase of the file step: false after the phase's line, with what
  // it opened closed again (a file that is missing) and the files not ready.
  template <class Open, class Close>
  bool openPhase(RunValues& values, const OpenPhase& phase, Open open, Close closeOpened) {
    try {
      open();
      return true;
    } catch (const NoInfile&) {
      std::fputs(phase.missingLine, stdout);
      closeOpened();
      m_valueFiles.Close();
    } catch (...) {
      std::fputs(phase.otherLine, stdout);
    }
    values.filesReady = false;
    return false;
  }

  bool closeAll() {
    bool clean = true;
    clean = CloseFile(m_views[0]) && clean;
    clean = CloseFile(m_depthBind) && clean;
    clean = CloseFile(m_residualsBind) && clean;
    clean = CloseFile(m_views[1]) && clean;
    clean = CloseFile(m_views[2]) && clean;
    clean = m_valueFiles.Close() && clean;
    return clean;
  }

  const CParameterEncResiduals& m_settings;
  bool m_offset = false;
  bool m_threeView = false;
  bool m_perFrameValueMode = false;
  std::array<FileHandle, 3> m_views;
  FileHandle m_depthBind;
  FileHandle m_residualsBind;
  PerFrameValueFiles m_valueFiles;
  FrameContexts<CSubSepMix> m_mixes;
  FrameOutputs m_frames;
  // The context of the frame read last, whose fill colour the next frame
  // keeps unless it is due anew; -1 before the first frame.
  int m_previousContext = -1;
};

}  // namespace

RunPlugin MakeResidualPackPlugin(CParameterEncResiduals& settings) {
  // Peak memory of one frame in flight: 126 bytes a source pixel, 101
  // measured at 1024 x 768 (the largest over the modes, one against three
  // frames in flight at 8 threads) with a quarter to spare. Two sides of four targets each: a few
  // frames in flight keep the threads busy.
  return MakeRunPlugin({"QRJ Encode, Version 4.4 for Residuals - MPEG 3DV, Feb 2014 Palvo.", "QRJ: ERR: ",
                        ResidualModeRows(),
                        &CheckSettingsRaising<residuals_subsep_options::NoEven, residuals_subsep_options::MixPosNeg>,
                        126, [](int threads) { return std::min(threads, 2 + threads / 4); }},
                       settings, std::make_shared<ResidualPackPipeline>(settings));
}

}  // namespace view_synthesis::residualpack

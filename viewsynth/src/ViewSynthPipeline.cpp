#include "viewsynth/ViewSynthPipeline.h"

#include <algorithm>
#include <string>

#include "common/NumberToken.h"
#include "viewsynth/ViewSynthErrors.h"

namespace view_synthesis::viewsynth {

namespace {

using view_subsep_options::NoInfile;
using view_subsep_options::NoOutfile;

}  // namespace

ViewSynthPipeline::ViewSynthPipeline(const CParameterEncResiduals& settings) : m_settings(settings) {}

ViewSynthPipeline::~ViewSynthPipeline() { xCloseAll(); }

bool ViewSynthPipeline::xCloseAll() {
  bool ok = true;
  for (FileHandle* file : {&m_view, &m_depth, &m_residual, &m_nft}) ok = CloseFile(*file) && ok;
  for (FileHandle& file : m_targets) ok = CloseFile(file) && ok;
  return ok;
}

int ViewSynthPipeline::FileStep(RunValues& values) {
  try {
    try {
      m_view = OpenInput(m_settings.GetView2());
      m_depth = OpenInput(m_settings.GetDepthBind());
      m_residual = OpenInput(m_settings.GetResidualsBind());
      if (!m_view || !m_depth || !m_residual) throw NoInfile();
      for (int slot = 0; slot < kSlotsPerSide; ++slot) {
        m_targets[size_t(slot)] = CreateOutput(m_settings.GetTarget(slot));
        if (!m_targets[size_t(slot)]) throw NoOutfile();
      }
      if (values.perFrameValues) {
        m_nft = OpenInput(m_settings.GetNFTFile());
        if (!RewindFile(m_nft.get())) throw NoInfile();
      }
    } catch (const NoInfile&) {
      std::printf("QRJ: ERR:: Not specify files, or File path/IO error.\n");
      throw;
    } catch (const NoOutfile&) {
      std::printf("QRJ: ERR:: Not specify output file, or File path/IO error.\n");
      throw;
    }
    if (values.views == 2) return kGoOn;
    try {
      for (int slot = kSlotsPerSide; slot < kTargetSlots; ++slot) {
        m_targets[size_t(slot)] = CreateOutput(m_settings.GetTarget(slot));
        if (!m_targets[size_t(slot)]) throw NoOutfile();
      }
    } catch (const NoOutfile&) {
      std::printf("QRJ: ERR: QUARTER_STACK or HALF_QUARTER_STACK: Not specify output files, or File path/IO error.\n");
      throw;
    }
    return kGoOn;
  } catch (...) {
    xCloseAll();
    values.filesReady = false;
    return kExitFiles;
  }
}

int ViewSynthPipeline::ProcessingInit(const RunValues& values) {
  CSubSep::Setup setup;
  setup.modeCode = values.modeCode;
  setup.perFrameValueMode = values.perFrameValues;
  setup.width = int(values.width);
  setup.height = int(values.height);
  setup.nearDepth = {values.near1, values.near2, values.near3};
  setup.farDepth = {values.far1, values.far2, values.far3};
  setup.cameras = m_settings.GetCameras();
  return m_contexts.Build(values.contexts, [&](CSubSep& subSep) { return subSep.Init(setup); }) ? kGoOn
                                                                                               : kExitNoProcessing;
}

int ViewSynthPipeline::ReadStep(const RunValues& values, int context, uint32_t frame, uint32_t,
                                std::string& console) {
  CSubSep& subSep = m_contexts[context];
  const FrameStatus status = subSep.ReadFrame(m_view.get(), m_residual.get(), m_depth.get(), frame,
                                              values.perFrameValues ? m_nft.get() : nullptr);
  if (status == FrameStatus::EndOfData) return kFrameEndOfData;
  if (status == FrameStatus::BadNftValue) {
    console += "\n" + RefusedNumberText("QRJ: ERR: ", "NFT file", m_settings.GetNFTFile(),
                                        "record " + std::to_string(frame - values.firstFrame + 1),
                                        subSep.GetRefusedToken());
    return kFrameProcessingFailed;
  }
  if (status == FrameStatus::Failed) return kFrameProcessingFailed;
  return kFrameDone;
}

int ViewSynthPipeline::ProcessStep(int context, std::string& console) {
  return m_contexts[context].SynthesizeFrame(console) == FrameStatus::Done ? kFrameDone : kFrameProcessingFailed;
}

int ViewSynthPipeline::WriteStep(int context, std::string&) {
  std::array<FILE*, kTargetSlots> targets{};
  for (size_t slot = 0; slot < targets.size(); ++slot) targets[slot] = m_targets[slot].get();
  return m_contexts[context].WriteTargets(targets) ? kFrameDone : kFrameWriteFailed;
}

bool ViewSynthPipeline::ReleaseStep() {
  m_contexts.Clear();
  return xCloseAll();
}

std::vector<RunFile> ViewSynthPipeline::RunFiles(const RunValues& values) const {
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
  std::vector<RunFile> files = {
      {"CameraParameterFile", m_settings.GetCameraParameterFile(), 0},
      {"View2", m_settings.GetView2(), 0, FrameBytes420(width, height), values.firstFrame},
      depthBind,
      residualsBind};
  if (values.perFrameValues) files.push_back({"NFTFile", m_settings.GetNFTFile(), 0});
  const int slots = values.views == 2 ? kSlotsPerSide : kTargetSlots;
  const int64_t frameBytes = FrameBytes420(int(values.width), int(values.height));
  for (int slot = 0; slot < slots; ++slot)
    files.push_back({"Target" + std::to_string(TargetNumberOfSlot(slot)), m_settings.GetTarget(slot), frameBytes});
  return files;
}

ProgramInfo ViewSynthProgram() {
  // Peak memory of one frame in flight: 292 bytes a source pixel, measured at
  // 1024 x 768 with a quarter to spare. Eight targets per frame keep a few
  // threads busy each: a few frames in flight suffice.
  return {"QRJ Decoder, Version 4.4 - MPEG 3DV, June 2014 Palvo.", "QRJ: ERR: ", ViewModeRows(),
          &CheckSettingsRaising<view_subsep_options::NoEven, view_subsep_options::MixPosNeg>, 292,
          [](int threads) { return std::min(threads, 2 + threads / 8); }, kDefaultConfigFile};
}

}  // namespace view_synthesis::viewsynth

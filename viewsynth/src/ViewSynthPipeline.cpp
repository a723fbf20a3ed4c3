#include "viewsynth/ViewSynthPipeline.h"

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

int ViewSynthPipeline::ProcessingInit(RunValues& values) {
  CSubSep::Setup setup;
  setup.modeCode = values.modeCode;
  setup.perFrameValueMode = values.perFrameValues;
  setup.width = int(values.width);
  setup.height = int(values.height);
  setup.nearDepth = {values.near1, values.near2, values.near3};
  setup.farDepth = {values.far1, values.far2, values.far3};
  setup.cameras = m_settings.GetCameras();
  return m_subSep.Init(setup) ? kGoOn : kExitNoProcessing;
}

int ViewSynthPipeline::FrameStep(RunValues& values, uint32_t frame) {
  const FrameStatus status = m_subSep.ProcessFrame(m_view.get(), m_residual.get(), m_depth.get(), frame,
                                                    values.perFrameValues ? m_nft.get() : nullptr);
  if (status == FrameStatus::EndOfData) return kFrameEndOfData;
  if (status == FrameStatus::BadNftValue) {
    std::printf("\n");
    PrintRefusedNumber("QRJ: ERR: ", "NFT file", m_settings.GetNFTFile(),
                       "record " + std::to_string(frame - values.firstFrame + 1), m_subSep.GetRefusedToken());
    return kFrameProcessingFailed;
  }
  if (status == FrameStatus::Failed) return kFrameProcessingFailed;
  std::printf(".");
  std::array<FILE*, kTargetSlots> targets{};
  for (size_t slot = 0; slot < targets.size(); ++slot) targets[slot] = m_targets[slot].get();
  if (!m_subSep.WriteTargets(targets)) return kFrameWriteFailed;
  std::printf(".");
  return kFrameDone;
}

bool ViewSynthPipeline::ReleaseStep(RunValues& values) {
  (void)values;
  m_subSep.Release();
  return xCloseAll();
}

std::vector<RunFile> ViewSynthPipeline::RunFiles(const RunValues& values) const {
  std::vector<RunFile> files = {{"CameraParameterFile", m_settings.GetCameraParameterFile(), 0},
                                {"View2", m_settings.GetView2(), 0},
                                {"DepthBind", m_settings.GetDepthBind(), 0},
                                {"ResidualsBind", m_settings.GetResidualsBind(), 0}};
  if (values.perFrameValues) files.push_back({"NFTFile", m_settings.GetNFTFile(), 0});
  const int slots = values.views == 2 ? kSlotsPerSide : kTargetSlots;
  const int64_t frameBytes = FrameBytes420(int(values.width), int(values.height));
  for (int slot = 0; slot < slots; ++slot)
    files.push_back({"Target" + std::to_string(TargetNumberOfSlot(slot)), m_settings.GetTarget(slot), frameBytes});
  return files;
}

RunPlugin MakeViewSynthPlugin(CParameterEncResiduals& settings, ViewSynthPipeline& pipeline) {
  RunPlugin plugin;
  plugin.banner = "QRJ Decoder, Version 4.4 - MPEG 3DV, June 2014 Palvo.";
  plugin.prefix = "QRJ: ERR: ";
  plugin.noProcessingLine = "QRJ: ERR: SUBMIX area can't initialize: .\n";
  plugin.endOfDataLine = "QRJ: Data files: EOF.\n";
  plugin.settingsCheck = &CheckSettingsRaising<view_subsep_options::NoEven, view_subsep_options::MixPosNeg>;
  plugin.modes = ViewModeRows();
  BindSteps(plugin, settings, pipeline);
  plugin.runFiles = [&pipeline](const RunValues& values) { return pipeline.RunFiles(values); };
  plugin.frameStep = [&pipeline](RunValues& values, uint32_t frame, uint32_t) {
    return pipeline.FrameStep(values, frame);
  };
  return plugin;
}

}  // namespace view_synthesis::viewsynth

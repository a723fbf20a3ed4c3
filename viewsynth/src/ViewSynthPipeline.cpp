#include "viewsynth/ViewSynthPipeline.h"

#include <sys/stat.h>

#include "viewsynth/ViewSynthErrors.h"

namespace view_synthesis::viewsynth {

namespace {

using view_subsep_options::NoInfile;
using view_subsep_options::NoOutfile;

// An input that opens but is a directory cannot be read as a sequence.
FILE* openInput(const std::string& name) {
  FILE* file = std::fopen(name.c_str(), "rb");
  if (!file) return nullptr;
  struct stat info;
  if (fstat(fileno(file), &info) != 0 || S_ISDIR(info.st_mode)) {
    std::fclose(file);
    return nullptr;
  }
  return file;
}

bool closeFile(FILE*& file) {
  if (!file) return true;
  const bool ok = std::fclose(file) == 0;
  file = nullptr;
  return ok;
}

}  // namespace

ViewSynthPipeline::ViewSynthPipeline(const CParameterEncResiduals& settings) : m_settings(settings) {}

ViewSynthPipeline::~ViewSynthPipeline() { xCloseAll(); }

bool ViewSynthPipeline::xCloseAll() {
  bool ok = true;
  for (FILE** file : {&m_view, &m_depth, &m_residual, &m_nft}) ok = closeFile(*file) && ok;
  for (FILE*& file : m_targets) ok = closeFile(file) && ok;
  return ok;
}

int ViewSynthPipeline::FileStep(RunValues& values) {
  try {
    try {
      m_view = openInput(m_settings.GetView2());
      m_depth = openInput(m_settings.GetDepthBind());
      m_residual = openInput(m_settings.GetResidualsBind());
      if (!m_view || !m_depth || !m_residual) throw NoInfile();
      for (int slot = 0; slot < kSlotsPerSide; ++slot) {
        m_targets[size_t(slot)] = std::fopen(m_settings.GetTarget(slot).c_str(), "wb");
        if (!m_targets[size_t(slot)]) throw NoOutfile();
      }
      if (values.perFrameValues) {
        m_nft = openInput(m_settings.GetNFTFile());
        if (!m_nft || std::fseek(m_nft, 0, SEEK_SET) != 0) throw NoInfile();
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
        m_targets[size_t(slot)] = std::fopen(m_settings.GetTarget(slot).c_str(), "wb");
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
  const FrameStatus status =
      m_subSep.ProcessFrame(m_view, m_residual, m_depth, frame, values.perFrameValues ? m_nft : nullptr);
  if (status == FrameStatus::EndOfData) return kFrameEndOfData;
  if (status == FrameStatus::Failed) return kFrameProcessingFailed;
  std::printf(".");
  if (!m_subSep.WriteTargets(m_targets)) return kFrameWriteFailed;
  std::printf(".");
  return kFrameDone;
}

bool ViewSynthPipeline::ReleaseStep(RunValues& values) {
  (void)values;
  m_subSep.Release();
  return xCloseAll();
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
  plugin.frameStep = [&pipeline](RunValues& values, uint32_t frame, uint32_t) {
    return pipeline.FrameStep(values, frame);
  };
  return plugin;
}

}  // namespace view_synthesis::viewsynth

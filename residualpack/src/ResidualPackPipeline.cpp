#include "residualpack/ResidualPackPipeline.h"

#include <new>

#include "residualpack/ResidualPackErrors.h"
#include "residualpack/ResidualModes.h"
#include "common/Check.h"

namespace view_synthesis::residualpack {

namespace {

using residuals_subsep_options::NoInfile;
using residuals_subsep_options::NoOutfile;

FILE* openOrThrowNoInfile(const std::string& path, const char* mode) {
  FILE* file = std::fopen(path.c_str(), mode);
  if (file == nullptr) throw NoInfile();
  return file;
}

template <size_t N>
void openValueGroup(const std::array<int, N>& group, ValueFiles& files, const CParameterEncResiduals& settings) {
  for (int slot : group) {
    for (int quantity = 0; quantity < kQuantities; ++quantity) {
      const int index = ValueFileIndex(slot, quantity);
      files.paths[index] = settings.GetValueFile(index);
      files.files[index] = openOrThrowNoInfile(files.paths[index], "r");
    }
  }
  for (int slot : group) {
    for (int quantity = 0; quantity < kQuantities; ++quantity) {
      if (std::fseek(files.files[ValueFileIndex(slot, quantity)], 0, SEEK_SET) != 0) throw NoInfile();
    }
  }
}

template <size_t N>
void closeValueGroup(const std::array<int, N>& group, ValueFiles& files) {
  for (int slot : group) {
    for (int quantity = 0; quantity < kQuantities; ++quantity) {
      FILE*& file = files.files[ValueFileIndex(slot, quantity)];
      if (file != nullptr) std::fclose(file);
      file = nullptr;
    }
  }
}

// Reads the first number of every file of a group and rewinds it. False
// after printing one line naming the first file that fails.
template <size_t N>
bool readFirstValues(const std::array<int, N>& group, ValueFiles& files, FrameValueTable& first) {
  for (int slot : group) {
    for (int quantity = 0; quantity < kQuantities; ++quantity) {
      const int index = ValueFileIndex(slot, quantity);
      if (ReadValue(files.files[index], &first[slot][quantity]) != ValueRead::Read) {
        std::printf("QRJ: ERR: Per-frame value file %s (%s): first number not readable.\n",
                    ValueFileKey(slot, quantity).c_str(), files.paths[index].c_str());
        return false;
      }
    }
  }
  for (int slot : group) {
    for (int quantity = 0; quantity < kQuantities; ++quantity) {
      const int index = ValueFileIndex(slot, quantity);
      if (std::fseek(files.files[index], 0, SEEK_SET) != 0) {
        std::printf("QRJ: ERR: Per-frame value file %s (%s): cannot be rewound.\n",
                    ValueFileKey(slot, quantity).c_str(), files.paths[index].c_str());
        return false;
      }
    }
  }
  return true;
}

}  // namespace

ResidualPackPipeline::ResidualPackPipeline(const CParameterEncResiduals& settings) : m_settings(settings) {}

ResidualPackPipeline::~ResidualPackPipeline() { xCloseAll(); }

int ResidualPackPipeline::CheckOffset() {
  if (ParseOffset(m_settings.GetOffset(), &m_offset)) return kGoOn;
  std::printf("QRJ: ERR: Config parameter: Offset: ->%s<- Unknown.\n\n", m_settings.GetOffset().c_str());
  return kModeUnknown;
}

int ResidualPackPipeline::FileStep(RunValues& values) {
  m_threeView = values.views == 3;
  m_perFrameValueMode = values.perFrameValues;
  try {
    m_views[0] = openOrThrowNoInfile(m_settings.GetView(1), "rb");
    m_views[1] = openOrThrowNoInfile(m_settings.GetView(2), "rb");
    m_depthBind = openOrThrowNoInfile(m_settings.GetDepthBind(), "rb");
    m_residualsBind = std::fopen(m_settings.GetResidualsBind().c_str(), "wb");
    if (m_residualsBind == nullptr) throw NoOutfile();
    if (m_perFrameValueMode) openValueGroup(kFirstValueGroup, m_valueFiles, m_settings);
  } catch (const NoInfile&) {
    std::printf("QRJ: ERR: File Open: Not specify files, or File path/IO error.\n");
    for (int view = 0; view < 2; ++view) xClose(m_views[view]);
    closeValueGroup(kFirstValueGroup, m_valueFiles);
    values.filesReady = false;
    return kExitFiles;
  } catch (...) {
    std::printf("QRJ: ERR: File Close ERR.\n");
    values.filesReady = false;
    return kExitFiles;
  }

  if (m_threeView) {
    try {
      m_views[2] = openOrThrowNoInfile(m_settings.GetView(3), "rb");
      if (m_perFrameValueMode) openValueGroup(kSecondValueGroup, m_valueFiles, m_settings);
    } catch (const NoInfile&) {
      std::printf("QRJ: ERR: 3 view files: Not specify files, or File path/IO error.\n");
      xClose(m_views[2]);
      closeValueGroup(kSecondValueGroup, m_valueFiles);
      values.filesReady = false;
      return kExitFiles;
    } catch (...) {
      std::printf("QRJ: ERR: 3 view files: File error.\n");
      values.filesReady = false;
      return kExitFiles;
    }
  }

  if (!m_perFrameValueMode) return kGoOn;
  FrameValueTable first{};
  if (!readFirstValues(kFirstValueGroup, m_valueFiles, first)) return kExitFiles;
  values.near1 = first[kCamera1][kNear];
  values.far1 = first[kCamera1][kFar];
  values.near2 = first[kCamera2][kNear];
  values.far2 = first[kCamera2][kFar];
  if (m_threeView) {
    if (!readFirstValues(kSecondValueGroup, m_valueFiles, first)) return kExitFiles;
    values.near3 = first[kCamera3][kNear];
    values.far3 = first[kCamera3][kFar];
  }
  return kGoOn;
}

int ResidualPackPipeline::ProcessingInit(const RunValues& values) {
  m_mix = TryMake<CSubSepMix>();
  if (!m_mix) return kExitNoProcessing;
  const double nearDepth[3] = {values.near1, values.near2, values.views == 3 ? values.near3 : 0.0};
  const double farDepth[3] = {values.far1, values.far2, values.views == 3 ? values.far3 : 0.0};
  std::array<CameraRecord, kCameraSlots> cameras{};
  for (int slot = 0; slot < kCameraSlots; ++slot) cameras[slot] = m_settings.GetCamera(slot);
  const bool built = m_mix->Init(values.modeCode, values.views, values.perFrameValues,
                                 static_cast<int>(values.width), static_cast<int>(values.height), nearDepth,
                                 farDepth, cameras);
  return built ? kGoOn : kExitNoProcessing;
}

int ResidualPackPipeline::FrameStep(uint32_t frame, uint32_t runIndex) {
  FrameInputs inputs;
  inputs.views = m_views;
  inputs.depthBind = m_depthBind;
  inputs.valueFiles = &m_valueFiles;
  const uint32_t depthFrame = m_offset ? runIndex : frame;
  switch (m_mix->ProcessFrame(inputs, frame, depthFrame)) {
    case FrameResult::Processed:
      break;
    case FrameResult::EndOfData:
      return kFrameEndOfData;
    case FrameResult::BadFrameValue:
      return kFrameProcessingFailed;
  }
  std::printf(".");
  if (!m_mix->WriteFrame(m_residualsBind)) return kFrameWriteFailed;
  std::printf(".");
  return kFrameDone;
}

bool ResidualPackPipeline::xClose(FILE*& file) {
  if (file == nullptr) return true;
  const bool closed = std::fclose(file) == 0;
  file = nullptr;
  return closed;
}

bool ResidualPackPipeline::ReleaseStep(RunValues& values) {
  (void)values;
  bool clean = true;
  clean = xClose(m_views[0]) && clean;
  clean = xClose(m_depthBind) && clean;
  clean = xClose(m_residualsBind) && clean;
  clean = xClose(m_views[1]) && clean;
  for (FILE*& file : m_valueFiles.files) clean = xClose(file) && clean;
  clean = xClose(m_views[2]) && clean;
  return clean;
}

void ResidualPackPipeline::xCloseAll() {
  for (FILE*& file : m_views) xClose(file);
  xClose(m_depthBind);
  xClose(m_residualsBind);
  for (FILE*& file : m_valueFiles.files) xClose(file);
}

RunPlugin MakeResidualPackPlugin(CParameterEncResiduals& settings, ResidualPackPipeline& pipeline) {
  RunPlugin plugin;
  plugin.banner = "QRJ Encode, Version 4.4 for Residuals - MPEG 3DV, Feb 2014 Palvo.";
  plugin.prefix = "QRJ: ERR: ";
  plugin.noProcessingLine = "QRJ: ERR: SUBMIX area can't initialize: .\n";
  plugin.endOfDataLine = "QRJ: Data files: EOF.\n";
  plugin.settingsCheck = &CheckSettingsRaising<residuals_subsep_options::NoEven, residuals_subsep_options::MixPosNeg>;
  plugin.modes = ResidualModeRows();
  BindSteps(plugin, settings, pipeline);
  plugin.extraCheck = [&pipeline](RunValues&) { return pipeline.CheckOffset(); };
  plugin.frameStep = [&pipeline](RunValues&, uint32_t frame, uint32_t runIndex) {
    return pipeline.FrameStep(frame, runIndex);
  };
  return plugin;
}

}  // namespace view_synthesis::residualpack

#include "depthpack/DepthPackPipeline.h"

#include <exception>
#include <initializer_list>

#include "depthpack/DepthPackErrors.h"
#include "depthpack/PerFrameValueFile.h"

namespace view_synthesis::depthpack {

namespace {

using depth_submix_options::NoInfile;
using depth_submix_options::NoOutfile;

const char* const kBanner = "QRJ Encoder, Version 4.0 for Depth - MPEG 3DV, Feb 2014 Palvo.";
const char* const kPrefix = "Depak: ERR: ";

// Value files are opened in three groups: cameras 1, 2 and the first merge
// camera with the first two depth inputs, camera 3 with Depth3, the second
// merge camera last. Values are read per frame in the same slot order.
constexpr int kValueSlotOrder[kCameraSlots] = {kCamera1, kCamera2, kMergeCamera1, kCamera3, kMergeCamera2};

FileHandle openFile(const std::string& name, const char* mode) {
  return FileHandle(name.empty() ? nullptr : std::fopen(name.c_str(), mode));
}

bool rewindFile(FILE* file) { return std::fseek(file, 0, SEEK_SET) == 0; }

}  // namespace

std::string DummyFileNameFor(const std::string& depthBind) {
  const size_t slash = depthBind.find_last_of('/');
  const size_t nameStart = slash == std::string::npos ? 0 : slash + 1;
  return depthBind.substr(0, nameStart) + "Dummy" + depthBind.substr(nameStart);
}

DepthPackPipeline::DepthPackPipeline(CParameterEncDepth& settings) : m_settings(settings) {}

DepthPackPipeline::~DepthPackPipeline() = default;

void DepthPackPipeline::xCloseInputs() {
  for (FileHandle& file : m_depthFiles) file.reset();
  for (auto& slotFiles : m_valueFiles)
    for (FileHandle& file : slotFiles) file.reset();
}

int DepthPackPipeline::FileStep(RunValues& values) {
  m_mode = &depthPackModeByCode(values.modeCode);
  const DepthPackMode& mode = *m_mode;
  auto openDepth = [&](int input) {
    m_depthFiles[input] = openFile(m_settings.GetDepthFileName(input), "rb");
    if (!m_depthFiles[input]) throw NoInfile();
  };
  auto openValueFiles = [&](std::initializer_list<int> slots) {
    if (!values.perFrameValues) return;
    for (int slot : slots)
      for (int kind = 0; kind < kValueKinds; ++kind) {
        m_valueFiles[slot][kind] = openFile(m_settings.GetValueFileName(slot, kind), "r");
        if (!m_valueFiles[slot][kind]) throw NoInfile();
      }
    for (int slot : slots)
      for (int kind = 0; kind < kValueKinds; ++kind)
        if (!rewindFile(m_valueFiles[slot][kind].get())) throw NoInfile();
  };

  try {
    openDepth(0);
    openDepth(1);
    m_depthBind = openFile(m_settings.GetDepthBindFileName(), "wb");
    if (!m_depthBind) throw NoOutfile();
    m_settings.SetDummyFileName(DummyFileNameFor(m_settings.GetDepthBindFileName()));
    m_dummy = openFile(m_settings.GetDummyFileName(), "wb");
    if (!m_dummy) throw NoOutfile();
    openValueFiles({kCamera1, kCamera2, kMergeCamera1});
    if (modeUsesSlot(mode, kCamera3)) {
      openDepth(2);
      openValueFiles({kCamera3});
    }
    if (modeUsesSlot(mode, kMergeCamera2)) openValueFiles({kMergeCamera2});
  } catch (const NoInfile&) {
    std::printf("%sNot specify files, or File path/IO error.\n", kPrefix);
    xCloseInputs();
    values.filesReady = false;
    return kExitFiles;
  } catch (const NoOutfile&) {
    std::printf("%sNot specify output file, or File path/IO error.\n", kPrefix);
    xCloseInputs();
    values.filesReady = false;
    return kExitFiles;
  }
  if (!values.perFrameValues) return kGoOn;
  return xReadFirstValues(values);
}

int DepthPackPipeline::xReadFirstValues(RunValues& values) {
  // Every value file the mode uses must hold a first number: the ranges of
  // the real cameras come from it, and a file without one would end the run
  // before its first frame as if there were nothing to do.
  double first[kCameraSlots][kValueKinds] = {};
  for (int slot : kValueSlotOrder) {
    if (!modeUsesSlot(*m_mode, slot)) continue;
    for (int kind = 0; kind < kValueKinds; ++kind) {
      FILE* file = m_valueFiles[slot][kind].get();
      const bool read = ReadNextValue(file, first[slot][kind]) == ValueRead::Number;
      if (!read || !rewindFile(file)) {
        std::printf("%sPer-frame value file %s \"%s\": first value not readable.\n", kPrefix,
                    CParameterEncDepth::GetValueFileKey(slot, kind), m_settings.GetValueFileName(slot, kind).c_str());
        xCloseInputs();
        values.filesReady = false;
        return kExitFiles;
      }
    }
  }
  values.near1 = first[kCamera1][kNearValue];
  values.far1 = first[kCamera1][kFarValue];
  values.near2 = first[kCamera2][kNearValue];
  values.far2 = first[kCamera2][kFarValue];
  values.near3 = first[kCamera3][kNearValue];
  values.far3 = first[kCamera3][kFarValue];
  return kGoOn;
}

int DepthPackPipeline::ProcessingInit(RunValues& values) {
  const double nearDepth[kDepthInputs] = {values.near1, values.near2, values.near3};
  const double farDepth[kDepthInputs] = {values.far1, values.far2, values.far3};
  const CameraRecord* cameras[kCameraSlots] = {};
  for (int slot = 0; slot < kCameraSlots; ++slot)
    if (modeUsesSlot(*m_mode, slot)) cameras[slot] = &m_settings.GetCamera(slot);
  m_subMix = std::make_unique<CSubMix>();
  try {
    if (m_subMix->Init(*m_mode, values.perFrameValues, int(values.width), int(values.height), nearDepth,
                       farDepth, cameras))
      return kGoOn;
  } catch (const std::exception&) {
    // An allocation inside OpenCV or the standard library failed.
  }
  m_subMix.reset();
  return kExitNoProcessing;
}

int DepthPackPipeline::FrameStep(RunValues& values, uint32_t frame) {
  FILE* inputs[kDepthInputs] = {m_depthFiles[0].get(), m_depthFiles[1].get(), m_depthFiles[2].get()};
  if (!m_subMix->ReadInputs(inputs, frame)) return kFrameEndOfData;

  CameraValues cameraValues[kCameraSlots];
  if (values.perFrameValues) {
    for (int slot : kValueSlotOrder) {
      if (!modeUsesSlot(*m_mode, slot)) continue;
      double read[kValueKinds] = {};
      for (int kind = 0; kind < kValueKinds; ++kind) {
        const ValueRead result = ReadNextValue(m_valueFiles[slot][kind].get(), read[kind]);
        if (result == ValueRead::EndOfFile) return kFrameEndOfData;
        if (result == ValueRead::NotANumber) {
          std::printf("\n%sPer-frame value file %s \"%s\": value not readable.", kPrefix,
                      CParameterEncDepth::GetValueFileKey(slot, kind),
                      m_settings.GetValueFileName(slot, kind).c_str());
          return kFrameProcessingFailed;
        }
      }
      cameraValues[slot] = {read[kNearValue], read[kFarValue], read[kTranslationValue]};
    }
  }

  try {
    if (!m_subMix->Merge(cameraValues)) return kFrameProcessingFailed;
  } catch (const std::exception&) {
    return kFrameProcessingFailed;
  }
  std::printf(".");
  if (!m_subMix->PackAndWrite(m_depthBind.get(), m_dummy.get())) return kFrameWriteFailed;
  std::printf(".");
  return kFrameDone;
}

bool DepthPackPipeline::ReleaseStep(RunValues&) {
  xCloseInputs();
  bool closed = true;
  for (FileHandle* output : {&m_depthBind, &m_dummy}) {
    if (*output && std::fclose(output->release()) != 0) closed = false;
  }
  return closed;
}

RunPlugin MakeDepthPackPlugin(CParameterEncDepth& settings, DepthPackPipeline& pipeline) {
  RunPlugin plugin;
  plugin.banner = kBanner;
  plugin.prefix = kPrefix;
  plugin.noProcessingLine = "QRJ: ERR: SUBMIX area can't initialize: .\n";
  plugin.endOfDataLine = "QRJ: Data files: EOF.\n";
  plugin.settingsCheck = &CheckSettingsRaising<depth_submix_options::NoEven, depth_submix_options::MixPosNeg>;
  for (const DepthPackMode& mode : depthPackModes()) plugin.modes.push_back({mode.name, mode.code, mode.views});
  BindSteps(plugin, settings, pipeline);
  plugin.frameStep = [&pipeline](RunValues& values, uint32_t frame, uint32_t) {
    return pipeline.FrameStep(values, frame);
  };
  return plugin;
}

}  // namespace view_synthesis::depthpack

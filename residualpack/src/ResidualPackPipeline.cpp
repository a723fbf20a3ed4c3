#include "residualpack/ResidualPackPipeline.h"

#include <algorithm>
#include <string>
#include <vector>

#include "residualpack/ResidualPackErrors.h"
#include "residualpack/ResidualModes.h"
#include "common/Check.h"

namespace view_synthesis::residualpack {

namespace {

using residuals_subsep_options::NoInfile;
using residuals_subsep_options::NoOutfile;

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

}  // namespace

ResidualPackPipeline::ResidualPackPipeline(const CParameterEncResiduals& settings)
    : m_settings(settings), m_valueFiles(kValueGroups, [&settings](int slot, int kind) {
        return ValueFileName{ValueFileKey(slot, kind), settings.GetValueFile(ValueFileIndex(slot, kind))};
      }) {}

ResidualPackPipeline::~ResidualPackPipeline() { xCloseAll(); }

int ResidualPackPipeline::CheckOwnSettings() {
  if (ParseOffset(m_settings.GetOffset(), &m_offset)) return kGoOn;
  std::printf("QRJ: ERR: Config parameter: Offset: ->%s<- Unknown.\n\n", m_settings.GetOffset().c_str());
  return kModeUnknown;
}

int ResidualPackPipeline::FileStep(RunValues& values) {
  m_threeView = values.views == 3;
  m_perFrameValueMode = values.perFrameValues;
  try {
    m_views[0] = openOrThrowNoInfile(m_settings.GetView(1));
    m_views[1] = openOrThrowNoInfile(m_settings.GetView(2));
    m_depthBind = openOrThrowNoInfile(m_settings.GetDepthBind());
    m_residualsBind = CreateOutput(m_settings.GetResidualsBind());
    if (!m_residualsBind) throw NoOutfile();
    if (m_perFrameValueMode && !m_valueFiles.Open(kFirstValueGroup)) throw NoInfile();
  } catch (const NoInfile&) {
    std::printf("QRJ: ERR: File Open: Not specify files, or File path/IO error.\n");
    for (int view = 0; view < 2; ++view) m_views[view].reset();
    m_valueFiles.Close();
    values.filesReady = false;
    return kExitFiles;
  } catch (...) {
    std::printf("QRJ: ERR: File Close ERR.\n");
    values.filesReady = false;
    return kExitFiles;
  }

  if (m_threeView) {
    try {
      m_views[2] = openOrThrowNoInfile(m_settings.GetView(3));
      if (m_perFrameValueMode && !m_valueFiles.Open(kSecondValueGroup)) throw NoInfile();
    } catch (const NoInfile&) {
      std::printf("QRJ: ERR: 3 view files: Not specify files, or File path/IO error.\n");
      m_views[2].reset();
      m_valueFiles.Close();
      values.filesReady = false;
      return kExitFiles;
    } catch (...) {
      std::printf("QRJ: ERR: 3 view files: File error.\n");
      values.filesReady = false;
      return kExitFiles;
    }
  }

  if (m_perFrameValueMode && !m_valueFiles.ReadFirstRanges("QRJ: ERR: ", values)) return kExitFiles;
  return kGoOn;
}

int ResidualPackPipeline::ProcessingInit(const RunValues& values) {
  m_fill = FillState{};
  const double nearDepth[3] = {values.near1, values.near2, values.views == 3 ? values.near3 : 0.0};
  const double farDepth[3] = {values.far1, values.far2, values.views == 3 ? values.far3 : 0.0};
  std::array<CameraRecord, kCameraSlots> cameras{};
  for (int slot = 0; slot < kCameraSlots; ++slot) cameras[slot] = m_settings.GetCamera(slot);
  const bool built = m_mixes.Build(values.contexts, [&](CSubSepMix& mix) {
    return mix.Init(values.modeCode, values.views, values.perFrameValues, int(values.width), int(values.height),
                    nearDepth, farDepth, cameras);
  });
  return built ? kGoOn : kExitNoProcessing;
}

int ResidualPackPipeline::ReadStep(const RunValues&, int context, uint32_t frame, uint32_t runIndex,
                                   std::string& console) {
  FrameInputs inputs;
  for (size_t view = 0; view < m_views.size(); ++view) inputs.views[view] = m_views[view].get();
  inputs.depthBind = m_depthBind.get();
  inputs.valueFiles = &m_valueFiles;
  const uint32_t depthFrame = m_offset ? runIndex : frame;
  switch (m_mixes[context].ReadFrame(inputs, frame, depthFrame, m_fill, console)) {
    case FrameResult::Processed:
      return kFrameDone;
    case FrameResult::EndOfData:
      return kFrameEndOfData;
    case FrameResult::BadFrameValue:
      break;
  }
  return kFrameProcessingFailed;
}

int ResidualPackPipeline::ProcessStep(int context, std::string& console) {
  m_mixes[context].ProcessFrame(console);
  m_mixes[context].PackFrame();
  return kFrameDone;
}

int ResidualPackPipeline::WriteStep(int context, std::string&) {
  return m_mixes[context].WriteFramePacked(m_residualsBind.get()) ? kFrameDone : kFrameWriteFailed;
}

bool ResidualPackPipeline::ReleaseStep() { return xCloseAll(); }

bool ResidualPackPipeline::xCloseAll() {
  bool clean = true;
  clean = CloseFile(m_views[0]) && clean;
  clean = CloseFile(m_depthBind) && clean;
  clean = CloseFile(m_residualsBind) && clean;
  clean = CloseFile(m_views[1]) && clean;
  clean = CloseFile(m_views[2]) && clean;
  clean = m_valueFiles.Close() && clean;
  return clean;
}

std::vector<RunFile> ResidualPackPipeline::RunFiles(const RunValues& values) const {
  const bool threeView = values.views == 3;
  const int width = int(values.width), height = int(values.height);
  const int64_t viewBytes = FrameBytes420(width, height);
  RunFile depthBind{"DepthBind", m_settings.GetDepthBind(), 0};
  // With Offset the DepthBind frames are numbered from 0.
  depthBind.firstFrame = m_offset ? 0 : values.firstFrame;
  for (const ResidualMode& mode : ResidualModeTable()) {
    const PackedGeometry g = GeometryOf(mode, width, height);
    const int64_t bytes = FrameBytes420(g.depthBindWidth, g.depthBindHeight);
    depthBind.modeFrameBytes.push_back({mode.name, bytes});
    if (mode.code == values.modeCode) depthBind.inputFrameBytes = bytes;
  }
  std::vector<RunFile> files = {{"CameraParameterFile", m_settings.GetCameraParameterFile(), 0},
                                {"View1", m_settings.GetView(1), 0, viewBytes, values.firstFrame},
                                {"View2", m_settings.GetView(2), 0, viewBytes, values.firstFrame},
                                depthBind};
  if (threeView) files.push_back({"View3", m_settings.GetView(3), 0, viewBytes, values.firstFrame});
  if (values.perFrameValues) {
    for (int group = kFirstValueGroup; group <= (threeView ? kSecondValueGroup : kFirstValueGroup); ++group)
      for (const ValueFileName& name : m_valueFiles.Names(group)) files.push_back({name.key, name.path, 0});
  }
  int64_t frameBytes = 1;
  if (const ResidualMode* mode = FindResidualMode(values.modeCode)) {
    const PackedGeometry g = GeometryOf(*mode, int(values.width), int(values.height));
    frameBytes = FrameBytes420(g.frameWidth, g.frameHeight);
  }
  files.push_back({"ResidualsBind", m_settings.GetResidualsBind(), frameBytes});
  return files;
}

ProgramInfo ResidualPackProgram() {
  // Peak memory of one frame in flight: 225 bytes a source pixel, measured at
  // 1024 x 768 with a quarter to spare. Two sides of four targets each: a few
  // frames in flight keep the threads busy.
  return {"QRJ Encode, Version 4.4 for Residuals - MPEG 3DV, Feb 2014 Palvo.", "QRJ: ERR: ", ResidualModeRows(),
          &CheckSettingsRaising<residuals_subsep_options::NoEven, residuals_subsep_options::MixPosNeg>, 225,
          [](int threads) { return std::min(threads, 2 + threads / 4); }};
}

}  // namespace view_synthesis::residualpack

#include "tools/SceneConfigs.h"

#include <fstream>
#include <utility>

#include "tools/ArgParse.h"

namespace view_synthesis::tools {

namespace {

// Target k (1-4, 6-9) in ConfigInputs::targetNames.
int TargetIndex(int k) { return k < 5 ? k - 1 : k - 2; }

constexpr int kLeftVirtualTarget = 3;
constexpr int kRightVirtualTarget = 7;
constexpr int kAddCameraTargets[4] = {1, 4, 6, 9};  // AddCameraName1 ... 4
constexpr int kLeftTargets[4] = {1, 2, 3, 4};
constexpr int kRightTargets[4] = {6, 7, 8, 9};

// Key/value lines of one configuration file, in the order added.
class ConfigText {
 public:
  void Add(const std::string& key, const std::string& value) { m_lines.emplace_back(key, value); }
  void Add(const std::string& key, double value) { Add(key, ExactDecimal(value)); }
  void Add(const std::string& key, int value) { Add(key, std::to_string(value)); }

  bool Write(const std::string& path, const std::string& title, std::string& error) const {
    for (const auto& line : m_lines) {
      const std::string& v = line.second;
      if (v.empty() || v[0] == '#' || v.find_first_of(" \t\r\n") != std::string::npos) {
        error = "the value '" + v + "' of " + line.first + " cannot be written to a configuration file";
        return false;
      }
    }
    std::ofstream out(path, std::ios::binary);
    if (!out) {
      error = "cannot create " + path;
      return false;
    }
    out << "# " << title << "\n";
    for (const auto& line : m_lines) out << line.first << " " << line.second << "\n";
    out.close();
    if (!out) {
      error = "cannot write " + path;
      return false;
    }
    return true;
  }

 private:
  std::vector<std::pair<std::string, std::string>> m_lines;
};

void AddCommon(ConfigText& c, const char* mode, const ConfigInputs& in) {
  c.Add("Mode", std::string(mode));
  c.Add("SourceWidth", in.width);
  c.Add("SourceHeight", in.height);
  c.Add("TotalNumberOfFrames", in.frames);
  c.Add("StartFrame", 0);
}

void AddRanges(ConfigText& c, bool threeView, const ConfigInputs& in) {
  const int cameras = threeView ? 3 : 2;
  for (int i = 1; i <= cameras; ++i) {
    c.Add("NearestDepthValue" + std::to_string(i), in.nearDepth);
    c.Add("FarthestDepthValue" + std::to_string(i), in.farDepth);
  }
}

void AddRealCameras(ConfigText& c, bool threeView, const ConfigInputs& in) {
  c.Add("CameraName1", in.cameraNames[0]);
  c.Add("CameraName2", in.cameraNames[1]);
  if (threeView) c.Add("CameraName3", in.cameraNames[2]);
}

std::string Title(const char* program, const char* mode) {
  return std::string(program) + " " + mode + ", written by mkscene; run it in this folder.";
}

bool WriteDepthPack(const std::string& folder, const DepthPackModeRow& m, const ConfigInputs& in,
                    std::string& error) {
  ConfigText c;
  AddCommon(c, m.name, in);
  AddRanges(c, m.threeView, in);
  AddRealCameras(c, m.threeView, in);
  c.Add("VertualCameraName1",
        m.mergeAtCentre ? in.cameraNames[1] : in.targetNames[TargetIndex(kLeftVirtualTarget)]);
  if (m.mergeCameras == 2) c.Add("VertualCameraName2", in.targetNames[TargetIndex(kRightVirtualTarget)]);
  c.Add("CameraParameterFile", in.cameraFile);
  c.Add("Depth1", in.depths[0]);
  c.Add("Depth2", in.depths[1]);
  if (m.threeView) c.Add("Depth3", in.depths[2]);
  c.Add("DepthBind", DepthBindFileName(m.name));
  return c.Write(folder + "/" + ConfigFileName("depthpack", m.name), Title("depthpack", m.name), error);
}

bool WriteResidualPack(const std::string& folder, const ReaderModeRow& m, const ConfigInputs& in,
                       std::string& error) {
  ConfigText c;
  AddCommon(c, m.name, in);
  c.Add("Offset", std::string("NO"));
  AddRanges(c, m.threeView, in);
  AddRealCameras(c, m.threeView, in);
  c.Add("VertualCameraName1", in.targetNames[TargetIndex(kLeftVirtualTarget)]);
  if (m.threeView) c.Add("VertualCameraName2", in.targetNames[TargetIndex(kRightVirtualTarget)]);
  const int addCameras = m.threeView ? 4 : 2;
  for (int i = 0; i < addCameras; ++i) {
    c.Add("AddCameraName" + std::to_string(i + 1), in.targetNames[TargetIndex(kAddCameraTargets[i])]);
  }
  c.Add("CameraParameterFile", in.cameraFile);
  c.Add("View1", in.views[0]);
  c.Add("View2", in.views[1]);
  if (m.threeView) c.Add("View3", in.views[2]);
  c.Add("DepthBind", DepthBindFileName(m.depthPackMode));
  c.Add("ResidualsBind", ResidualsBindFileName(m.name));
  return c.Write(folder + "/" + ConfigFileName("residualpack", m.name), Title("residualpack", m.name), error);
}

bool WriteViewSynth(const std::string& folder, const ReaderModeRow& m, const ConfigInputs& in,
                    std::string& error) {
  ConfigText c;
  AddCommon(c, m.name, in);
  AddRanges(c, m.threeView, in);
  AddRealCameras(c, m.threeView, in);
  for (int k : kLeftTargets) c.Add("TargetCameraName" + std::to_string(k), in.targetNames[TargetIndex(k)]);
  if (m.threeView) {
    for (int k : kRightTargets) c.Add("TargetCameraName" + std::to_string(k), in.targetNames[TargetIndex(k)]);
  }
  c.Add("CameraParameterFile", in.cameraFile);
  c.Add("View2", in.views[1]);
  c.Add("DepthBind", DepthBindFileName(m.depthPackMode));
  c.Add("ResidualsBind", ResidualsBindFileName(m.name));
  for (int k : kLeftTargets) c.Add("Target" + std::to_string(k), SynthFileName(m.name, k));
  if (m.threeView) {
    for (int k : kRightTargets) c.Add("Target" + std::to_string(k), SynthFileName(m.name, k));
  }
  return c.Write(folder + "/" + ConfigFileName("viewsynth", m.name), Title("viewsynth", m.name), error);
}

}  // namespace

const std::vector<DepthPackModeRow>& DepthPackModes() {
  static const std::vector<DepthPackModeRow> rows = {
      {"QUARTER", false, 1, false},
      {"QUARTER_STACK", true, 2, false},
      {"HALF_QUARTER_STACK", true, 2, false},
      {"QUARTER_ODD", true, 1, true},
      {"FULL_ODD", true, 1, true},
  };
  return rows;
}

const std::vector<ReaderModeRow>& ReaderModes() {
  static const std::vector<ReaderModeRow> rows = {
      {"QUARTER", "QUARTER", false},
      {"QUARTER_L", "QUARTER", false},
      {"QUARTER_STACK", "QUARTER_STACK", true},
      {"HALF_QUARTER_STACK", "HALF_QUARTER_STACK", true},
      {"QUARTER_ODD", "QUARTER_ODD", true},
      {"QUARTER_ODD_L", "QUARTER_ODD", true},
      {"FULL_ODD_L", "FULL_ODD", true},
  };
  return rows;
}

std::string ConfigFileName(const std::string& program, const std::string& mode) {
  return program + "_" + mode + ".cfg";
}
std::string DepthBindFileName(const std::string& depthPackMode) {
  return "depthbind_" + depthPackMode + ".yuv";
}
std::string ResidualsBindFileName(const std::string& readerMode) {
  return "residuals_" + readerMode + ".yuv";
}
std::string SynthFileName(const std::string& readerMode, int target) {
  return "synth_" + readerMode + "_" + std::to_string(target) + ".yuv";
}

bool WriteProgramConfigs(const std::string& folder, const ConfigInputs& inputs, std::string& error) {
  for (const DepthPackModeRow& m : DepthPackModes()) {
    if (!WriteDepthPack(folder, m, inputs, error)) return false;
  }
  for (const ReaderModeRow& m : ReaderModes()) {
    if (!WriteResidualPack(folder, m, inputs, error)) return false;
    if (!WriteViewSynth(folder, m, inputs, error)) return false;
  }
  return true;
}

}  // namespace view_synthesis::tools

// depthpack -> residualpack -> viewsynth as one chain, on a small scene that mkscene
// renders (every mode, with the configurations mkscene writes) and on the Middlebury
// stills (the two standard modes; the demo's two-view and stack modes on Moebius and
// Reindeer), with the camera roles of scripts/demo.sh.
// Every output file is compared with its entry in tests/goldens, and every synthesized view
// that has a ground truth must stay above its PSNR floor (the measured value beside it).
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "TestSupport.h"

using testsupport::binDir;
using testsupport::checksum;
using testsupport::dataDir;
using testsupport::RunResult;
using testsupport::TempDir;
using testsupport::writeFile;

namespace {

struct Psnr {
  double y = 0.0;
  double yuv = 0.0;
};

// Mean PSNR of two sequences as yuvpsnr reports it; -1 when it gives none.
Psnr MeasurePsnr(const std::string& size, const std::string& a, const std::string& b) {
  const RunResult r = testsupport::run("'" + binDir() + "/yuvpsnr' --size " + size + " '" + a + "' '" + b + "'");
  std::istringstream lines(r.out);
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream words(line);
    std::string first, u, v;
    Psnr p;
    if (words >> first && first == "mean" && words >> p.y >> u >> v >> p.yuv) return p;
  }
  return {-1.0, -1.0};
}

// Runs one program of the chain in dir; the run must end with exit code 0 after
// processing every frame.
void RunProgram(const std::string& program, const std::string& config, const std::string& dir) {
  const RunResult r = testsupport::run("'" + binDir() + "/" + program + "' '" + config + "'", dir);
  ASSERT_EQ(r.exitCode, 0) << program << " " << config << "\n" << r.out << r.err;
  ASSERT_EQ(r.out.find("QRJ: Data files: EOF."), std::string::npos) << program << " " << config << "\n" << r.out;
  ASSERT_NE(r.out.find("Total: "), std::string::npos) << program << " " << config << "\n" << r.out;
}

// Compares every file of the list with its entry in the golden list.
void ExpectGoldens(const std::string& list, const std::string& dir, const std::vector<std::string>& files) {
  for (const std::string& file : files) testsupport::ExpectGoldenFile(list, file, dir + "/" + file);
}

// Best and worst Y PSNR of each side's targets (1-4 left, 6-9 right).
class SideSpread {
 public:
  void Add(int target, double y) {
    const int side = target < 5 ? 0 : 1;
    m_best[side] = std::max(m_best[side], y);
    m_worst[side] = std::min(m_worst[side], y);
  }
  // Every side with targets: none falls more than limit dB behind the best one of that side.
  void ExpectWithin(double limit) const {
    for (int side = 0; side < 2; ++side) {
      if (m_best[side] < m_worst[side]) continue;
      EXPECT_LE(m_best[side] - m_worst[side], limit) << (side == 0 ? "left" : "right") << " side";
    }
  }

 private:
  double m_best[2] = {-1000.0, -1000.0};
  double m_worst[2] = {1000.0, 1000.0};
};

std::vector<int> Targets(bool threeView) {
  if (threeView) return {1, 2, 3, 4, 6, 7, 8, 9};
  return {1, 2, 3, 4};
}

void WriteConfig(const std::string& path, const std::vector<std::pair<std::string, std::string>>& keys) {
  std::string text;
  for (const auto& [key, value] : keys) text += key + " " + value + "\n";
  writeFile(path, text);
}

// ---------------------------------------------------------------- generated scene

constexpr const char* kSceneSize = "128x96";
constexpr int kSceneFrames = 2;

struct SceneCase {
  const char* mode;       // residualpack and viewsynth
  const char* depthMode;  // depthpack
  bool threeView;
  double minTargetY;  // floor for the worst target's Y PSNR
};

// Floors sit 1 to 1.5 dB under the worst target of the mode as measured when the
// checksums were recorded (in the comment). A picture this small carries the scene's
// textures near the sampling limit, hence values in the 20s; the unwarped centre
// view scores 20.6 to 25.4 dB against the same targets.
const SceneCase kSceneCases[] = {
    {"QUARTER", "QUARTER", false, 25.5},                       // 26.65 (target 3)
    {"QUARTER_L", "QUARTER", false, 25.5},                     // 26.65 (target 3)
    {"QUARTER_STACK", "QUARTER_STACK", true, 25.0},            // 26.47 (target 7)
    {"HALF_QUARTER_STACK", "HALF_QUARTER_STACK", true, 25.0},  // 26.29 (target 7)
    {"QUARTER_ODD", "QUARTER_ODD", true, 25.0},                // 26.41 (target 7)
    {"QUARTER_ODD_L", "QUARTER_ODD", true, 25.0},              // 26.41 (target 7)
    {"FULL_ODD_L", "FULL_ODD", true, 25.0},                    // 26.14 (target 7)
};


class FullChainScene : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    folder = new TempDir;
    const RunResult r = testsupport::run("'" + binDir() + "/mkscene' --out scene --size " + kSceneSize +
                                             " --frames " + std::to_string(kSceneFrames),
                                         folder->path());
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  }
  static void TearDownTestSuite() {
    delete folder;
    folder = nullptr;
  }
  static std::string SceneDir() { return folder->file("scene"); }
  static TempDir* folder;
};
TempDir* FullChainScene::folder = nullptr;

TEST_F(FullChainScene, EveryModeWritesTheRecordedFilesAndEveryTargetStaysAboveItsFloor) {
  const std::string dir = SceneDir();
  std::map<std::string, bool> packed;
  std::vector<std::string> files;
  for (const SceneCase& c : kSceneCases) {
    SCOPED_TRACE(c.mode);
    if (!packed[c.depthMode]) {
      RunProgram("depthpack", std::string("depthpack_") + c.depthMode + ".cfg", dir);
      packed[c.depthMode] = true;
      files.push_back(std::string("depthbind_") + c.depthMode + ".yuv");
      files.push_back(std::string("Dummydepthbind_") + c.depthMode + ".yuv");
    }
    files.push_back(std::string("residuals_") + c.mode + ".yuv");
    RunProgram("residualpack", std::string("residualpack_") + c.mode + ".cfg", dir);
    RunProgram("viewsynth", std::string("viewsynth_") + c.mode + ".cfg", dir);
    if (HasFatalFailure()) return;

    double worst = 1000.0;
    std::string worstTarget;
    SideSpread spread;
    for (int k : Targets(c.threeView)) {
      const std::string synth = std::string("synth_") + c.mode + "_" + std::to_string(k) + ".yuv";
      files.push_back(synth);
      const Psnr p = MeasurePsnr(kSceneSize, dir + "/" + synth, dir + "/truth" + std::to_string(k) + ".yuv");
      if (p.y < worst) {
        worst = p.y;
        worstTarget = std::to_string(k);
      }
      spread.Add(k, p.y);
    }
    EXPECT_GE(worst, c.minTargetY) << "target " << worstTarget;
    // No target of a side falls more than 3 dB behind the best one of that side
    // (measured at most 2.75 dB, FULL_ODD_L left; the stack modes 2.5 dB).
    spread.ExpectWithin(3.0);
  }
  ExpectGoldens("chain_scene", dir, files);
}

// ---------------------------------------------------------------- Middlebury

// Floors sit about 1.2 dB under the value measured when the checksums were recorded
// (in the comment); the unwarped centre view scores 14.8 to 19.8 dB at these cameras.
struct HeldOutFloor {
  int target;
  const char* camera;
  double minY;  // floor of the Y PSNR against the camera's real picture
};

struct MiddleburyCase {
  const char* dataset;  // "moebius" or "reindeer"
  const char* mode;
  const char* depthMode;
  std::vector<std::pair<std::string, std::string>> depthpackKeys, residualpackKeys, viewsynthKeys;
  std::vector<HeldOutFloor> floors;
  const char* goldenList;  // tests/goldens/<list>.txt
  // Every target with a picture lies within this many dB of the best one of its side.
  double sideSpread;
};

struct Dataset {
  int width, height;
  const char* nearDepth;
  const char* farDepth;
};

Dataset DatasetOf(const std::string& name) {
  if (name == "reindeer") return {440, 368, "2992", "9809.83606557377"};
  return {456, 368, "2744.954128440367", "8931.34328358209"};
}

// The two-view roles of scripts/demo.sh: depth merged half-way between cam1 and cam5,
// at cam3 (target 3), with held-out views on both sides of it.
std::vector<MiddleburyCase> TwoViewHalfWayCases() {
  const std::vector<std::pair<std::string, std::string>> depthpack = {{"VertualCameraName1", "cam3"}};
  const std::vector<std::pair<std::string, std::string>> residualpack = {
      {"VertualCameraName1", "cam3"}, {"AddCameraName1", "cam2"}, {"AddCameraName2", "cam4"}};
  const std::vector<std::pair<std::string, std::string>> viewsynth = {
      {"TargetCameraName1", "cam2"}, {"TargetCameraName2", "cam2_5"}, {"TargetCameraName3", "cam3"},
      {"TargetCameraName4", "cam4"}};
  return {
      {"moebius", "QUARTER_L", "QUARTER", depthpack, residualpack, viewsynth,
       {{1, "cam2", 32.5}, {3, "cam3", 32.5}, {4, "cam4", 34.0}},  // measured 33.85, 34.04, 35.30
       "chain_moebius_QUARTER_L_halfway", 3.0},
      {"reindeer", "QUARTER_L", "QUARTER", depthpack, residualpack, viewsynth,
       {{1, "cam2", 31.0}, {3, "cam3", 30.5}, {4, "cam4", 31.5}},  // measured 32.42, 31.88, 32.60
       "chain_reindeer_QUARTER_L_halfway", 3.0},
  };
}

// The stack roles of scripts/demo.sh: maps merged at cam2 (target 3) and cam4 (target 7),
// targets numbered left to right; cam1 and cam5 are inputs, cam2 and cam4 held out.
std::vector<MiddleburyCase> StackCases() {
  const std::vector<std::pair<std::string, std::string>> depthpack = {
      {"CameraName3", "cam5"}, {"VertualCameraName1", "cam2"}, {"VertualCameraName2", "cam4"}};
  const std::vector<std::pair<std::string, std::string>> residualpack = {
      {"CameraName3", "cam5"},       {"VertualCameraName1", "cam2"}, {"VertualCameraName2", "cam4"},
      {"AddCameraName1", "cam1_5"},  {"AddCameraName2", "cam2_5"},   {"AddCameraName3", "cam3_5"},
      {"AddCameraName4", "cam4_5"}};
  const std::vector<std::pair<std::string, std::string>> viewsynth = {
      {"CameraName3", "cam5"},          {"TargetCameraName1", "cam1"}, {"TargetCameraName2", "cam1_5"},
      {"TargetCameraName3", "cam2"},    {"TargetCameraName4", "cam2_5"}, {"TargetCameraName6", "cam3_5"},
      {"TargetCameraName7", "cam4"},    {"TargetCameraName8", "cam4_5"}, {"TargetCameraName9", "cam5"}};
  return {
      {"moebius", "QUARTER_STACK", "QUARTER_STACK", depthpack, residualpack, viewsynth,
       {{1, "cam1", 34.5}, {3, "cam2", 35.5}, {7, "cam4", 36.5}, {9, "cam5", 35.0}},  // 35.65, 36.99, 37.97, 36.41
       "chain_moebius_QUARTER_STACK", 3.0},
      {"reindeer", "QUARTER_STACK", "QUARTER_STACK", depthpack, residualpack, viewsynth,
       {{1, "cam1", 33.0}, {3, "cam2", 33.0}, {7, "cam4", 33.5}, {9, "cam5", 32.5}},  // 34.24, 34.38, 34.96, 33.91
       "chain_reindeer_QUARTER_STACK", 3.0},
      {"moebius", "HALF_QUARTER_STACK", "HALF_QUARTER_STACK", depthpack, residualpack, viewsynth,
       {{1, "cam1", 33.0}, {3, "cam2", 34.5}, {7, "cam4", 35.5}, {9, "cam5", 34.0}},  // 34.10, 35.85, 36.95, 35.19
       "chain_moebius_HALF_QUARTER_STACK", 3.0},
      {"reindeer", "HALF_QUARTER_STACK", "HALF_QUARTER_STACK", depthpack, residualpack, viewsynth,
       {{1, "cam1", 31.0}, {3, "cam2", 31.5}, {7, "cam4", 33.0}, {9, "cam5", 31.5}},  // 32.49, 33.03, 34.12, 32.81
       "chain_reindeer_HALF_QUARTER_STACK", 3.0},
  };
}

std::vector<MiddleburyCase> MiddleburyCases() {
  std::vector<MiddleburyCase> cases = {
      {"moebius",
       "QUARTER_ODD_L",
       "QUARTER_ODD",
       {{"CameraName3", "cam5"}, {"VertualCameraName1", "cam3"}},
       {{"CameraName3", "cam5"}, {"VertualCameraName1", "cam2"}, {"VertualCameraName2", "cam4"},
        {"AddCameraName1", "cam1_5"}, {"AddCameraName2", "cam2_5"}, {"AddCameraName3", "cam3_5"},
        {"AddCameraName4", "cam4_5"}},
       {{"CameraName3", "cam5"}, {"TargetCameraName1", "cam1"}, {"TargetCameraName2", "cam1_5"},
        {"TargetCameraName3", "cam2"}, {"TargetCameraName4", "cam2_5"}, {"TargetCameraName6", "cam3_5"},
        {"TargetCameraName7", "cam4"}, {"TargetCameraName8", "cam4_5"}, {"TargetCameraName9", "cam5"}},
       {{3, "cam2", 36.0}, {7, "cam4", 36.5}},  // measured 37.12, 37.63
       "chain_moebius_QUARTER_ODD_L", 100.0},
      // Depth merged at cam4 (target 3): the held-out views at and left of it, target 4
      // (no picture) right of it.
      {"moebius",
       "QUARTER_L",
       "QUARTER",
       {{"VertualCameraName1", "cam4"}},
       {{"VertualCameraName1", "cam4"}, {"AddCameraName1", "cam2"}, {"AddCameraName2", "cam4_5"}},
       {{"TargetCameraName1", "cam2"}, {"TargetCameraName2", "cam3"}, {"TargetCameraName3", "cam4"},
        {"TargetCameraName4", "cam4_5"}},
       {{1, "cam2", 32.5}, {2, "cam3", 32.5}, {3, "cam4", 34.0}},  // measured 33.74, 33.80, 35.27
       "chain_moebius_QUARTER_L", 100.0},
  };
  for (auto* more : {TwoViewHalfWayCases, StackCases})
    for (MiddleburyCase& c : more()) cases.push_back(std::move(c));
  return cases;
}

TEST(FullChainMiddlebury, HeldOutViewsStayAboveTheirFloorsAndEveryFileIsAsRecorded) {
  for (const MiddleburyCase& c : MiddleburyCases()) {
    SCOPED_TRACE(std::string(c.dataset) + " " + c.mode);
    const std::string name = c.dataset;
    const std::string folder = "middlebury2005-" + name;
    const std::string data = dataDir() + "/" + folder;
    const Dataset set = DatasetOf(name);
    const std::string size = std::to_string(set.width) + "x" + std::to_string(set.height);
    std::vector<std::string> needed = {folder + "/cameras.txt"};
    for (const char* camera : {"cam1", "cam2", "cam3", "cam4", "cam5"}) {
      needed.push_back(folder + "/" + name + "_" + camera + "_" + size + ".yuv");
      needed.push_back(folder + "/" + name + "_depth_" + camera + "_" + size + ".yuv");
    }
    const std::string missing = testsupport::missingSampleData(needed);
    ASSERT_TRUE(missing.empty()) << missing;
    const auto view = [&](const std::string& camera) { return data + "/" + name + "_" + camera + "_" + size + ".yuv"; };
    const auto depth = [&](const std::string& camera) {
      return data + "/" + name + "_depth_" + camera + "_" + size + ".yuv";
    };

    TempDir out;
    const bool threeView = std::string(c.depthMode) != "QUARTER";
    // Three views: cam1 left, cam3 centre, cam5 right. Two views: cam1 and cam5.
    const std::string centre = threeView ? "cam3" : "cam5";
    std::vector<std::pair<std::string, std::string>> common = {
        {"SourceWidth", std::to_string(set.width)}, {"SourceHeight", std::to_string(set.height)},
        {"TotalNumberOfFrames", "1"},    {"StartFrame", "0"},
        {"NearestDepthValue1", set.nearDepth}, {"FarthestDepthValue1", set.farDepth},
        {"NearestDepthValue2", set.nearDepth}, {"FarthestDepthValue2", set.farDepth},
        {"CameraParameterFile", data + "/cameras.txt"},
        {"CameraName1", "cam1"},         {"CameraName2", centre},
    };
    if (threeView) {
      common.push_back({"NearestDepthValue3", set.nearDepth});
      common.push_back({"FarthestDepthValue3", set.farDepth});
    }
    const auto config = [&](std::vector<std::pair<std::string, std::string>> keys, const char* mode) {
      keys.insert(keys.begin(), common.begin(), common.end());
      keys.insert(keys.begin(), {"Mode", mode});
      return keys;
    };

    auto depthpack = config(c.depthpackKeys, c.depthMode);
    depthpack.push_back({"Depth1", depth("cam1")});
    depthpack.push_back({"Depth2", depth(centre)});
    if (threeView) depthpack.push_back({"Depth3", depth("cam5")});
    depthpack.push_back({"DepthBind", "depthbind.yuv"});
    WriteConfig(out.file("depthpack.cfg"), depthpack);

    auto residualpack = config(c.residualpackKeys, c.mode);
    residualpack.push_back({"Offset", "NO"});
    residualpack.push_back({"View1", view("cam1")});
    residualpack.push_back({"View2", view(centre)});
    if (threeView) residualpack.push_back({"View3", view("cam5")});
    residualpack.push_back({"DepthBind", "depthbind.yuv"});
    residualpack.push_back({"ResidualsBind", "residuals.yuv"});
    WriteConfig(out.file("residualpack.cfg"), residualpack);

    auto viewsynth = config(c.viewsynthKeys, c.mode);
    viewsynth.push_back({"View2", view(centre)});
    viewsynth.push_back({"DepthBind", "depthbind.yuv"});
    viewsynth.push_back({"ResidualsBind", "residuals.yuv"});
    std::vector<std::string> files = {"depthbind.yuv", "Dummydepthbind.yuv", "residuals.yuv"};
    for (int k : Targets(threeView)) {
      files.push_back("target" + std::to_string(k) + ".yuv");
      viewsynth.push_back({"Target" + std::to_string(k), files.back()});
    }
    WriteConfig(out.file("viewsynth.cfg"), viewsynth);

    RunProgram("depthpack", "depthpack.cfg", out.path());
    RunProgram("residualpack", "residualpack.cfg", out.path());
    RunProgram("viewsynth", "viewsynth.cfg", out.path());
    if (HasFatalFailure()) return;

    SideSpread spread;
    for (const HeldOutFloor& f : c.floors) {
      const Psnr p = MeasurePsnr(size, out.file("target" + std::to_string(f.target) + ".yuv"), view(f.camera));
      EXPECT_GE(p.y, f.minY) << "target " << f.target << " at " << f.camera << " (YUV " << p.yuv << ")";
      spread.Add(f.target, p.y);
    }
    spread.ExpectWithin(c.sideSpread);
    ExpectGoldens(c.goldenList, out.path(), files);
  }
}

}  // namespace

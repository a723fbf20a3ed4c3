// depthpack -> residualpack -> viewsynth as one chain, on a small scene that mkscene
// renders (every mode, with the configurations mkscene writes) and on the Middlebury
// Moebius still in the two standard modes, with the camera roles of scripts/demo.sh.
// Every output file is compared with its entry in tests/goldens, and every synthesized view
// that has a ground truth must stay above its PSNR floor (the measured value beside it).
#include <gtest/gtest.h>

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
    {"QUARTER_STACK", "QUARTER_STACK", true, 25.0},            // 26.45 (target 3)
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
    for (int k : Targets(c.threeView)) {
      const std::string synth = std::string("synth_") + c.mode + "_" + std::to_string(k) + ".yuv";
      files.push_back(synth);
      const Psnr p = MeasurePsnr(kSceneSize, dir + "/" + synth, dir + "/truth" + std::to_string(k) + ".yuv");
      if (p.y < worst) {
        worst = p.y;
        worstTarget = std::to_string(k);
      }
    }
    EXPECT_GE(worst, c.minTargetY) << "target " << worstTarget;
  }
  ExpectGoldens("chain_scene", dir, files);
}

// ---------------------------------------------------------------- Middlebury Moebius

// Floors sit about 1.2 dB under the value measured when the checksums were recorded
// (in the comment); the unwarped centre view scores 17.2 to 19.8 dB at these cameras.
struct HeldOutFloor {
  int target;
  const char* camera;
  double minY;  // floor of the Y PSNR against the camera's real picture
};

struct MoebiusCase {
  const char* mode;
  const char* depthMode;
  std::vector<std::pair<std::string, std::string>> depthpackKeys, residualpackKeys, viewsynthKeys;
  std::vector<HeldOutFloor> floors;
};

std::vector<MoebiusCase> MoebiusCases() {
  return {
      {"QUARTER_ODD_L",
       "QUARTER_ODD",
       {{"CameraName3", "cam5"}, {"VertualCameraName1", "cam3"}},
       {{"CameraName3", "cam5"}, {"VertualCameraName1", "cam2"}, {"VertualCameraName2", "cam4"},
        {"AddCameraName1", "cam1_5"}, {"AddCameraName2", "cam2_5"}, {"AddCameraName3", "cam3_5"},
        {"AddCameraName4", "cam4_5"}},
       {{"CameraName3", "cam5"}, {"TargetCameraName1", "cam1"}, {"TargetCameraName2", "cam1_5"},
        {"TargetCameraName3", "cam2"}, {"TargetCameraName4", "cam2_5"}, {"TargetCameraName6", "cam3_5"},
        {"TargetCameraName7", "cam4"}, {"TargetCameraName8", "cam4_5"}, {"TargetCameraName9", "cam5"}},
       {{3, "cam2", 36.0}, {7, "cam4", 36.5}}},  // measured 37.12, 37.63
      {"QUARTER_L",
       "QUARTER",
       {{"VertualCameraName1", "cam4"}},
       {{"VertualCameraName1", "cam4"}, {"AddCameraName1", "cam2"}, {"AddCameraName2", "cam4_5"}},
       {{"TargetCameraName1", "cam2"}, {"TargetCameraName2", "cam3"}, {"TargetCameraName3", "cam4"},
        {"TargetCameraName4", "cam4_5"}},
       {{1, "cam2", 32.5}, {2, "cam3", 32.5}, {3, "cam4", 34.0}}},  // measured 33.74, 33.80, 35.27
  };
}

TEST(FullChainMoebius, HeldOutViewsStayAboveTheirFloorsAndEveryFileIsAsRecorded) {
  const std::string data = dataDir() + "/middlebury2005-moebius";
  std::vector<std::string> needed = {"middlebury2005-moebius/cameras.txt"};
  for (const char* camera : {"cam1", "cam2", "cam3", "cam4", "cam5"}) {
    needed.push_back(std::string("middlebury2005-moebius/moebius_") + camera + "_456x368.yuv");
    needed.push_back(std::string("middlebury2005-moebius/moebius_depth_") + camera + "_456x368.yuv");
  }
  const std::string missing = testsupport::missingSampleData(needed);
  ASSERT_TRUE(missing.empty()) << missing;
  const auto view = [&](const std::string& camera) { return data + "/moebius_" + camera + "_456x368.yuv"; };
  const auto depth = [&](const std::string& camera) {
    return data + "/moebius_depth_" + camera + "_456x368.yuv";
  };

  for (const MoebiusCase& c : MoebiusCases()) {
    SCOPED_TRACE(c.mode);
    TempDir out;
    const bool threeView = std::string(c.depthMode) != "QUARTER";
    // Three views: cam1 left, cam3 centre, cam5 right. Two views: cam1 and cam5.
    const std::string centre = threeView ? "cam3" : "cam5";
    std::vector<std::pair<std::string, std::string>> common = {
        {"SourceWidth", "456"},          {"SourceHeight", "368"},
        {"TotalNumberOfFrames", "1"},    {"StartFrame", "0"},
        {"NearestDepthValue1", "2744.954128440367"}, {"FarthestDepthValue1", "8931.34328358209"},
        {"NearestDepthValue2", "2744.954128440367"}, {"FarthestDepthValue2", "8931.34328358209"},
        {"CameraParameterFile", data + "/cameras.txt"},
        {"CameraName1", "cam1"},         {"CameraName2", centre},
    };
    if (threeView) {
      common.push_back({"NearestDepthValue3", "2744.954128440367"});
      common.push_back({"FarthestDepthValue3", "8931.34328358209"});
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

    for (const HeldOutFloor& f : c.floors) {
      const Psnr p = MeasurePsnr("456x368", out.file("target" + std::to_string(f.target) + ".yuv"), view(f.camera));
      EXPECT_GE(p.y, f.minY) << "target " << f.target << " at " << f.camera << " (YUV " << p.yuv << ")";
    }
    ExpectGoldens(std::string("chain_moebius_") + c.mode, out.path(), files);
  }
}

}  // namespace

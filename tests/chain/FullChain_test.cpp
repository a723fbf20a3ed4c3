// depthpack -> residualpack -> viewsynth as one chain, on a small scene that mkscene
// renders (every mode, with the configurations mkscene writes) and on the Middlebury
// Moebius still in the two standard modes, with the camera roles of scripts/demo.sh.
// Every output file is compared with its recorded checksum, and every synthesized view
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

using Golden = std::map<std::string, std::string>;  // file name -> checksum

// Compares every file of the list with its recorded checksum; on a mismatch prints the
// whole table as measured, ready to paste once a change of the programs is meant to
// change their output.
void ExpectChecksums(const std::string& dir, const std::vector<std::string>& files, const Golden& golden) {
  std::string measured;
  bool same = true;
  for (const std::string& file : files) {
    const std::string actual = checksum(dir + "/" + file);
    measured += "    {\"" + file + "\", \"" + actual + "\"},\n";
    const auto recorded = golden.find(file);
    if (recorded == golden.end() || recorded->second != actual) {
      same = false;
      ADD_FAILURE() << file << ": checksum " << actual << ", recorded "
                    << (recorded == golden.end() ? std::string("none") : recorded->second);
    }
  }
  if (!same) ADD_FAILURE() << "measured checksums:\n" << measured;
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

// Every file the chain writes into the scene folder.
const Golden kSceneGolden = {
    {"depthbind_QUARTER.yuv", "d9c6baafb5b98d0f"},
    {"Dummydepthbind_QUARTER.yuv", "8d2b259aa7c2b383"},
    {"residuals_QUARTER.yuv", "081f1de50c816fe7"},
    {"synth_QUARTER_1.yuv", "5ca9378d065027a1"},
    {"synth_QUARTER_2.yuv", "b05d585d0465d232"},
    {"synth_QUARTER_3.yuv", "bc9f18b22ac94f0d"},
    {"synth_QUARTER_4.yuv", "5198ea803c595801"},
    {"residuals_QUARTER_L.yuv", "30a12a8d3f3924a7"},
    {"synth_QUARTER_L_1.yuv", "5ca9378d065027a1"},
    {"synth_QUARTER_L_2.yuv", "b05d585d0465d232"},
    {"synth_QUARTER_L_3.yuv", "bc9f18b22ac94f0d"},
    {"synth_QUARTER_L_4.yuv", "5198ea803c595801"},
    {"depthbind_QUARTER_STACK.yuv", "731e700d4fd57087"},
    {"Dummydepthbind_QUARTER_STACK.yuv", "46ad0802cee86383"},
    {"residuals_QUARTER_STACK.yuv", "74ff8c60407520ee"},
    {"synth_QUARTER_STACK_1.yuv", "6901d9e46195eed2"},
    {"synth_QUARTER_STACK_2.yuv", "11748bc4986da97c"},
    {"synth_QUARTER_STACK_3.yuv", "94a7c8c17418a9ca"},
    {"synth_QUARTER_STACK_4.yuv", "cd43089c8e9f79e6"},
    {"synth_QUARTER_STACK_6.yuv", "64e2e8139d7d4bde"},
    {"synth_QUARTER_STACK_7.yuv", "7edc30420af81c14"},
    {"synth_QUARTER_STACK_8.yuv", "1df2b6346e3797e3"},
    {"synth_QUARTER_STACK_9.yuv", "a086a74afba9697d"},
    {"depthbind_HALF_QUARTER_STACK.yuv", "c7083290bd0bf13f"},
    {"Dummydepthbind_HALF_QUARTER_STACK.yuv", "8d2b259aa7c2b383"},
    {"residuals_HALF_QUARTER_STACK.yuv", "fdba63244bf66801"},
    {"synth_HALF_QUARTER_STACK_1.yuv", "ac35da8f154880d6"},
    {"synth_HALF_QUARTER_STACK_2.yuv", "955033a8f66652bb"},
    {"synth_HALF_QUARTER_STACK_3.yuv", "f3b2491caf642d5b"},
    {"synth_HALF_QUARTER_STACK_4.yuv", "6ceb39b05da9f21a"},
    {"synth_HALF_QUARTER_STACK_6.yuv", "3f6288cc10364446"},
    {"synth_HALF_QUARTER_STACK_7.yuv", "deb2875794ca00fe"},
    {"synth_HALF_QUARTER_STACK_8.yuv", "916f93f3a1a8b85a"},
    {"synth_HALF_QUARTER_STACK_9.yuv", "b5c6c67360a2b561"},
    {"depthbind_QUARTER_ODD.yuv", "41e98b57552638b7"},
    {"Dummydepthbind_QUARTER_ODD.yuv", "8d2b259aa7c2b383"},
    {"residuals_QUARTER_ODD.yuv", "69e8bf30c4e5a03b"},
    {"synth_QUARTER_ODD_1.yuv", "2ef70729e429c4d1"},
    {"synth_QUARTER_ODD_2.yuv", "8efe83ee20600423"},
    {"synth_QUARTER_ODD_3.yuv", "c0907abbd4b5f3c7"},
    {"synth_QUARTER_ODD_4.yuv", "d4dceaa0edec9073"},
    {"synth_QUARTER_ODD_6.yuv", "5cea9550796c749e"},
    {"synth_QUARTER_ODD_7.yuv", "e12ae358d754f1eb"},
    {"synth_QUARTER_ODD_8.yuv", "95f11fcb09462bb9"},
    {"synth_QUARTER_ODD_9.yuv", "1f10faf1dfb614d3"},
    {"residuals_QUARTER_ODD_L.yuv", "9115556f7f572cbb"},
    {"synth_QUARTER_ODD_L_1.yuv", "2ef70729e429c4d1"},
    {"synth_QUARTER_ODD_L_2.yuv", "8efe83ee20600423"},
    {"synth_QUARTER_ODD_L_3.yuv", "c0907abbd4b5f3c7"},
    {"synth_QUARTER_ODD_L_4.yuv", "d4dceaa0edec9073"},
    {"synth_QUARTER_ODD_L_6.yuv", "5cea9550796c749e"},
    {"synth_QUARTER_ODD_L_7.yuv", "e12ae358d754f1eb"},
    {"synth_QUARTER_ODD_L_8.yuv", "95f11fcb09462bb9"},
    {"synth_QUARTER_ODD_L_9.yuv", "1f10faf1dfb614d3"},
    {"depthbind_FULL_ODD.yuv", "0f0e05b3b818eb04"},
    {"Dummydepthbind_FULL_ODD.yuv", "7c2a450cf633c383"},
    {"residuals_FULL_ODD_L.yuv", "dd4b05aace46ee35"},
    {"synth_FULL_ODD_L_1.yuv", "db68769fcae47de8"},
    {"synth_FULL_ODD_L_2.yuv", "f3371de24ca36422"},
    {"synth_FULL_ODD_L_3.yuv", "c42a49aa4491c66d"},
    {"synth_FULL_ODD_L_4.yuv", "906604b7c020739e"},
    {"synth_FULL_ODD_L_6.yuv", "2c632c977bb5d6f1"},
    {"synth_FULL_ODD_L_7.yuv", "4eeef2c2ea50ad4e"},
    {"synth_FULL_ODD_L_8.yuv", "fd7a0d62331ab5a3"},
    {"synth_FULL_ODD_L_9.yuv", "819172dadea0e586"},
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
  ExpectChecksums(dir, files, kSceneGolden);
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
  const Golden& golden;
};

const Golden kMoebiusOddGolden = {
    {"depthbind.yuv", "5a10652a0dc27d7d"},
    {"Dummydepthbind.yuv", "34c5e5356684a643"},
    {"residuals.yuv", "9ff784f70b74ba7a"},
    {"target1.yuv", "89bbb82df444ac33"},
    {"target2.yuv", "6b1b57cf5784818f"},
    {"target3.yuv", "425e69634d40610b"},
    {"target4.yuv", "77c41a939d717e9c"},
    {"target6.yuv", "4d2fecf455dbcc6b"},
    {"target7.yuv", "6ffa064eeb7acb84"},
    {"target8.yuv", "88f0435f363b9994"},
    {"target9.yuv", "e80138c820db9747"},
};

const Golden kMoebiusTwoViewGolden = {
    {"depthbind.yuv", "c272e268aa9a449f"},
    {"Dummydepthbind.yuv", "34c5e5356684a643"},
    {"residuals.yuv", "4ef8c0f49ac34dab"},
    {"target1.yuv", "811afba019a19f3a"},
    {"target2.yuv", "758d605b0051dafa"},
    {"target3.yuv", "7df3131437e88a4b"},
    {"target4.yuv", "30785191b8a3bfba"},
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
       {{3, "cam2", 36.0}, {7, "cam4", 36.5}},  // measured 37.12, 37.63
       kMoebiusOddGolden},
      {"QUARTER_L",
       "QUARTER",
       {{"VertualCameraName1", "cam4"}},
       {{"VertualCameraName1", "cam4"}, {"AddCameraName1", "cam2"}, {"AddCameraName2", "cam4_5"}},
       {{"TargetCameraName1", "cam2"}, {"TargetCameraName2", "cam3"}, {"TargetCameraName3", "cam4"},
        {"TargetCameraName4", "cam4_5"}},
       {{1, "cam2", 32.5}, {2, "cam3", 32.5}, {3, "cam4", 34.0}},  // measured 33.74, 33.80, 35.27
       kMoebiusTwoViewGolden},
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
    ExpectChecksums(out.path(), files, c.golden);
  }
}

}  // namespace

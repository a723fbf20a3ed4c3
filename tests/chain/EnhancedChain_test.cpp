// viewsynth with Synthesis=ENHANCED after depthpack and residualpack as they
// run by default: on a small scene that mkscene renders (every mode) and on
// the Middlebury stills (the two standard three-view modes). Every target it
// writes is compared with its entry in tests/goldens/chain_*_enhanced.txt (the
// enhanced synthesis has lists of its own; the REFERENCE lists of
// FullChain_test stay as they are), its held-out views must beat REFERENCE's
// by the margins measured, the same bytes and console text must come out at
// every thread count, and a target at the centre camera reproduces View2.
// (The scene here is small: its targets only keep up with REFERENCE's.)
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "TestSupport.h"

using testsupport::binDir;
using testsupport::checksum;
using testsupport::dataDir;
using testsupport::maskTimes;
using testsupport::readFile;
using testsupport::RunResult;
using testsupport::TempDir;

namespace {

// Mean luma PSNR of two sequences as yuvpsnr reports it; -1 when it gives none.
double LumaPsnr(const std::string& size, const std::string& a, const std::string& b) {
  const RunResult r = testsupport::run("'" + binDir() + "/yuvpsnr' --size " + size + " '" + a + "' '" + b + "'");
  std::istringstream lines(r.out);
  for (std::string line; std::getline(lines, line);) {
    std::istringstream words(line);
    std::string first;
    double y = 0.0;
    if (words >> first && first == "mean" && words >> y) return y;
  }
  return -1.0;
}

// Runs a program in dir; it must end with exit code 0 after every frame. Returns its console text.
std::string RunProgram(const std::string& program, const std::string& arguments, const std::string& dir) {
  const RunResult r = testsupport::run("'" + binDir() + "/" + program + "' " + arguments, dir);
  EXPECT_EQ(r.exitCode, 0) << program << " " << arguments << "\n" << r.out << r.err;
  EXPECT_EQ(r.out.find("QRJ: Data files: EOF."), std::string::npos) << program << " " << arguments << "\n" << r.out;
  return r.out;
}

// ---------------------------------------------------------------- generated scene

struct SceneMode {
  const char* mode;       // residualpack and viewsynth
  const char* depthMode;  // depthpack
  bool threeView;
};

const SceneMode kSceneModes[] = {
    {"QUARTER", "QUARTER", false},
    {"QUARTER_L", "QUARTER", false},
    {"QUARTER_STACK", "QUARTER_STACK", true},
    {"HALF_QUARTER_STACK", "HALF_QUARTER_STACK", true},
    {"QUARTER_ODD", "QUARTER_ODD", true},
    {"QUARTER_ODD_L", "QUARTER_ODD", true},
    {"FULL_ODD_L", "FULL_ODD", true},
};

std::vector<int> TargetsOf(bool threeView) {
  if (threeView) return {1, 2, 3, 4, 6, 7, 8, 9};
  return {1, 2, 3, 4};
}

// A scene of `size` and `frames` rendered by mkscene, and the packed files of
// every mode made by depthpack and residualpack with the configurations mkscene wrote.
class PackedScene {
 public:
  PackedScene(const std::string& size, int frames) {
    const RunResult r = testsupport::run("'" + binDir() + "/mkscene' --out scene --size " + size + " --frames " +
                                             std::to_string(frames),
                                         m_folder.path());
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    std::map<std::string, bool> packed;
    for (const SceneMode& m : kSceneModes) {
      if (!packed[m.depthMode]) RunProgram("depthpack", std::string("depthpack_") + m.depthMode + ".cfg", Dir());
      packed[m.depthMode] = true;
      RunProgram("residualpack", std::string("residualpack_") + m.mode + ".cfg", Dir());
    }
  }
  std::string Dir() const { return m_folder.file("scene"); }

 private:
  TempDir m_folder;
};

// The mean Y PSNR of a mode's targets against the rendered truths.
double MeanPsnr(const PackedScene& scene, const std::string& size, const SceneMode& m, const std::string& prefix) {
  double sum = 0.0;
  for (int k : TargetsOf(m.threeView))
    sum += LumaPsnr(size, scene.Dir() + "/" + prefix + std::to_string(k) + ".yuv",
                    scene.Dir() + "/truth" + std::to_string(k) + ".yuv");
  return sum / double(TargetsOf(m.threeView).size());
}

TEST(EnhancedChain, SceneEveryModeWritesTheRecordedTargetsAndKeepsUpWithTheReferenceSynthesis) {
  const std::string size = "128x96";
  const PackedScene scene(size, 2);
  if (HasFailure()) return;
  for (const SceneMode& m : kSceneModes) {
    SCOPED_TRACE(m.mode);
    const std::string config = std::string("viewsynth_") + m.mode + ".cfg";
    std::string enhanced = config + " Synthesis=ENHANCED";
    for (int k : TargetsOf(m.threeView))
      enhanced += " Target" + std::to_string(k) + "=enhanced_" + m.mode + "_" + std::to_string(k) + ".yuv";
    RunProgram("viewsynth", config, scene.Dir());
    RunProgram("viewsynth", enhanced, scene.Dir());
    for (int k : TargetsOf(m.threeView)) {
      const std::string file = std::string("enhanced_") + m.mode + "_" + std::to_string(k) + ".yuv";
      testsupport::ExpectGoldenFile("chain_scene_enhanced", file, scene.Dir() + "/" + file);
    }
    // mkscene's configurations write synth_<mode>_<k>.yuv.
    const double reference = MeanPsnr(scene, size, m, std::string("synth_") + m.mode + "_");
    const double better = MeanPsnr(scene, size, m, std::string("enhanced_") + m.mode + "_");
    // Measured: 0.08 dB below to 0.12 dB above REFERENCE. At this size the
    // scene's textures lie near the sampling limit and sub-pixel positions buy
    // little; the gains show at full size (bench/enhanced_quality.sh: 0.4 to
    // 0.9 dB at 1024 x 768).
    EXPECT_GT(better, reference - 0.3) << "REFERENCE " << reference << ", ENHANCED " << better;
  }
}

// ---------------------------------------------------------------- Middlebury

struct MiddleburyCase {
  const char* dataset;
  const char* mode;
  const char* depthMode;
  // Centre camera and the cameras of targets 1-4, 6-9; depthpack's and residualpack's virtual cameras.
  const char* depthVirtual1;
  const char* depthVirtual2;
  double minGain;  // mean gain (dB) of the held-out views cam2 and cam4 over REFERENCE
};

// Gains measured when the checksums were recorded: Moebius 1.69 and 1.52 dB,
// Reindeer 1.49 and 0.49 dB.
const MiddleburyCase kMiddleburyCases[] = {
    {"moebius", "QUARTER_ODD_L", "QUARTER_ODD", "cam3", "", 1.4},
    {"moebius", "QUARTER_STACK", "QUARTER_STACK", "cam2", "cam4", 1.2},
    {"reindeer", "QUARTER_ODD_L", "QUARTER_ODD", "cam3", "", 1.2},
    {"reindeer", "QUARTER_STACK", "QUARTER_STACK", "cam2", "cam4", 0.3},
};

TEST(EnhancedChain, MiddleburyHeldOutViewsBeatTheReferenceSynthesisAndEveryTargetIsAsRecorded) {
  for (const MiddleburyCase& c : kMiddleburyCases) {
    SCOPED_TRACE(std::string(c.dataset) + " " + c.mode);
    const std::string name = c.dataset;
    const std::string data = dataDir() + "/middlebury2005-" + name;
    const bool reindeer = name == "reindeer";
    const std::string size = reindeer ? "440x368" : "456x368";
    const std::string width = reindeer ? "440" : "456";
    const std::string nearDepth = reindeer ? "2992" : "2744.954128440367";
    const std::string farDepth = reindeer ? "9809.83606557377" : "8931.34328358209";
    const auto view = [&](const std::string& camera) { return data + "/" + name + "_" + camera + "_" + size + ".yuv"; };
    const auto depth = [&](const std::string& camera) {
      return data + "/" + name + "_depth_" + camera + "_" + size + ".yuv";
    };
    const std::string missing = testsupport::missingSampleData(
        {"middlebury2005-" + name + "/cameras.txt", "middlebury2005-" + name + "/" + name + "_cam2_" + size + ".yuv"});
    ASSERT_TRUE(missing.empty()) << missing;

    TempDir out;
    std::string common = "Mode " + std::string("@MODE@") + "\nSourceWidth " + width + "\nSourceHeight 368\n" +
                         "TotalNumberOfFrames 1\nStartFrame 0\n";
    for (int camera = 1; camera <= 3; ++camera)
      common += "NearestDepthValue" + std::to_string(camera) + " " + nearDepth + "\nFarthestDepthValue" +
                std::to_string(camera) + " " + farDepth + "\n";
    common += "CameraParameterFile " + data + "/cameras.txt\nCameraName1 cam1\nCameraName2 cam3\nCameraName3 cam5\n";
    const auto withMode = [&](const std::string& mode) { return std::regex_replace(common, std::regex("@MODE@"), mode); };
    const std::string virtuals = "VertualCameraName1 " + std::string(c.depthVirtual1) + "\n" +
                                 (c.depthVirtual2[0] ? "VertualCameraName2 " + std::string(c.depthVirtual2) + "\n" : "");
    testsupport::writeFile(out.file("depthpack.cfg"), withMode(c.depthMode) + virtuals + "Depth1 " + depth("cam1") +
                                                          "\nDepth2 " + depth("cam3") + "\nDepth3 " + depth("cam5") +
                                                          "\nDepthBind depthbind.yuv\n");
    testsupport::writeFile(out.file("residualpack.cfg"),
                           withMode(c.mode) + "VertualCameraName1 cam2\nVertualCameraName2 cam4\n"
                                              "AddCameraName1 cam1_5\nAddCameraName2 cam2_5\nAddCameraName3 cam3_5\n"
                                              "AddCameraName4 cam4_5\nOffset NO\nView1 " + view("cam1") +
                               "\nView2 " + view("cam3") + "\nView3 " + view("cam5") +
                               "\nDepthBind depthbind.yuv\nResidualsBind residuals.yuv\n");
    const char* cameras[8] = {"cam1", "cam1_5", "cam2", "cam2_5", "cam3_5", "cam4", "cam4_5", "cam5"};
    std::string targets;
    for (int slot = 0; slot < 8; ++slot) {
      const int k = slot < 4 ? slot + 1 : slot + 2;
      targets += "TargetCameraName" + std::to_string(k) + " " + cameras[slot] + "\nTarget" + std::to_string(k) +
                 " target" + std::to_string(k) + ".yuv\n";
    }
    testsupport::writeFile(out.file("viewsynth.cfg"), withMode(c.mode) + targets + "View2 " + view("cam3") +
                                                          "\nDepthBind depthbind.yuv\nResidualsBind residuals.yuv\n");
    RunProgram("depthpack", "depthpack.cfg", out.path());
    RunProgram("residualpack", "residualpack.cfg", out.path());
    RunProgram("viewsynth", "viewsynth.cfg Target3=reference3.yuv Target7=reference7.yuv", out.path());
    RunProgram("viewsynth", "viewsynth.cfg Synthesis=ENHANCED", out.path());
    if (HasFailure()) return;

    const double reference = (LumaPsnr(size, out.file("reference3.yuv"), view("cam2")) +
                              LumaPsnr(size, out.file("reference7.yuv"), view("cam4"))) / 2;
    const double better =
        (LumaPsnr(size, out.file("target3.yuv"), view("cam2")) + LumaPsnr(size, out.file("target7.yuv"), view("cam4"))) /
        2;
    EXPECT_GT(better - reference, c.minGain) << "REFERENCE " << reference << ", ENHANCED " << better;
    for (int k : TargetsOf(true)) {
      const std::string file = "target" + std::to_string(k) + ".yuv";
      testsupport::ExpectGoldenFile("chain_middlebury_enhanced", name + "_" + c.mode + "_" + file, out.file(file));
    }
  }
}

// ---------------------------------------------------------------- properties

// Odd modes: a target at the centre camera reproduces View2 byte for byte
// (the depth warp moves nothing, the cubic filter at phase 0 is the sample
// itself, no hole leaves room for the residual).
TEST(EnhancedChain, TargetAtTheCentreCameraEqualsView2) {
  const PackedScene scene("64x48", 2);
  if (HasFailure()) return;
  for (const char* mode : {"QUARTER_ODD", "QUARTER_ODD_L", "FULL_ODD_L"}) {
    SCOPED_TRACE(mode);
    RunProgram("viewsynth",
        std::string("viewsynth_") + mode + ".cfg Synthesis=ENHANCED TargetCameraName2=cam2 Target2=centre.yuv "
                                           "TargetCameraName7=cam2 Target7=centre7.yuv",
        scene.Dir());
    EXPECT_EQ(readFile(scene.Dir() + "/centre.yuv"), readFile(scene.Dir() + "/view2.yuv"));
    EXPECT_EQ(readFile(scene.Dir() + "/centre7.yuv"), readFile(scene.Dir() + "/view2.yuv"));
  }
}

// Synthesis=REFERENCE given on the command line is the default: the same bytes.
TEST(EnhancedChain, NamingTheReferenceSynthesisChangesNothing) {
  const PackedScene scene("64x48", 2);
  if (HasFailure()) return;
  for (const SceneMode& m : {kSceneModes[2], kSceneModes[5]}) {
    SCOPED_TRACE(m.mode);
    const std::string config = std::string("viewsynth_") + m.mode + ".cfg";
    std::string named = config + " Synthesis=REFERENCE";
    for (int k : TargetsOf(true)) named += " Target" + std::to_string(k) + "=named_" + std::to_string(k) + ".yuv";
    RunProgram("viewsynth", config, scene.Dir());
    RunProgram("viewsynth", named, scene.Dir());
    for (int k : TargetsOf(true))
      EXPECT_EQ(checksum(scene.Dir() + "/named_" + std::to_string(k) + ".yuv"),
                checksum(scene.Dir() + "/synth_" + m.mode + "_" + std::to_string(k) + ".yuv"))
          << "target " << k;
  }
}

// Every mode at 1, 2, 3 and 8 threads, with fixed values and, in two modes,
// with per-frame values (an NFT file whose ranges and camera positions change
// every frame, so that every warp refits its geometry each frame): the same
// target bytes and the same console text (times masked).
TEST(EnhancedChain, EveryThreadCountWritesTheSameBytesAndConsoleText) {
  constexpr int kFrames = 9;  // more than are in flight at once
  const PackedScene scene("64x48", kFrames);
  if (HasFailure()) return;
  // x of the NFT triples (targets 1-4, centre, 6-9) in mkscene's layout, moved per frame.
  const double x[9] = {-40, -30, -20, -10, 0, 10, 20, 30, 40};
  std::ostringstream nft;
  nft.precision(17);
  for (int f = 0; f < kFrames; ++f)
    for (int t = 0; t < 9; ++t)
      nft << 1000 + 20 * (f % 2) << ", 4000, " << x[t] + 0.5 * (f % 3) << (t < 8 ? ", " : "\n");
  testsupport::writeFile(scene.Dir() + "/changing_nft.txt", nft.str());
  for (const SceneMode& m : kSceneModes) {
    for (bool perFrame : {false, true}) {
      if (perFrame && std::string(m.mode) != "QUARTER_ODD_L" && std::string(m.mode) != "QUARTER_STACK") continue;
      SCOPED_TRACE(std::string(m.mode) + (perFrame ? " per-frame values" : ""));
      std::map<std::string, std::string> first;
      std::string firstConsole;
      for (int threads : {1, 2, 3, 8}) {
        const std::string tag = "t" + std::to_string(threads);
        std::string arguments = std::string("viewsynth_") + m.mode + ".cfg Synthesis=ENHANCED NumberOfThreads=" +
                                std::to_string(threads) + " TotalNumberOfFrames=" + std::to_string(kFrames);
        if (perFrame) arguments += " NearestDepthValue1=0 FarthestDepthValue1=0 NFTFile=changing_nft.txt";
        for (int k : TargetsOf(m.threeView))
          arguments += " Target" + std::to_string(k) + "=threads_" + tag + "_" + std::to_string(k) + ".yuv";
        const std::string console = std::regex_replace(maskTimes(RunProgram("viewsynth", arguments, scene.Dir())),
                                                       std::regex("threads_t[0-9]+|NumberOfThreads : [0-9]+"), "N");
        std::map<std::string, std::string> sums;
        for (int k : TargetsOf(m.threeView))
          sums[std::to_string(k)] = checksum(scene.Dir() + "/threads_" + tag + "_" + std::to_string(k) + ".yuv");
        if (threads == 1) {
          for (const auto& [k, sum] : sums) ASSERT_NE(sum, "missing") << "target " << k;
          first = sums;
          firstConsole = console;
          continue;
        }
        EXPECT_EQ(sums, first) << threads << " threads";
        EXPECT_EQ(console, firstConsole) << threads << " threads";
      }
    }
  }
}

}  // namespace

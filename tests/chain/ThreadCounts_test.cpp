// The chain depthpack -> residualpack -> viewsynth in every mode at 1, 2, 3 and 8
// threads, on a small scene that mkscene renders: every output file and the console
// text (times masked) must be the same byte for byte whatever the thread count. The
// runs hold more frames than are in flight, pass the fill colour refresh of frame 24,
// start residualpack past frame 0 with Offset YES, and take per-frame values that
// change from frame to frame, so that everything carried between frames shows.
// (FullChain_test compares the outputs of the default thread count with the goldens.)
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
using testsupport::maskTimes;
using testsupport::RunResult;
using testsupport::TempDir;
using testsupport::writeFile;

namespace {

constexpr const char* kSize = "64x48";
constexpr int kFrames = 27;
const int kThreadCounts[] = {1, 2, 3, 8};

struct ModeCase {
  std::string mode;       // residualpack and viewsynth
  std::string depthMode;  // depthpack
  std::vector<int> targets;
};

// Key/value lines of a configuration file that mkscene wrote.
std::map<std::string, std::string> ReadConfig(const std::string& path) {
  std::map<std::string, std::string> keys;
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);) {
    std::istringstream words(line);
    std::string key, value;
    if (words >> key >> value && key[0] != '#') keys[key] = value;
  }
  return keys;
}

// x of a camera of the generated scene (baseline 50): cam1 -50, target1 ... target4
// -40 ... -10, cam2 0, target6 ... target9 10 ... 40, cam3 50; 0 for no camera.
double CameraX(const std::string& name) {
  if (name == "cam1") return -50;
  if (name == "cam2") return 0;
  if (name == "cam3") return 50;
  if (name.rfind("target", 0) == 0) return 10.0 * (std::stoi(name.substr(6)) - 5);
  return 0;
}

// Per-frame values of frame k: the configured range with a near that alternates,
// and the camera's x moved a little, in a cycle of three frames.
double NearOf(int k) { return 1000 + 20 * (k % 2); }
double XOf(double x, int k) { return x + 0.5 * (k % 3); }

std::string Number(double v) {
  std::ostringstream out;
  out.precision(17);
  out << v;
  return out.str();
}

// Writes the per-frame value files of the camera keys given (key -> value file
// suffix) and returns the overrides that name them and switch to per-frame values.
std::vector<std::string> ValueFiles(const std::string& dir, const std::string& tag,
                                    const std::map<std::string, std::string>& config,
                                    const std::vector<std::pair<std::string, std::string>>& slots) {
  std::vector<std::string> overrides = {"NearestDepthValue1=0", "FarthestDepthValue1=0"};
  for (const auto& [key, suffix] : slots) {
    const auto named = config.find(key);
    const double x = CameraX(named == config.end() ? "" : named->second);
    std::string nearText, farText, transText;
    for (int k = 0; k < kFrames; ++k) {
      nearText += Number(NearOf(k)) + "\n";
      farText += "4000\n";
      transText += Number(XOf(x, k)) + "\n";
    }
    for (const auto& [quantity, text] : {std::pair<std::string, std::string>{"Near", nearText},
                                         {"Far", farText},
                                         {"Trans", transText}}) {
      const std::string file = tag + "_" + quantity + suffix + ".txt";
      writeFile(dir + "/" + file, text);
      overrides.push_back(quantity + suffix + "=" + file);
    }
  }
  return overrides;
}

// The NFT file of viewsynth: per frame nine triples (targets 1-4, centre, 6-9).
std::string NftFile(const std::string& dir, const std::string& tag, const std::map<std::string, std::string>& config) {
  const char* keys[] = {"TargetCameraName1", "TargetCameraName2", "TargetCameraName3",
                        "TargetCameraName4", "CameraName2",       "TargetCameraName6",
                        "TargetCameraName7", "TargetCameraName8", "TargetCameraName9"};
  std::string text;
  for (int k = 0; k < kFrames; ++k) {
    for (const char* key : keys) {
      const auto named = config.find(key);
      const double x = CameraX(named == config.end() ? "" : named->second);
      text += Number(NearOf(k)) + ", 4000, " + Number(XOf(x, k)) + ",";
    }
    text.back() = '\n';
  }
  const std::string file = tag + "_nft.txt";
  writeFile(dir + "/" + file, text);
  return file;
}

class ThreadCounts : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    folder = new TempDir;
    const RunResult r = testsupport::run("'" + binDir() + "/mkscene' --out scene --size " + kSize + " --frames " +
                                             std::to_string(kFrames),
                                         folder->path());
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  }

  // Every mode that mkscene wrote configurations for: the depthpack mode that
  // feeds it is the one its DepthBind file is named after, its targets are
  // the Target keys of its viewsynth configuration.
  static std::vector<ModeCase> Modes() {
    std::vector<ModeCase> modes;
    for (const char* mode : {"QUARTER", "QUARTER_L", "QUARTER_STACK", "HALF_QUARTER_STACK", "QUARTER_ODD",
                             "QUARTER_ODD_L", "FULL_ODD_L"}) {
      ModeCase c{mode, "", {}};
      const std::string depthBind = ReadConfig(Dir() + "/residualpack_" + c.mode + ".cfg")["DepthBind"];
      c.depthMode = std::regex_replace(depthBind, std::regex("^depthbind_(.*)\\.yuv$"), "$1");
      const std::map<std::string, std::string> view = ReadConfig(Dir() + "/viewsynth_" + c.mode + ".cfg");
      for (int k = 1; k <= 9; ++k)
        if (view.count("Target" + std::to_string(k))) c.targets.push_back(k);
      modes.push_back(c);
    }
    return modes;
  }
  static void TearDownTestSuite() {
    delete folder;
    folder = nullptr;
  }
  static std::string Dir() { return folder->file("scene"); }

  // Runs a program in the scene folder with its configuration and overrides; it
  // must end with exit code 0 after every frame. Returns its console text.
  static std::string Run(const std::string& program, const std::string& config,
                         const std::vector<std::string>& overrides) {
    std::string command = "'" + binDir() + "/" + program + "' '" + config + "'";
    for (const std::string& o : overrides) command += " '" + o + "'";
    const RunResult r = testsupport::run(command, Dir());
    EXPECT_EQ(r.exitCode, 0) << command << "\n" << r.out << r.err;
    EXPECT_EQ(r.out.find("QRJ: Data files: EOF."), std::string::npos) << command << "\n" << r.out;
    return maskTimes(r.out);
  }

  // The whole chain of one mode at `threads` threads; returns console texts and
  // checksums of every output, keyed so that runs at other counts compare.
  static std::map<std::string, std::string> Chain(const ModeCase& c, int threads, bool perFrameValues,
                                                  std::map<std::string, std::string>& consoles) {
    const std::string dir = Dir();
    const std::string tag = c.mode + (perFrameValues ? "_values" : "") + "_t" + std::to_string(threads);
    const std::string count = "NumberOfThreads=" + std::to_string(threads);
    // Per-frame values make every warper refit its geometry on every frame: fewer
    // frames, still more than are in flight at once.
    const std::string frames = "TotalNumberOfFrames=" + std::to_string(perFrameValues ? 8 : kFrames);
    std::map<std::string, std::string> sums;
    auto keep = [&](const std::string& role, const std::string& file) { sums[role] = checksum(dir + "/" + file); };
    // The listing names the files, which carry the thread count, and the count itself.
    auto console = [&](const std::string& role, const std::string& text) {
      consoles[role] = std::regex_replace(text, std::regex("_t[0-9]+|NumberOfThreads : [0-9]+"), "_tN");
    };

    const std::string depthConfig = "depthpack_" + c.depthMode + ".cfg";
    std::vector<std::string> depth = {count, "StartFrame=0", frames,
                                      "DepthBind=depthbind_" + tag + ".yuv"};
    if (perFrameValues) {
      for (const std::string& o :
           ValueFiles(dir, tag + "_dp", ReadConfig(dir + "/" + depthConfig),
                      {{"CameraName1", "1"}, {"CameraName2", "2"}, {"CameraName3", "3"},
                       {"VertualCameraName1", "V1"}, {"VertualCameraName2", "V2"}}))
        depth.push_back(o);
    }
    console("depthpack", Run("depthpack", depthConfig, depth));
    keep("depthbind", "depthbind_" + tag + ".yuv");
    keep("dummy", "Dummydepthbind_" + tag + ".yuv");

    const std::string residualConfig = "residualpack_" + c.mode + ".cfg";
    std::vector<std::string> residual = {count, "StartFrame=0", frames,
                                         "DepthBind=depthbind_" + tag + ".yuv",
                                         "ResidualsBind=residuals_" + tag + ".yuv"};
    std::vector<std::string> valueOverrides;
    if (perFrameValues) {
      valueOverrides = ValueFiles(dir, tag + "_rp", ReadConfig(dir + "/" + residualConfig),
                                  {{"CameraName1", "1"}, {"CameraName2", "2"}, {"CameraName3", "3"},
                                   {"VertualCameraName1", "V1"}, {"VertualCameraName2", "V2"},
                                   {"AddCameraName1", "A1"}, {"AddCameraName2", "A2"},
                                   {"AddCameraName3", "A3"}, {"AddCameraName4", "A4"}});
      residual.insert(residual.end(), valueOverrides.begin(), valueOverrides.end());
    }
    console("residualpack", Run("residualpack", residualConfig, residual));
    keep("residuals", "residuals_" + tag + ".yuv");
    // Carried state of residualpack: a run that starts past frame 0 (the fill
    // colour is taken on its first frame, then refreshed on frame 24) and reads
    // DepthBind from its frame 0 (Offset YES).
    std::vector<std::string> offset = residual;
    offset.push_back("StartFrame=19");
    offset.push_back("TotalNumberOfFrames=7");
    offset.push_back("Offset=YES");
    offset.push_back("ResidualsBind=residuals_offset_" + tag + ".yuv");
    console("residualpack offset", Run("residualpack", residualConfig, offset));
    keep("residuals offset", "residuals_offset_" + tag + ".yuv");

    const std::string viewConfig = "viewsynth_" + c.mode + ".cfg";
    std::vector<std::string> view = {count, "StartFrame=0", frames,
                                     "DepthBind=depthbind_" + tag + ".yuv",
                                     "ResidualsBind=residuals_" + tag + ".yuv"};
    if (perFrameValues) {
      view.push_back("NearestDepthValue1=0");
      view.push_back("FarthestDepthValue1=0");
      view.push_back("NFTFile=" + NftFile(dir, tag, ReadConfig(dir + "/" + viewConfig)));
    }
    for (int k : c.targets)
      view.push_back("Target" + std::to_string(k) + "=synth_" + tag + "_" + std::to_string(k) + ".yuv");
    console("viewsynth", Run("viewsynth", viewConfig, view));
    for (int k : c.targets) keep("target " + std::to_string(k), "synth_" + tag + "_" + std::to_string(k) + ".yuv");
    return sums;
  }

  void ExpectSameForEveryThreadCount(const ModeCase& c, bool perFrameValues) {
    std::map<std::string, std::string> firstConsoles;
    const std::map<std::string, std::string> first = Chain(c, kThreadCounts[0], perFrameValues, firstConsoles);
    for (const auto& [role, sum] : first) ASSERT_NE(sum, "missing") << role;
    for (size_t i = 1; i < std::size(kThreadCounts); ++i) {
      SCOPED_TRACE("threads " + std::to_string(kThreadCounts[i]));
      std::map<std::string, std::string> consoles;
      EXPECT_EQ(Chain(c, kThreadCounts[i], perFrameValues, consoles), first);
      for (const auto& [program, text] : firstConsoles) EXPECT_EQ(consoles[program], text) << program;
    }
  }

  static TempDir* folder;
};
TempDir* ThreadCounts::folder = nullptr;

TEST_F(ThreadCounts, EveryModeWritesTheSameBytesAndConsoleTextAtOneTwoThreeAndEightThreads) {
  const std::vector<ModeCase> modes = Modes();
  ASSERT_EQ(modes.size(), 7u);
  for (const ModeCase& c : modes) {
    SCOPED_TRACE(c.mode);
    ASSERT_FALSE(c.depthMode.empty());
    ASSERT_GE(c.targets.size(), 4u);
    ExpectSameForEveryThreadCount(c, false);
  }
}

TEST_F(ThreadCounts, PerFrameValuesThatChangeEveryFrameGiveTheSameBytesAtEveryThreadCount) {
  const std::vector<ModeCase> modes = Modes();
  for (size_t i : {1, 2, 5}) {  // QUARTER_L, QUARTER_STACK, QUARTER_ODD_L
    const ModeCase& c = modes[i];
    SCOPED_TRACE(c.mode);
    ExpectSameForEveryThreadCount(c, true);
  }
}

}  // namespace

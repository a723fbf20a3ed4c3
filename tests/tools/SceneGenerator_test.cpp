/*
 * Runs the mkscene program through the shell and checks what it leaves on disk: picture sequences,
 * camera file and configuration files, or an error message and no folder. The SmallScene fixture
 * generates one 64x48 scene per suite run, and its tests only read that shared folder, each after
 * asserting that the run succeeded. Tests that need other arguments work in temporary folders of
 * their own. Where a value can be computed, the test links the generator's own code (rig,
 * renderer, depth levels, mode tables) and compares it with the bytes read back. One test goes
 * further and runs depthpack, residualpack and viewsynth on the configurations, in the order in
 * which each feeds the next.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "TestSupport.h"
#include "common/CIYuv.h"
#include "common/CameraParameterFile.h"
#include "tools/DepthLevel.h"
#include "tools/SceneConfigs.h"
#include "tools/SceneRenderer.h"
#include "tools/SceneRig.h"

using namespace view_synthesis;
using namespace view_synthesis::tools;
using testsupport::TempDir;

namespace {

// Three cameras with a view and a depth sequence each, and eight targets with a truth and a
// truthdepth sequence each: 3 * 2 + 8 * 2 = 22 names. Number 5 is left out because the middle
// place of the rig belongs to cam2, whose picture is view2.yuv.
const char* const kSequences[] = {"view1.yuv",       "view2.yuv",       "view3.yuv",       "depth1.yuv",
                                  "depth2.yuv",      "depth3.yuv",      "truth1.yuv",      "truth2.yuv",
                                  "truth3.yuv",      "truth4.yuv",      "truth6.yuv",      "truth7.yuv",
                                  "truth8.yuv",      "truth9.yuv",      "truthdepth1.yuv", "truthdepth2.yuv",
                                  "truthdepth3.yuv", "truthdepth4.yuv", "truthdepth6.yuv", "truthdepth7.yuv",
                                  "truthdepth8.yuv", "truthdepth9.yuv"};

// The arguments enter the shell command as they are, so a caller has to quote a value that holds a
// blank, as the 'v 1.yuv' case in SceneArguments does.
std::string mkscene(const std::string& arguments) { return testsupport::binDir() + "/mkscene " + arguments; }

// Fingerprints a whole generated scene, so that two runs compare with one map comparison and a
// failure names the files that differ. A file that cannot be read enters as "missing", so a file
// absent from one run alone also shows as a difference.
std::map<std::string, std::string> checksums(const TempDir& dir) {
  std::map<std::string, std::string> sums;
  for (const char* name : kSequences) sums[name] = testsupport::checksum(dir.file(name));
  sums["cameras.txt"] = testsupport::checksum(dir.file("cameras.txt"));
  return sums;
}

// Key -> value of a configuration file; fails the test on any line that the
// programs' reader would not take as one "Key Value" pair.
std::map<std::string, std::string> readConfig(const std::string& path) {
  std::map<std::string, std::string> values;
  std::istringstream in(testsupport::readFile(path));
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    // The first blank splits the line: "Mode QUARTER" gives the key "Mode" and the value
    // "QUARTER". With two blanks the value would start with a blank and fail the check for blanks
    // in it.
    const size_t blank = line.find(' ');
    EXPECT_NE(blank, std::string::npos) << path << ": " << line;
    // EXPECT_NE records a failure but goes on. Without this skip, blank + 1 would wrap to 0 and
    // the whole line would be stored as its own value.
    if (blank == std::string::npos) continue;
    const std::string key = line.substr(0, blank), value = line.substr(blank + 1);
    EXPECT_FALSE(value.empty()) << path << ": " << line;
    // One value per key: a second word, a tab or the \r of a CRLF line end would become part of
    // the value, so each of them fails here.
    EXPECT_EQ(value.find_first_of(" \t\r"), std::string::npos) << path << ": " << line;
    EXPECT_EQ(values.count(key), 0u) << path << ": " << key << " twice";
    values[key] = value;
  }
  return values;
}

// Holds one generated scene for all its tests, since running the program for each test would
// repeat the same work. The folder and the run's result are static and shared, so a test must not
// write into the folder: the next one reads the same files.
class SmallScene : public ::testing::Test {
 protected:
  // These have to agree with --size and --frames in SetUpTestSuite; the tests derive file sizes
  // and loop bounds from them.
  static constexpr int kWidth = 64, kHeight = 48, kFrames = 2;
  static void SetUpTestSuite() {
    dir = new TempDir;
    // The result is kept rather than asserted here, so that every test can check the exit code
    // first and show the program's error output.
    result = testsupport::run(mkscene("--size 64x48 --frames 2 --seed 7 --out " + dir->path()));
  }
  // Deleting the TempDir removes the folder and its content, so this must wait until the last test
  // of the suite has read its files.
  static void TearDownTestSuite() {
    delete dir;
    dir = nullptr;
  }
  static TempDir* dir;
  static testsupport::RunResult result;
};
TempDir* SmallScene::dir = nullptr;
testsupport::RunResult SmallScene::result;

TEST_F(SmallScene, WritesEveryCameraSequenceWithWholeFrames) {
  ASSERT_EQ(result.exitCode, 0) << result.err;
  EXPECT_NE(result.out.find("2 frames of 11 cameras, 64x48"), std::string::npos) << result.out;
  for (const char* name : kSequences) {
    // A 4:2:0 frame takes one and a half bytes per pixel: 2 * 64 * 48 * 3 / 2 = 9216 bytes. A
    // truncated or an extra frame changes the size.
    EXPECT_EQ(testsupport::readFile(dir->file(name)).size(), size_t(kFrames * kWidth * kHeight * 3 / 2))
        << name;
  }
}

// Compares the shared scene with three more runs: the same command, the same scene on three
// threads, and another seed.
TEST_F(SmallScene, IsTheSameForTheSameSeedAndAnyThreadCountAndDiffersForAnother) {
  ASSERT_EQ(result.exitCode, 0) << result.err;
  TempDir again, threaded, other;
  ASSERT_EQ(testsupport::run(mkscene("--size 64x48 --frames 2 --seed 7 --out " + again.path())).exitCode, 0);
  // Also covers the --option=value spelling, which has to mean the same as the spelling with a
  // blank.
  ASSERT_EQ(testsupport::run(mkscene("--size=64x48 --frames=2 --seed=7 --threads 3 --out " + threaded.path()))
                .exitCode,
            0);
  ASSERT_EQ(testsupport::run(mkscene("--size 64x48 --frames 2 --seed 8 --out " + other.path())).exitCode, 0);
  EXPECT_EQ(checksums(*dir), checksums(again));
  EXPECT_EQ(checksums(*dir), checksums(threaded));
  EXPECT_NE(testsupport::checksum(dir->file("view2.yuv")), testsupport::checksum(other.file("view2.yuv")));
  // The objects move: frame 1 differs from frame 0.
  const std::string view = testsupport::readFile(dir->file("view2.yuv"));
  // One frame is 64 * 48 * 3 / 2 = 4608 bytes, so the two substr calls cut the file exactly into
  // frame 0 and frame 1.
  const size_t frameSize = size_t(kWidth * kHeight * 3 / 2);
  EXPECT_NE(view.substr(0, frameSize), view.substr(frameSize, frameSize));
}

TEST(SceneBytes, MatchTheRecordedChecksums) {
  // Other areas record checksums of programs run on generated scenes: the
  // generator's bytes must not drift between builds or machines.
  TempDir dir;
  // No --seed is given, so the recorded bytes also pin the default seed. Changing this command
  // line or a default that affects the scene calls for new golden entries.
  ASSERT_EQ(testsupport::run(mkscene("--size 64x48 --frames 2 --out " + dir.path())).exitCode, 0);
  testsupport::ExpectGoldenFile("mkscene", "view2.yuv", dir.file("view2.yuv"));
  testsupport::ExpectGoldenFile("mkscene", "depth2.yuv", dir.file("depth2.yuv"));
  testsupport::ExpectGoldenFile("mkscene", "truth3.yuv", dir.file("truth3.yuv"));
  testsupport::ExpectGoldenFile("mkscene", "cameras.txt", dir.file("cameras.txt"));
}

// Reads cameras.txt with the reader from common/ instead of parsing it here, so the test covers
// what the file's users will get. The numbers are compared exactly, which also shows that writing
// them as text loses nothing.
TEST_F(SmallScene, CameraFileReadsBackWithTheProgramsReader) {
  ASSERT_EQ(result.exitCode, 0) << result.err;
  // The command in SetUpTestSuite gives no --baseline, so this 50.0 and the positions below hold
  // only as long as the program's default is 50.
  const std::vector<RigCamera> rig = MakeRig(50.0);
  ASSERT_EQ(rig.size(), 11u);
  // Sized before the loop because the slots keep pointers to the elements; growing the vector
  // afterwards would leave those pointers dangling.
  std::vector<CameraRecord> records(rig.size());
  std::vector<CameraSlot> slots;
  for (size_t i = 0; i < rig.size(); ++i) slots.push_back({rig[i].name, &records[i], true});
  const CameraStepMessages messages{"open failed", "not found: ", false, CameraMatchPolicy::LastOccurrence, ""};
  ASSERT_EQ(ReadCameraParameters(dir->file("cameras.txt"), slots, messages), CameraStepResult::Read);
  // Eleven cameras evenly spaced from left to right, at -50 + 10 * i; target4, at i = 4, stands at
  // -10.
  const double expectedX[11] = {-50, -40, -30, -20, -10, 0, 10, 20, 30, 40, 50};
  const char* const expectedNames[11] = {"cam1",    "target1", "target2", "target3", "target4", "cam2",
                                         "target6", "target7", "target8", "target9", "cam3"};
  for (size_t i = 0; i < rig.size(); ++i) {
    SCOPED_TRACE(rig[i].name);
    EXPECT_EQ(rig[i].name, expectedNames[i]);
    const CameraRecord& r = records[i];
    EXPECT_EQ(r.K[0][0], 64.0);
    EXPECT_EQ(r.K[1][1], 64.0);
    // The principal point is the middle of the picture with pixel centres at whole numbers: (64 -
    // 1) / 2 = 31.5 and (48 - 1) / 2 = 23.5.
    EXPECT_EQ(r.K[0][2], 31.5);
    EXPECT_EQ(r.K[1][2], 23.5);
    EXPECT_EQ(r.K[2][2], 1.0);
    for (int a = 0; a < 3; ++a) {
      for (int b = 0; b < 3; ++b) EXPECT_EQ(r.R[a][b], a == b ? 1.0 : 0.0);
    }
    EXPECT_EQ(r.t[0], expectedX[i]);
    EXPECT_EQ(r.t[1], 0.0);
    EXPECT_EQ(r.t[2], 0.0);
  }
}

// Traces each pixel again with SceneRenderer in this process and compares the distance with the
// level in the file, for all eleven cameras and both frames.
TEST_F(SmallScene, DepthIsTheTableLevelOfTheExactDistanceAtEachPixelCentre) {
  ASSERT_EQ(result.exitCode, 0) << result.err;
  // Must describe the same scene as the command line in SetUpTestSuite. Near, far and baseline
  // stay at their defaults on both sides.
  SceneSettings settings;
  settings.width = kWidth;
  settings.height = kHeight;
  settings.frames = kFrames;
  settings.seed = 7;
  const SceneRenderer scene(settings);
  // Levels are evenly spaced in 1/Z, not in Z, so the greatest rounding error is half a step of
  // 1/Z. For near 1000 and far 4000 that is 0.5 * (0.001 - 0.00025) / 255, about 1.47e-6.
  const double halfStep = 0.5 * (1.0 / settings.nearDepth - 1.0 / settings.farDepth) / 255.0;
  for (const RigCamera& camera : MakeRig(settings.baseline)) {
    SCOPED_TRACE(camera.name);
    std::FILE* file = std::fopen(dir->file(camera.depth).c_str(), "rb");
    ASSERT_NE(file, nullptr);
    CIYuv depth(kHeight, kWidth, kYuv420);
    int wall = 0, nearer = 0;
    for (int frame = 0; frame < kFrames; ++frame) {
      ASSERT_TRUE(depth.ReadOneFrame(file, frame));
      for (int y = 0; y < kHeight; ++y) {
        for (int x = 0; x < kWidth; ++x) {
          const int level = depth.Row(0, y)[x];
          const double z = scene.TraceDepth(camera.centreX, frame, x, y);
          ASSERT_EQ(level, LevelOfDistance(z, settings.nearDepth, settings.farDepth)) << x << "," << y;
          // The level's table distance is the nearest one in 1/Z.
          const double tableZ = DistanceOfLevel(level, settings.nearDepth, settings.farDepth);
          // The factor 1 + 1e-9 leaves room for floating-point error where a distance falls almost
          // exactly between two levels.
          ASSERT_LE(std::fabs(1.0 / tableZ - 1.0 / z), halfStep * (1.0 + 1e-9)) << x << "," << y;
          // An exact comparison is meant: the background wall lies at the far distance itself, and
          // anything in front of it gives a smaller z.
          if (z == settings.farDepth) ++wall;
          if (level > 200) ++nearer;
        }
      }
    }
    std::fclose(file);
    // The scene spans the range: background wall at level 0 and near objects.
    EXPECT_GT(wall, 0);
    // Without this and the wall count, a scene that was all background or had no near object could
    // pass the loops above. With near 1000 and far 4000, level 200 stands for a distance of about
    // 1193, so counted pixels are nearer than that.
    EXPECT_GT(nearer, 0);
    for (int p = 1; p < 3; ++p) {
      for (int r = 0; r < depth.GetChromaHeight(); ++r) {
        // Depth is carried by luma alone; both chroma planes hold the neutral value 128.
        for (int c = 0; c < depth.GetChromaWidth(); ++c) ASSERT_EQ(depth.Row(p, r)[c], 128);
      }
    }
  }
}

// Checks the two conversions against each other for all 256 levels, then the exact ends, the
// rounding and the clamping of distances outside the range.
TEST(DepthLevels, InvertTheTableRoundingToTheNearestLevel) {
  const double nearZ = 1000.0, farZ = 5000.0;
  for (int i = 0; i < 256; ++i) EXPECT_EQ(LevelOfDistance(DistanceOfLevel(i, nearZ, farZ), nearZ, farZ), i);
  EXPECT_EQ(DistanceOfLevel(255, nearZ, farZ), 1000.0);
  EXPECT_EQ(DistanceOfLevel(0, nearZ, farZ), 5000.0);
  // Half-way in 1/Z between levels 127 and 128 rounds up; just below it rounds down.
  const double inverseStep = (1.0 / nearZ - 1.0 / farZ) / 255.0;
  // Here 1/Z is 0.0002 + 127.5 * 0.0008 / 255 = 0.0006, a distance of about 1666.7. The two checks
  // below step a thousandth of a level to either side, because the exact tie could fall either way
  // through floating-point error.
  const double halfway = 1.0 / farZ + 127.5 * inverseStep;
  EXPECT_EQ(LevelOfDistance(1.0 / (halfway + 1e-3 * inverseStep), nearZ, farZ), 128);
  EXPECT_EQ(LevelOfDistance(1.0 / (halfway - 1e-3 * inverseStep), nearZ, farZ), 127);
  // 900 is nearer than the near distance and 9000 is beyond the far one; both are clamped to the
  // end levels instead of leaving 0 ... 255.
  EXPECT_EQ(LevelOfDistance(900.0, nearZ, farZ), 255);
  EXPECT_EQ(LevelOfDistance(9000.0, nearZ, farZ), 0);
}

// One configuration file and the part of its content that matters for the case; keys that are not
// listed are not compared.
struct ConfigCase {
  const char* file;
  std::map<std::string, std::string> expected;  // "" = the key must be absent
};

// Spot-checks chosen keys in single files first, then follows the file names through every mode,
// so that a new row in the mode tables is covered without a new case.
TEST_F(SmallScene, ConfigurationsNameTheCamerasAndChainTheFilesOfEachMode) {
  ASSERT_EQ(result.exitCode, 0) << result.err;
  const std::vector<ConfigCase> cases = {
      {"depthpack_QUARTER.cfg",
       {{"Mode", "QUARTER"},
        {"CameraName2", "cam2"},
        {"CameraName3", ""},
        {"VertualCameraName1", "target3"},
        {"VertualCameraName2", ""},
        {"Depth3", ""},
        {"DepthBind", "depthbind_QUARTER.yuv"},
        {"NearestDepthValue3", ""}}},
      {"depthpack_QUARTER_ODD.cfg",
       {{"VertualCameraName1", "cam2"},
        {"VertualCameraName2", ""},
        {"Depth3", "depth3.yuv"},
        {"FarthestDepthValue3", "4000"}}},
      {"depthpack_FULL_ODD.cfg", {{"VertualCameraName1", "cam2"}, {"DepthBind", "depthbind_FULL_ODD.yuv"}}},
      {"depthpack_HALF_QUARTER_STACK.cfg",
       {{"VertualCameraName1", "target3"}, {"VertualCameraName2", "target7"}, {"CameraName3", "cam3"}}},
      {"residualpack_QUARTER_L.cfg",
       {{"Mode", "QUARTER_L"},
        {"Offset", "NO"},
        {"VertualCameraName1", "target3"},
        {"VertualCameraName2", ""},
        {"AddCameraName1", "target1"},
        {"AddCameraName2", "target4"},
        {"AddCameraName3", ""},
        {"View3", ""},
        {"DepthBind", "depthbind_QUARTER.yuv"},
        {"ResidualsBind", "residuals_QUARTER_L.yuv"}}},
      {"residualpack_QUARTER_ODD_L.cfg",
       {{"VertualCameraName1", "target3"},
        {"VertualCameraName2", "target7"},
        {"AddCameraName3", "target6"},
        {"AddCameraName4", "target9"},
        {"View3", "view3.yuv"},
        {"DepthBind", "depthbind_QUARTER_ODD.yuv"}}},
      {"residualpack_FULL_ODD_L.cfg", {{"DepthBind", "depthbind_FULL_ODD.yuv"}}},
      {"viewsynth_QUARTER.cfg",
       {{"TargetCameraName3", "target3"},
        {"TargetCameraName6", ""},
        {"Target4", "synth_QUARTER_4.yuv"},
        {"Target6", ""},
        {"View2", "view2.yuv"},
        {"ResidualsBind", "residuals_QUARTER.yuv"}}},
      {"viewsynth_QUARTER_STACK.cfg",
       {{"TargetCameraName7", "target7"},
        {"Target9", "synth_QUARTER_STACK_9.yuv"},
        {"DepthBind", "depthbind_QUARTER_STACK.yuv"},
        {"CameraName3", "cam3"},
        {"TotalNumberOfFrames", "2"},
        {"SourceWidth", "64"},
        {"SourceHeight", "48"},
        {"StartFrame", "0"},
        {"NearestDepthValue1", "1000"},
        {"CameraParameterFile", "cameras.txt"}}},
  };
  for (const ConfigCase& c : cases) {
    SCOPED_TRACE(c.file);
    const auto values = readConfig(dir->file(c.file));
    for (const auto& [key, value] : c.expected) {
      if (value.empty()) {
        EXPECT_EQ(values.count(key), 0u) << key;
      } else {
        // Substituting "(absent)" for a missing key gives a readable failure, where at() would
        // throw and end the test.
        EXPECT_EQ(values.count(key) ? values.at(key) : "(absent)", value) << key;
      }
    }
  }
  // Every mode of every program has its file, and every file it reads is
  // either a generated sequence or the output of the program before it.
  std::set<std::string> present(std::begin(kSequences), std::end(kSequences));
  // Has to run before the reader modes below: it adds each packed depth file to present, and those
  // modes look their DepthBind up there.
  for (const DepthPackModeRow& m : DepthPackModes()) {
    const auto values = readConfig(dir->file(ConfigFileName("depthpack", m.name)));
    EXPECT_EQ(values.at("Mode"), m.name);
    for (const char* key : {"Depth1", "Depth2", "Depth3"}) {
      // Two-view modes such as QUARTER have no Depth3, so a missing key is accepted here and only
      // a named file has to exist.
      if (values.count(key)) {
        EXPECT_TRUE(present.count(values.at(key))) << key;
      }
    }
    present.insert(values.at("DepthBind"));
  }
  for (const ReaderModeRow& m : ReaderModes()) {
    const auto packer = readConfig(dir->file(ConfigFileName("residualpack", m.name)));
    // A depth file may serve several reader modes: QUARTER_L reads depthbind_QUARTER.yuv, since
    // depthpack has no mode of that name of its own to write one for it.
    EXPECT_TRUE(present.count(packer.at("DepthBind"))) << m.name;
    const auto decoder = readConfig(dir->file(ConfigFileName("viewsynth", m.name)));
    EXPECT_EQ(decoder.at("DepthBind"), packer.at("DepthBind")) << m.name;
    // viewsynth reads the residuals that residualpack writes for the same mode, so the two files
    // must agree on the name.
    EXPECT_EQ(decoder.at("ResidualsBind"), packer.at("ResidualsBind")) << m.name;
    EXPECT_EQ(decoder.count("TargetCameraName9"), m.threeView ? 1u : 0u) << m.name;
  }
}

// Uses camera names and file paths of the caller's choosing. The eight targets stand for places
// 1-4 and 6-9 in that order, so target 3 is the third name, cam2, and target 9 the eighth, cam4_5.
// Names may repeat, as cam2 and cam4 do here.
TEST(SceneConfigsOnly, PointAtExistingFilesByTheGivenNames) {
  TempDir dir;
  const std::string data = testsupport::dataDir() + "/middlebury2005-moebius/";
  const auto r = testsupport::run(
      mkscene("--configs-only --size 456x368 --near 2744.954128 --far 8931.343284 --out " + dir.path() +
              " --camera-file " + data +
              "cameras.txt --cameras cam1,cam3,cam5"
              " --targets cam1_5,cam2,cam2,cam2_5,cam3_5,cam4,cam4,cam4_5"
              " --views " +
              data + "moebius_cam1_456x368.yuv," + data + "moebius_cam3_456x368.yuv," + data +
              "moebius_cam5_456x368.yuv --depths " + data + "moebius_depth_cam1_456x368.yuv," + data +
              "moebius_depth_cam3_456x368.yuv," + data + "moebius_depth_cam5_456x368.yuv"));
  ASSERT_EQ(r.exitCode, 0) << r.err;
  const auto values = readConfig(dir.file("residualpack_QUARTER_ODD_L.cfg"));
  EXPECT_EQ(values.at("CameraParameterFile"), data + "cameras.txt");
  EXPECT_EQ(values.at("CameraName2"), "cam3");
  EXPECT_EQ(values.at("VertualCameraName1"), "cam2");
  EXPECT_EQ(values.at("AddCameraName4"), "cam4_5");
  EXPECT_EQ(values.at("View3"), data + "moebius_cam5_456x368.yuv");
  // Compared as text, so the configuration has to carry all digits of the number given on the
  // command line.
  EXPECT_EQ(values.at("NearestDepthValue2"), "2744.954128");
  EXPECT_EQ(readConfig(dir.file("depthpack_QUARTER_ODD.cfg")).at("VertualCameraName1"), "cam3");
  // With --configs-only the camera file is the caller's own; none may be generated beside the
  // configurations.
  EXPECT_EQ(testsupport::checksum(dir.file("cameras.txt")), "missing");
}

// Every regular file under root (relative path -> checksum).
std::map<std::string, std::string> treeChecksums(const std::string& root) {
  std::map<std::string, std::string> sums;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
    if (entry.is_regular_file()) {
      // generic_string() puts forward slashes in the key on every platform, which the "work/mine/"
      // prefix check below relies on.
      sums[std::filesystem::relative(entry.path(), root).generic_string()] = testsupport::checksum(entry.path());
    }
  }
  return sums;
}

// The user's own files in in/, configurations for them in work/mine, both named
// relative to the folder mkscene runs in: the programs run inside work/mine
// find every input and write every output there, and run from elsewhere they
// fail before writing anything.
TEST(SceneConfigsOnly, RunInsideTheirFolderAndWriteOnlyThere) {
  TempDir root;
  ASSERT_EQ(testsupport::run(mkscene("--out in --size 64x48"), root.path()).exitCode, 0);
  const auto made = testsupport::run(
      mkscene("--configs-only --out work/mine --size 64x48 --near 1000 --far 4000 --camera-file in/cameras.txt"
              " --cameras cam1,cam2,cam3"
              " --targets target1,target2,target3,target4,target6,target7,target8,target9"
              " --views in/view1.yuv,in/view2.yuv,in/view3.yuv --depths ./in/depth1.yuv,in/depth2.yuv,in/../in/depth3.yuv"),
      root.path());
  ASSERT_EQ(made.exitCode, 0) << made.err;
  const std::string dir = root.file("work/mine");
  const auto values = readConfig(dir + "/depthpack_QUARTER_ODD.cfg");
  // The path given relative to the root is rewritten relative to work/mine, two folders down,
  // hence ../../in. The depth paths were given as ./in/depth1.yuv and in/../in/depth3.yuv to show
  // that such detours are removed.
  EXPECT_EQ(values.at("CameraParameterFile"), "../../in/cameras.txt");
  EXPECT_EQ(values.at("Depth1"), "../../in/depth1.yuv");
  EXPECT_EQ(values.at("Depth3"), "../../in/depth3.yuv");
  EXPECT_EQ(values.at("DepthBind"), "depthbind_QUARTER_ODD.yuv");

  // Taken after the configurations are written and before any program runs, so whatever differs
  // later is the work of the programs.
  const auto before = treeChecksums(root.path());
  // Started from the root, the configuration's ../../in points above the root, where the inputs
  // are not found.
  const auto elsewhere = testsupport::run(testsupport::binDir() + "/depthpack work/mine/depthpack_QUARTER.cfg", root.path());
  EXPECT_NE(elsewhere.exitCode, 0);
  EXPECT_EQ(treeChecksums(root.path()), before) << "a run from the wrong folder wrote files";

  // The order matters: every depthpack mode comes first because residualpack and viewsynth read
  // its packed depth, and within a mode residualpack comes before viewsynth, which reads its
  // residuals.
  std::vector<std::string> runs;
  for (const DepthPackModeRow& m : DepthPackModes()) runs.push_back("depthpack " + ConfigFileName("depthpack", m.name));
  for (const ReaderModeRow& m : ReaderModes()) {
    runs.push_back("residualpack " + ConfigFileName("residualpack", m.name));
    runs.push_back("viewsynth " + ConfigFileName("viewsynth", m.name));
  }
  for (const std::string& r : runs) {
    const auto result = testsupport::run(testsupport::binDir() + "/" + r, dir);
    EXPECT_EQ(result.exitCode, 0) << r << "\n" << result.out << result.err;
  }

  const auto after = treeChecksums(root.path());
  for (const auto& [path, sum] : before) {
    // Inputs and configurations must come through unchanged; a file that has vanished is reported
    // as "removed".
    EXPECT_EQ(after.count(path) ? after.at(path) : "removed", sum) << path << " changed";
  }
  std::set<std::string> written;
  for (const auto& [path, sum] : after) {
    if (before.count(path)) continue;
    // rfind with start position 0 can match only at the beginning of the path, so this is a prefix
    // test.
    EXPECT_EQ(path.rfind("work/mine/", 0), 0u) << path << " written outside the configuration folder";
    written.insert(path.substr(std::string("work/mine/").size()));
  }
  for (const ReaderModeRow& m : ReaderModes()) {
    for (const int k : {1, 2, 3, 4, 6, 7, 8, 9}) {
      // Targets 6-9 lie between the second and the third camera, so only the three-view modes
      // synthesize them. There is no target 5.
      if (k > 4 && !m.threeView) continue;
      const std::string synth = SynthFileName(m.name, k);
      EXPECT_TRUE(written.count(synth)) << synth;
      EXPECT_EQ(testsupport::readFile(dir + "/" + synth).size(), size_t(64 * 48 * 3 / 2)) << synth;
    }
  }
}

// Arguments that mkscene must refuse, with a part of the message expected on standard error. The
// text is matched as a substring, so a case may give only the telling part.
struct BadArguments {
  std::string arguments;
  const char* message;
};

TEST(SceneArguments, AreRejectedWithAMessageAndExitCode1) {
  // Complete --configs-only arguments; a case gives an option again, the last one counts.
  const std::string configsOnly =
      "--configs-only --camera-file cams.txt --cameras c1,c2,c3 --targets t1,t2,t3,t4,t6,t7,t8,t9"
      " --views v1.yuv,v2.yuv,v3.yuv --depths d1.yuv,d2.yuv,d3.yuv";
  const BadArguments cases[] = {
      {"--size 63x48", "--size 63x48: give WxH, both even"},
      {"--size 64", "--size 64: give WxH"},
      {"--size 64x48x2", "--size 64x48x2: give WxH"},
      {"--size 9000x8", "--size 9000x8: give WxH"},
      {"--frames 0", "--frames 0: give 1 ... 100000"},
      {"--baseline -5", "--baseline -5: give a positive number"},
      {"--near 5000 --far 4000", "--near and --far: need 1e-6 <= near < far"},
      {"--near 0", "--near and --far: need 1e-6 <= near < far"},
      {"--near 1 --far 2e6", "far <= 1e6 * near"},
      {"--near nan", "--near nan: not a number"},
      {"--seed -1", "--seed -1: give an unsigned integer"},
      {"--frames", "option --frames needs a value"},
      {"--colour 1", "unknown option --colour"},
      {"--cameras a,b,c", "need --configs-only"},
      {"--configs-only --cameras a,b", "--cameras: give three names"},
      {"--configs-only --cameras a,b,c", "--configs-only needs --camera-file"},
      {configsOnly + " --views 'v 1.yuv',v2.yuv,v3.yuv",
       "--views: the path 'v 1.yuv' holds a blank; a configuration file cannot name a path with a blank or '#'"},
      {configsOnly + " --camera-file 'cams#2.txt'", "--camera-file: the path 'cams#2.txt' holds '#'"},
      {configsOnly + " --depths d1.yuv,d2.yuv,'#d3.yuv'", "--depths: the path '#d3.yuv' holds '#'"},
      {configsOnly + " --targets t1,t2,t3,t4,t6,t7,t8,t#9", "--targets: the camera name 't#9' holds '#'"},
  };
  for (const BadArguments& c : cases) {
    SCOPED_TRACE(c.arguments);
    TempDir dir;
    // Each case names an output folder that does not exist yet, so the checks below can tell
    // whether the program created anything before it refused.
    const auto r = testsupport::run(mkscene("--out " + dir.file("out") + " " + c.arguments));
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    EXPECT_EQ(testsupport::checksum(dir.file("out/view2.yuv")), "missing");
    // Stronger than the check for view2.yuv: the arguments have to be validated before the output
    // folder is created.
    EXPECT_FALSE(std::filesystem::exists(dir.file("out"))) << "a refused run left its folder";
  }
}

// The help text is compared literally, line breaks and indentation included, so a change to the
// camera layout or its wording has to be made here too.
TEST(SceneArguments, HelpDocumentsTheCameraPlacement) {
  const auto r = testsupport::run(mkscene("--help"));
  EXPECT_EQ(r.exitCode, 0);
  for (const char* text : {"Usage: mkscene", "target1-target4, 1/5 ... 4/5 of the way from cam1 to cam2",
                           "  stack (QUARTER_STACK, HALF_QUARTER_STACK):\n"
                           "    viewsynth targets 1-4: target1, target2, target3, target4; 6-9: target6, target7, "
                           "target8, target9\n"
                           "    depthpack merges at target3, target7\n"
                           "    residualpack virtual target3, target7; additional target1, target4, target6, target9\n",
                           "  two-view (QUARTER, QUARTER_L):\n"
                           "    viewsynth targets 1-4: target1, target2, target3, target4\n"
                           "    depthpack merges at target3\n"
                           "    residualpack virtual target3; additional target1, target4\n"}) {
    EXPECT_NE(r.out.find(text), std::string::npos) << text;
  }
  // The roles text comes from the table the configuration files are written from.
  EXPECT_NE(r.out.find(LayoutText()), std::string::npos);
  EXPECT_EQ(r.out.find("  \n"), std::string::npos) << "no line ends in blanks";
}

TEST(SceneOutput, ReportsAFolderThatCannotBeCreated) {
  TempDir dir;
  // A regular file stands where the parent folder would have to be, so creating plain/sub fails
  // whatever rights the user running the test has.
  testsupport::writeFile(dir.file("plain"), "x");
  const auto r = testsupport::run(mkscene("--size 8x8 --out " + dir.file("plain/sub")));
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_NE(r.err.find("cannot create the folder"), std::string::npos) << r.err;
}

}  // namespace

/*
 * Exercises the settings and the NFT record reader directly, without starting the program. The
 * settings tests write a camera file and a configuration into a temporary folder, pass them to
 * Init through runInit, and then inspect the returned code, the printed listing and the camera
 * matrices. The reader test feeds small text files to ReadNftRecord and counts the complete
 * records.
 */
#include "viewsynth/CParameterEncResiduals.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "TestSupport.h"
#include "viewsynth/NftRecord.h"

namespace {

using testsupport::TempDir;
using view_synthesis::viewsynth::CParameterEncResiduals;
using view_synthesis::viewsynth::NftRecord;
using view_synthesis::viewsynth::ReadNftRecord;

// One camera in the text layout of the parameter file: the name, three rows of intrinsics, a line
// of two zeros, and three rows of rotation with translation. Only the x translation varies, so
// GetT(slot)[0] tells which entry was read, while GetK(slot)[0] is 100 for a slot that was filled.
std::string cameraEntry(const std::string& name, double x) {
  std::ostringstream s;
  s << name << "\n100 0 16\n0 100 8\n0 0 1\n0.0 0.0\n1 0 0 " << x << "\n0 1 0 0\n0 0 1 0\n\n";
  return s.str();
}

// Runs Init on a configuration file with overrides; returns Init's result and stdout.
struct InitRun {
  int result;
  std::string out;
};
InitRun runInit(CParameterEncResiduals& settings, const std::string& config, std::vector<std::string> overrides = {}) {
  std::vector<std::string> args = {"viewsynth", config};
  args.insert(args.end(), overrides.begin(), overrides.end());
  // The pointers refer to the strings inside args, so they are collected only after the last
  // insert; growing args later would leave them dangling.
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  testing::internal::CaptureStdout();
  const int result = settings.Init(int(argv.size()), argv.data());
  // Reading the captured text also ends the capture, so later output goes to the console again.
  return {result, testing::internal::GetCapturedStdout()};
}

class SettingsTest : public testing::Test {
 protected:
  void SetUp() override {
    std::string cameras;
    // The L camera gets x = -5 and the others 1, which lets a test tell the two apart.
    for (const char* name : {"L", "C", "R", "t1", "t2", "t3", "t4", "t6", "t7", "t8", "t9"})
      cameras += cameraEntry(name, name[0] == 'L' ? -5 : 1);
    cameras += cameraEntry("L", -99);  // a later entry of the same name
    testsupport::writeFile(dir.file("cameras.txt"), cameras);
    config = dir.file("view.cfg");
    // VertualCameraName1 names a camera that the file does not contain, so looking it up would
    // make Init fail.
    testsupport::writeFile(config, "Mode QUARTER_ODD\nCameraParameterFile " + dir.file("cameras.txt") +
                                       "\nCameraName1 L\nCameraName2 C\nCameraName3 R\n"
                                       "TargetCameraName1 t1\nTargetCameraName2 t2\nTargetCameraName3 t3\n"
                                       "TargetCameraName4 t4\nTargetCameraName6 t6\nTargetCameraName7 t7\n"
                                       "TargetCameraName8 t8\nTargetCameraName9 t9\n"
                                       "VertualCameraName1 nowhere\n");
  }
  // GoogleTest builds a new fixture object for each test, so files written here are not shared
  // between tests.
  TempDir dir;
  std::string config;
};

TEST_F(SettingsTest, ListsThirtyNineKeysInOrderWithTheirDefaults) {
  CParameterEncResiduals settings;
  const InitRun run = runInit(settings, config);
  ASSERT_EQ(run.result, 1) << run.out;
  std::vector<std::string> keys;
  std::istringstream lines(run.out);
  // Cuts the listing at " : " to keep the key; a line without that separator would be kept whole
  // and break the comparison.
  for (std::string line; std::getline(lines, line);) keys.push_back(line.substr(0, line.find(" : ")));
  const std::vector<std::string> expected = {
      "Mode", "SourceWidth", "SourceHeight", "TotalNumberOfFrames", "StartFrame", "NearestDepthValue1",
      "FarthestDepthValue1", "NearestDepthValue2", "FarthestDepthValue2", "NearestDepthValue3",
      "FarthestDepthValue3", "CameraName1", "CameraName2", "CameraName3", "VertualCameraName1",
      "VertualCameraName2", "TargetCameraName1", "TargetCameraName2", "TargetCameraName3", "TargetCameraName4",
      "TargetCameraName6", "TargetCameraName7", "TargetCameraName8", "TargetCameraName9", "CameraParameterFile",
      "NFTFile", "View2", "DepthBind", "ResidualsBind", "Target1", "Target2", "Target3", "Target4", "Target6",
      "Target7", "Target8", "Target9", "Synthesis", "NumberOfThreads"};
  EXPECT_EQ(keys, expected);
  // The configuration sets none of these keys, so the listing shows their defaults.
  EXPECT_NE(run.out.find("SourceWidth : 1280\nSourceHeight : 960\nTotalNumberOfFrames : 1\nStartFrame : 0\n"),
            std::string::npos);
  EXPECT_NE(run.out.find("Synthesis : REFERENCE\n"), std::string::npos) << run.out;
  EXPECT_EQ(settings.GetSynthesis(), "REFERENCE");
  EXPECT_EQ(settings.GetSourceWidth(), 1280u);
}

// Slots 0 to 2 belong to CameraName1 to 3, slots 3 and 4 to the virtual cameras, 5 to 8 to targets
// 1 to 4, and 9 to 12 to targets 6 to 9. Eleven of the thirteen are looked up.
TEST_F(SettingsTest, ThreeViewModesLookUpThirteenSlotsButTheVirtualOnesFirstEntryWinning) {
  CParameterEncResiduals settings;
  ASSERT_EQ(runInit(settings, config).result, 1);
  EXPECT_EQ(settings.GetT(0)[0], -5);  // the first "L" entry, not the later -99
  EXPECT_EQ(settings.GetK(1)[2], 16);
  EXPECT_EQ(settings.GetT(12)[0], 1);  // TargetCameraName9
  EXPECT_EQ(settings.GetK(3)[0], 0);   // VertualCameraName1 is never looked up
}

TEST_F(SettingsTest, TwoViewModesSkipTheRightCameraAndTargetsSixToNine) {
  CParameterEncResiduals settings;
  const InitRun run =
      runInit(settings, config, {"Mode=QUARTER_L", "CameraName3=absent", "TargetCameraName8=absent"});
  ASSERT_EQ(run.result, 1) << run.out;
  // A skipped slot keeps 0 where a camera that was read has 100. Slot 2 is the right camera and
  // slot 11 is target 8.
  EXPECT_EQ(settings.GetK(2)[0], 0);
  EXPECT_EQ(settings.GetK(11)[0], 0);
  EXPECT_EQ(settings.GetK(8)[0], 100);  // TargetCameraName4 read
}

TEST_F(SettingsTest, AnEmptyTargetCameraNameIsNotFound) {
  CParameterEncResiduals settings;
  // The appended line repeats a key from the configuration without a value and replaces t7 with an
  // empty name.
  testsupport::writeFile(dir.file("empty7.cfg"), testsupport::readFile(config) + "TargetCameraName7\n");
  const InitRun empty = runInit(settings, dir.file("empty7.cfg"));
  EXPECT_EQ(empty.result, -1);
  EXPECT_NE(empty.out.find("QRJ: ERR: Camera ID, not found in the camera parameter file: \nCameraID: \n"),
            std::string::npos)
      << empty.out;
}

TEST_F(SettingsTest, UnreadableCameraFileFails) {
  CParameterEncResiduals settings;
  const InitRun run = runInit(settings, config, {"CameraParameterFile=" + dir.file("none.txt")});
  EXPECT_EQ(run.result, -1);
  // The message differs from the one for a missing camera name, so the two failures can be told
  // apart.
  EXPECT_NE(run.out.find("QRJ: ERR: Camera parameter file: Not specify files, or File path/IO error.\n"),
            std::string::npos);
}

// NFT records, read as "%lf," 26 times and "%lf" once.
struct NftCase {
  const char* name;
  std::string text;
  int records;  // complete records before the read fails
};

// Counts up from 1 with no separator after the last number: numbers(3, ",") gives "1,2,3".
std::string numbers(int count, const std::string& separator) {
  std::string text;
  for (int i = 0; i < count; ++i) text += std::to_string(i + 1) + (i + 1 < count ? separator : "");
  return text;
}

TEST(NftRecord, ReadsTwentySevenNumbersPerRecord) {
  const std::string record = numbers(27, ",");
  // The expectations follow scanf rules. "%lf" skips blanks and line ends before a number, and a
  // missing comma does not undo the number just read. The comma in the format skips no blanks, so
  // in "1 ,2" it stays unread and the next number fails.
  const NftCase cases[] = {
      {"one record", record, 1},
      {"records on separate lines", record + "\n" + record + "\n", 2},
      {"blanks and line ends after commas", numbers(27, ",\n  \t"), 1},
      {"missing commas are passed over", numbers(27, " "), 1},
      {"26 numbers are no record", numbers(26, ","), 0},
      {"a blank before a comma stops the record", numbers(5, " ,") + "," + numbers(22, ","), 0},
      {"a word stops the record", numbers(10, ",") + ",x," + numbers(16, ","), 0},
      {"empty file", "", 0},
      {"an endless number is rejected", std::string(5000, '1') + "," + numbers(26, ","), 0},
  };
  for (const NftCase& c : cases) {
    TempDir dir;
    testsupport::writeFile(dir.file("nft.txt"), c.text);
    FILE* file = std::fopen(dir.file("nft.txt").c_str(), "rb");
    NftRecord values{};
    int complete = 0;
    // Stops at the first result other than Number, be it the end of the file or bad text.
    while (ReadNftRecord(file, values) == view_synthesis::NumberRead::Number) {
      ++complete;
      // Checking both ends of the record shows that a second record starts at its own first number
      // and is not shifted.
      EXPECT_EQ(values[0], 1) << c.name;
      EXPECT_EQ(values[26], 27) << c.name;
    }
    std::fclose(file);
    EXPECT_EQ(complete, c.records) << c.name;
  }
}

}  // namespace

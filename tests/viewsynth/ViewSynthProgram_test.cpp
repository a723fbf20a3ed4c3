// mkscene -> depthpack -> residualpack -> viewsynth on a small rendered scene:
// every mode, console output, exit codes, NFT handling and frame pairing.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <sstream>
#include <string>

#include "TestSupport.h"

using testsupport::binDir;
using testsupport::readFile;
using testsupport::RunResult;
using testsupport::TempDir;

namespace {

constexpr int kW = 64;
constexpr int kH = 48;
constexpr int kFrames = 3;
// One 4:2:0 frame is 64 * 48 = 3072 luma bytes followed by 1536 chroma bytes, 4608 in all. File
// sizes and frame offsets below are multiples of this.
constexpr size_t kFrameBytes = size_t(kW) * kH * 3 / 2;
constexpr double kBaseline = 50;  // mkscene's default: cameras at x = -50, -40, ..., 50

const int kLeftTargets[] = {1, 2, 3, 4};
// Number 5 is left out because the centre camera takes that place in the row of cameras.
const int kAllTargets[] = {1, 2, 3, 4, 6, 7, 8, 9};

// One row per mode. The mode name also selects the residualpack and viewsynth configuration files.
// Some tests pick rows of kModes by index (1, 3, 4 and 5), so inserting or reordering rows changes
// which mode they run.
struct ModeCase {
  const char* mode;
  const char* depthMode;
  // True when targets 6 to 9 are written as well as 1 to 4.
  bool threeView;
  bool odd;
  double psnrFloor;    // mean luma PSNR of the targets against the rendered truth
};

// Floors with the measured luma PSNR (dB, all frames of all targets) beside
// them; the unwarped centre view scores about 24 against the same truths.
const ModeCase kModes[] = {
    {"QUARTER", "QUARTER", false, false, 26},                       // 27.42
    {"QUARTER_L", "QUARTER", false, false, 26},                      // 27.42
    {"QUARTER_STACK", "QUARTER_STACK", true, false, 26},             // 27.01
    {"HALF_QUARTER_STACK", "HALF_QUARTER_STACK", true, false, 26},   // 26.99
    {"QUARTER_ODD", "QUARTER_ODD", true, true, 26},                  // 26.93
    {"QUARTER_ODD_L", "QUARTER_ODD", true, true, 26},                // 26.93
    {"FULL_ODD_L", "FULL_ODD", true, true, 26},                      // 26.87
};

// The console text with every "<seconds> sec" timing replaced by "T sec".
std::string maskTimings(const std::string& text) {
  // Text before from has already been copied or replaced; at marks the next " sec" at or after it.
  std::string masked;
  size_t from = 0;
  for (size_t at = text.find(" sec", from); at != std::string::npos; at = text.find(" sec", from)) {
    // Walks back over the digits and dots in front of " sec", but not past from. In "Total: 0.125
    // sec" start ends on the first 0, and the result is "Total: T sec".
    size_t start = at;
    while (start > from && (std::isdigit(uint8_t(text[start - 1])) || text[start - 1] == '.')) --start;
    masked += text.substr(from, start - from) + "T";
    from = at;
    masked += " sec";
    // Steps over the four characters of " sec"; otherwise the next search would find the same one
    // again and the loop would not end.
    from += 4;
  }
  return masked + text.substr(from);
}

// Separated by blanks so that callers can split the list with stream extraction.
std::string targetsOf(const ModeCase& m) { return m.threeView ? "1 2 3 4 6 7 8 9" : "1 2 3 4"; }

// Compares the luma plane only: 3072 bytes are read from the start of each 4608-byte frame and the
// chroma is skipped. Frames beyond the shorter input are ignored, so callers check the file size
// separately. Both inputs are expected to hold whole frames.
double lumaPsnr(const std::string& a, const std::string& b) {
  double squared = 0;
  size_t count = 0;
  for (size_t f = 0; f * kFrameBytes < a.size() && f * kFrameBytes < b.size(); ++f)
    for (size_t i = 0; i < size_t(kW * kH); ++i) {
      // Plain char may be signed, in which case a sample of 200 would read as -56; the cast to
      // uint8_t keeps samples in 0 to 255.
      const double d = double(uint8_t(a[f * kFrameBytes + i])) - double(uint8_t(b[f * kFrameBytes + i]));
      squared += d * d;
      ++count;
    }
  // Empty input scores 0 and so misses every floor in kModes. As a scale for those floors, a mean
  // squared error of 163 gives 10 * log10(65025 / 163), about 26 dB.
  return count == 0 ? 0 : 10 * std::log10(255.0 * 255.0 / (squared / double(count)));
}

// One NFT record per frame: (near, far, x) for targets 1-4, the centre camera,
// targets 6-9, with the given x per triple.
std::string nftRecords(int records, const double x[9], int numbersInLast = 27) {
  std::ostringstream text;
  for (int r = 0; r < records; ++r) {
    // Only the final record can be cut short: nftRecords(1, x, 26) writes a single record that
    // lacks its last x.
    const int numbers = r + 1 == records ? numbersInLast : 27;
    for (int i = 0; i < numbers; ++i) {
      const int t = i / 3;
      // The remainder of i / 3 picks near, far or x, and the quotient picks the triple: i = 14
      // gives t = 4 and remainder 2, the centre camera's x. The last number of a record is
      // followed by a line end without a comma.
      text << (i % 3 == 0 ? 1000.0 : i % 3 == 1 ? 4000.0 : x[t]) << (i + 1 < numbers ? ",\n" : "\n");
    }
  }
  return text.str();
}

// The tests share one scene folder that is rendered and packed once, and they write their outputs
// into it. A new test therefore needs its own output prefix, or it overwrites files that another
// test compares.
class ViewSynthProgram : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    scene = new TempDir;
    const RunResult made =
        testsupport::run(binDir() + "/mkscene --out . --size 64x48 --frames " + std::to_string(kFrames), scene->path());
    ASSERT_EQ(made.exitCode, 0) << made.out << made.err;
    // Five depth packings serve seven modes, because QUARTER_L reuses the one of QUARTER and
    // QUARTER_ODD_L the one of QUARTER_ODD. Residuals are packed once per mode in the next loop.
    for (const char* mode : {"QUARTER", "QUARTER_STACK", "HALF_QUARTER_STACK", "QUARTER_ODD", "FULL_ODD"}) {
      const RunResult packed = testsupport::run(binDir() + "/depthpack depthpack_" + std::string(mode) + ".cfg", scene->path());
      ASSERT_EQ(packed.exitCode, 0) << packed.out;
    }
    for (const ModeCase& m : kModes) {
      const RunResult packed = testsupport::run(binDir() + "/residualpack residualpack_" + std::string(m.mode) + ".cfg", scene->path());
      ASSERT_EQ(packed.exitCode, 0) << packed.out;
    }
  }
  static void TearDownTestSuite() {
    delete scene;
    scene = nullptr;
  }

  // Runs in the scene folder, so configuration, input and output names can be given relative to
  // it.
  static RunResult viewsynth(const std::string& arguments) {
    return testsupport::run(binDir() + "/viewsynth " + arguments, scene->path());
  }
  static std::string file(const std::string& name) { return readFile(scene->file(name)); }
  // Overrides that send every target of a mode to <prefix>_<k>.yuv.
  static std::string outputs(const ModeCase& m, const std::string& prefix) {
    // Each override begins with a blank, so the result can be appended directly to a configuration
    // name. For a two-view mode and prefix "fixed" it runs from " Target1=fixed_1.yuv" to "
    // Target4=fixed_4.yuv".
    std::string args;
    std::istringstream targets(targetsOf(m));
    for (std::string k; targets >> k;) args += " Target" + k + "=" + prefix + "_" + k + ".yuv";
    return args;
  }

  // Created in SetUpTestSuite and deleted in TearDownTestSuite; static because those functions run
  // without a fixture object.
  static TempDir* scene;
};
TempDir* ViewSynthProgram::scene = nullptr;

TEST_F(ViewSynthProgram, EveryModeWritesEachTargetFrameByFrame) {
  // The expected end of the console output once maskTimings has removed the run times, which
  // differ from run to run.
  const std::string frames =
      "\nInitialization: T sec\n"
      "frame number = 0..->End (T sec)\n"
      "frame number = 1..->End (T sec)\n"
      "frame number = 2..->End (T sec)\n"
      "Total: T sec\n";
  for (const ModeCase& m : kModes) {
    SCOPED_TRACE(m.mode);
    const std::string mode = m.mode;
    const RunResult r = viewsynth("viewsynth_" + mode + ".cfg");
    ASSERT_EQ(r.exitCode, 0) << r.out;
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    EXPECT_EQ(r.out.rfind("QRJ Decoder, Version 4.4 - MPEG 3DV, June 2014 Palvo.\n\nMode : " + mode + "\n", 0), 0u);
    const std::string console = maskTimings(r.out);
    // Without this stop, a shorter text would make the unsigned subtraction below wrap around and
    // substr throw.
    ASSERT_GT(console.size(), frames.size());
    EXPECT_EQ(console.substr(console.size() - frames.size()), frames) << r.out;
    EXPECT_EQ(r.err, "");

    std::string all;
    double psnr = 0;
    int targets = 0;
    for (const int k : kAllTargets) {
      const std::string name = "synth_" + mode + "_" + std::to_string(k) + ".yuv";
      const bool expected = m.threeView || k < 5;
      // Works in both directions: a two-view mode must also leave no files for targets 6 to 9.
      ASSERT_EQ(testsupport::checksum(scene->file(name)) != "missing", expected) << name;
      if (!expected) continue;
      const std::string bytes = file(name);
      EXPECT_EQ(bytes.size(), kFrames * kFrameBytes) << name;
      all += bytes;
      psnr += lumaPsnr(bytes, file("truth" + std::to_string(k) + ".yuv"));
      ++targets;
    }
    // The mean of the per-file values over 4 or 8 targets, so one weak target can be balanced by
    // better ones; the golden comparison below covers the exact bytes.
    EXPECT_GT(psnr / targets, m.psnrFloor);
    // The targets' files, concatenated in target order.
    testsupport::ExpectGolden("viewsynth", mode + "/synth_targets", all);
  }
}

// Odd modes: a target at the centre camera reproduces View2 byte for byte.
TEST_F(ViewSynthProgram, TargetAtTheCentreCameraEqualsView2) {
  // Target 2 belongs to the left group and target 7 to the right one, so placing both at cam2
  // exercises the two sides in one run.
  for (const char* mode : {"QUARTER_ODD", "QUARTER_ODD_L", "FULL_ODD_L"}) {
    SCOPED_TRACE(mode);
    const RunResult r = viewsynth(std::string("viewsynth_") + mode + ".cfg TargetCameraName2=cam2 Target2=centre.yuv "
                                  "TargetCameraName7=cam2 Target7=centre7.yuv");
    ASSERT_EQ(r.exitCode, 0) << r.out;
    EXPECT_EQ(file("centre.yuv"), file("view2.yuv"));
    EXPECT_EQ(file("centre7.yuv"), file("view2.yuv"));
  }
}

// Per-frame values equal to the configured ones give the same targets. The
// side camera takes the triple of target 1 (left) and 9 (right), so those two
// triples carry the side cameras and targets 1 and 9 sit at them.
TEST_F(ViewSynthProgram, NftRecordsEqualToTheConfiguredValuesGiveTheSameTargets) {
  // Indexed by triple: 0 and 8 hold the side cameras at -50 and 50, and 4 holds the centre camera
  // at 0.
  const double x[9] = {-kBaseline, -30, -20, -10, 0, 10, 20, 30, kBaseline};
  testsupport::writeFile(scene->file("nft.txt"), nftRecords(kFrames, x));
  for (const char* name : {"QUARTER_ODD_L", "QUARTER_STACK", "QUARTER"}) {
    // The result is dereferenced without comparing it to the end, so the names listed above must
    // exist in kModes.
    const ModeCase& m = *std::find_if(std::begin(kModes), std::end(kModes),
                                      [&](const ModeCase& c) { return std::string(c.mode) == name; });
    SCOPED_TRACE(m.mode);
    const std::string config = std::string("viewsynth_") + m.mode + ".cfg";
    // Moves targets 1 and 9 onto the side cameras, to match the positions that the NFT triples
    // give them. Without this the two runs would synthesize different views.
    const RunResult fixed = viewsynth(config + " TargetCameraName1=cam1 TargetCameraName9=cam3" + outputs(m, "fixed"));
    ASSERT_EQ(fixed.exitCode, 0) << fixed.out;
    // Near and far values of 0 switch the program to per-frame values, which it then takes from
    // NFTFile.
    const RunResult perFrame =
        viewsynth(config + " NearestDepthValue1=0 FarthestDepthValue1=0 NFTFile=nft.txt" + outputs(m, "nft"));
    ASSERT_EQ(perFrame.exitCode, 0) << perFrame.out;
    // One " V " is printed per target, hence eight marks for a three-view mode and four for a
    // two-view mode.
    const std::string marks = m.threeView ? " V  V  V  V  V  V  V  V " : " V  V  V  V ";
    EXPECT_NE(perFrame.out.find("frame number = 2" + marks + "..->End ("), std::string::npos) << perFrame.out;
    std::istringstream targets(targetsOf(m));
    // The next mode reuses the fixed and nft prefixes, so files are compared before the loop moves
    // on. Only the mode's own targets are read, since a two-view run leaves the earlier files for
    // 6 to 9 in place.
    for (std::string k; targets >> k;) {
      EXPECT_EQ(file("nft_" + k + ".yuv"), file("fixed_" + k + ".yuv")) << "target " << k;
      EXPECT_EQ(file("nft_" + k + ".yuv").size(), kFrames * kFrameBytes);
    }
  }
}

TEST_F(ViewSynthProgram, IncompleteNftRecordEndsTheRunWithEmptyOutputs) {
  const double x[9] = {-kBaseline, -30, -20, -10, 0, 10, 20, 30, kBaseline};
  // With 26 of 27 numbers the first record is already incomplete, so no frame can be synthesized.
  testsupport::writeFile(scene->file("nft26.txt"), nftRecords(1, x, 26));
  const RunResult r = viewsynth("viewsynth_QUARTER_ODD.cfg NearestDepthValue1=0 FarthestDepthValue1=0 "
                                "NFTFile=nft26.txt" + outputs(kModes[4], "short"));
  // Running out of data counts as a normal end, not as a failure.
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_NE(r.out.find("frame number = 0\nQRJ: Data files: EOF.\nTotal: "), std::string::npos) << r.out;
  for (const int k : kAllTargets) {
    const std::string name = scene->file("short_" + std::to_string(k) + ".yuv");
    // The outputs are opened before the first record is read, so they exist with no content;
    // checksum tells an empty file from an absent one.
    EXPECT_NE(testsupport::checksum(name), "missing");
    EXPECT_EQ(readFile(name).size(), 0u);
  }
  // Two full records for three frames: two frames, then the end of the data.
  testsupport::writeFile(scene->file("nft2.txt"), nftRecords(2, x));
  const RunResult two = viewsynth("viewsynth_QUARTER_ODD.cfg NearestDepthValue1=0 FarthestDepthValue1=0 "
                                  "NFTFile=nft2.txt" + outputs(kModes[4], "two"));
  EXPECT_EQ(two.exitCode, 0);
  // The frame number is printed before the record is read, so the frame that fails still appears
  // in the output.
  EXPECT_NE(two.out.find("frame number = 2\nQRJ: Data files: EOF.\n"), std::string::npos)
      << two.out;
  EXPECT_EQ(file("two_6.yuv").size(), 2 * kFrameBytes);
}

TEST_F(ViewSynthProgram, StartFramePairsInputFramesWithTheFirstOutputFrames) {
  for (const ModeCase& m : {kModes[3], kModes[5]}) {  // HALF_QUARTER_STACK, QUARTER_ODD_L
    SCOPED_TRACE(m.mode);
    const std::string config = std::string("viewsynth_") + m.mode + ".cfg";
    ASSERT_EQ(viewsynth(config + outputs(m, "whole")).exitCode, 0);
    // Input frames 1 and 2 become output frames 0 and 1, while the console keeps counting by input
    // frame. The late file must therefore equal the whole one from byte 4608 onwards.
    const RunResult r = viewsynth(config + " StartFrame=1 TotalNumberOfFrames=2" + outputs(m, "late"));
    ASSERT_EQ(r.exitCode, 0);
    EXPECT_NE(r.out.find("frame number = 1..->End"), std::string::npos);
    EXPECT_NE(r.out.find("frame number = 2..->End"), std::string::npos);
    EXPECT_EQ(file("late_8.yuv"), file("whole_8.yuv").substr(kFrameBytes));
    // Past the last input frame the run ends cleanly, after exactly the frames
    // there are: the reader and the packers agree on every frame size.
    const RunResult longer = viewsynth(config + " TotalNumberOfFrames=5" + outputs(m, "longer"));
    EXPECT_EQ(longer.exitCode, 0);
    // Five frames are requested and three exist, so the run announces frame 3, finds no data and
    // stops.
    EXPECT_NE(longer.out.find("frame number = 3\nQRJ: Data files: EOF.\n"), std::string::npos) << longer.out;
    EXPECT_NE(longer.err.find("EOF\n"), std::string::npos);
    EXPECT_EQ(file("longer_1.yuv"), file("whole_1.yuv"));
  }
}

TEST_F(ViewSynthProgram, RunsWithoutArgumentsOnQRJViewSynthCfg) {
  TempDir work;
  // The new folder is empty, so the default configuration file cannot be found there.
  RunResult missing = testsupport::run(binDir() + "/viewsynth", work.path());
  EXPECT_EQ(missing.exitCode, -10);
  EXPECT_NE(missing.out.find("failed to open QRJViewSynth.cfg parameter file: No such file or directory\n\n"
                             "  Config files parameter set:\n"),
            std::string::npos)
      << missing.out;
  // The QUARTER configuration with every file named from the scene folder.
  std::string config;
  std::istringstream lines(file("viewsynth_QUARTER.cfg"));
  for (std::string line; std::getline(lines, line);) {
    const std::string key = line.substr(0, line.find(' '));
    // Target1 and its siblings name files but the TargetCameraName keys name cameras, so the
    // shared prefix alone does not decide.
    const bool isFile = key == "CameraParameterFile" || key == "View2" || key == "DepthBind" ||
                        key == "ResidualsBind" || (key.rfind("Target", 0) == 0 && key.find("Camera") == std::string::npos);
    // Skips the key and one blank, then puts the scene folder in front: "View2 view2.yuv" becomes
    // "View2 <scene>/view2.yuv". A file key must be followed by that blank, because substr throws
    // past the end of the line.
    config += isFile ? key + " " + scene->path() + "/" + line.substr(key.size() + 1) + "\n" : line + "\n";
  }
  testsupport::writeFile(work.file("QRJViewSynth.cfg"), config);
  const RunResult r = testsupport::run(binDir() + "/viewsynth", work.path());
  EXPECT_EQ(r.exitCode, 0) << r.out;
  EXPECT_NE(r.out.find("frame number = 2..->End"), std::string::npos);
}

// The message has to occur somewhere in standard output; it need not be the whole text.
struct FailureCase {
  const char* name;
  const char* arguments;
  int exitCode;
  const char* message;
};

TEST_F(ViewSynthProgram, ReportsSettingFileAndWriteFailures) {
  const FailureCase cases[] = {
      {"unknown mode", "viewsynth_QUARTER_ODD.cfg Mode=quarter", -21,
       "QRJ: ERR: Config parameter: Mode: ->quarter<- Unknown.\n"},
      {"unknown synthesis", "viewsynth_QUARTER_ODD.cfg Synthesis=enhanced", -21,
       "QRJ: ERR: Config parameter: Synthesis: ->enhanced<- Unknown (REFERENCE or ENHANCED).\n\n"},
      {"odd width", "viewsynth_QUARTER.cfg SourceWidth=63", -21,
       "QRJ: ERR: Config parameter: SourceWidth or SourceHeight Odd, No even.\n\n"},
      {"missing camera", "viewsynth_QUARTER_ODD.cfg TargetCameraName8=nobody", -10,
       "QRJ: ERR: Camera ID, not found in the camera parameter file: nobody\nCameraID: nobody\n"},
      {"missing input", "viewsynth_QUARTER.cfg View2=none.yuv", -60,
       "QRJ: ERR:: Not specify files, or File path/IO error.\n"},
      {"directory as input", "viewsynth_QUARTER.cfg DepthBind=.", -60,
       "QRJ: ERR:: Not specify files, or File path/IO error.\n"},
      {"output 1-4 not creatable", "viewsynth_QUARTER.cfg Target3=no/such/dir.yuv", -60,
       "QRJ: ERR:: Not specify output file, or File path/IO error.\n"},
      {"output 6-9 not creatable", "viewsynth_QUARTER_ODD.cfg Target8=no/such/dir.yuv", -60,
       "QRJ: ERR: QUARTER_STACK or HALF_QUARTER_STACK: Not specify output files, or File path/IO error.\n"},
      {"per-frame values without NFT file", "viewsynth_QUARTER.cfg NearestDepthValue1=0 FarthestDepthValue1=0", -60,
       "QRJ: ERR:: Not specify files, or File path/IO error.\n"},
      {"write failure", "viewsynth_QUARTER.cfg Target2=/dev/full", -66,
       "frame number = 0.\nQRJ: Data files: EOF.\n"},
  };
  for (const FailureCase& c : cases) {
    const RunResult r = viewsynth(c.arguments);
    EXPECT_EQ(r.exitCode, c.exitCode) << c.name << "\n" << r.out;
    EXPECT_NE(r.out.find(c.message), std::string::npos) << c.name << "\n" << r.out;
    // Opening /dev/full succeeds and writing to it fails, so the write failure is the one case
    // that gets as far as frame 0. The others must stop before a frame is announced.
    if (c.exitCode != -66) {
      EXPECT_EQ(r.out.find("frame number"), std::string::npos) << c.name;
    }
  }
}

TEST_F(ViewSynthProgram, TwoViewModesNeedNoRightSideFiles) {
  // mkscene's QUARTER configuration names no right camera and no Target6-9.
  const RunResult r = viewsynth("viewsynth_QUARTER_L.cfg CameraName3=absent TargetCameraName9=absent" +
                                outputs(kModes[1], "twoview"));
  EXPECT_EQ(r.exitCode, 0) << r.out;
  // The settings listing shows an empty value, which a two-view mode accepts for the right-side
  // targets.
  EXPECT_NE(r.out.find("Target6 : \n"), std::string::npos);
  EXPECT_EQ(testsupport::checksum(scene->file("twoview_6.yuv")), "missing");
  EXPECT_EQ(file("twoview_4.yuv").size(), kFrames * kFrameBytes);
}

}  // namespace

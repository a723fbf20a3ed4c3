// End-to-end tests of build/bin/depthpack on the small synthetic scene of
// DepthpackScene.h: layouts, console, frame pairing, file and settings errors,
// the sample configurations and the generated scene.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "DepthpackScene.h"
#include "TestSupport.h"

namespace view_synthesis::depthpack {
namespace {

using namespace testscene;
using testsupport::checksum;
using testsupport::maskTimes;
using testsupport::readFile;
using testsupport::RunResult;
using testsupport::TempDir;
using testsupport::writeFile;

// Each mode is checked three ways. The exact comparison uses maps merged by the same library, so a
// merge error could hide in both; the comparison with the computed true depth does not depend on
// the library, and the golden file pins the result over time.
TEST(DepthpackProgram, EveryModePacksItsMergedMapsInItsLayout) {
  const Scene scene;
  for (const Mode& m : kModes) {
    SCOPED_TRACE(m.name);
    const RunResult r = scene.run(scene.config(m.name));
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    // The numbers printed are input frame numbers: the scene's configuration asks for two frames
    // from StartFrame 1, so 1 and 2 must appear and 3 must not.
    EXPECT_NE(r.out.find("frame number = 1..->End ("), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("frame number = 2..->End ("), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("frame number = 3"), std::string::npos);

    // One 4:2:0 frame is the luma plane plus two chroma planes of half width and half height.
    // QUARTER is 32x24, so 768 + 2 * 16 * 12 = 1152 bytes.
    const size_t packedBytes = size_t(m.w * m.h + 2 * (m.w / 2) * (m.h / 2));
    const std::string bind = readFile(scene.file("pack.yuv"));
    const std::string dummy = readFile(scene.file("Dummypack.yuv"));
    ASSERT_EQ(bind.size(), 2 * packedBytes);
    ASSERT_EQ(dummy.size(), 2 * packedBytes);
    // The dummy file has the same size as the packed one but is flat: luma as well as chroma is
    // 128.
    EXPECT_TRUE(allBytesAre(dummy, char(128)));

    const DepthPackMode& mode = *findDepthPackMode(m.name);
    for (int f = 0; f < 2; ++f) {
      // Output frame f comes from input frame 1 + f because the run starts at StartFrame 1.
      // Passing centreUnwarped puts the first merge camera at the centre for the odd modes, as
      // Scene::config does with the camera names.
      const auto maps = mergedMaps(scene, mode, mode.centreUnwarped, uint32_t(1 + f));
      const char* frame = bind.data() + size_t(f) * packedBytes;
      for (int j = 0; j < m.h; ++j)
        for (int k = 0; k < m.w; ++k) {
          // The source gives map, row and column. In QUARTER_STACK, packed row 30, column 5 lies
          // in the lower band: 30 - 24 = 6, so it must equal map 1 at row 12, column 10, index 12
          // * 64 + 10 = 778.
          const auto src = m.source(j, k);
          // The cast matters because char may be signed: a box level of 200 would otherwise
          // compare as a negative number. ASSERT stops at the first wrong sample instead of
          // reporting thousands.
          ASSERT_EQ(uint8_t(frame[j * m.w + k]), maps[size_t(src[0])][size_t(src[1] * W + src[2])])
              << "frame " << f << " row " << j << " column " << k;
        }
      // What follows the luma plane is both chroma planes, which must be neutral grey.
      EXPECT_TRUE(allBytesAre(std::string(frame + m.w * m.h, frame + packedBytes), char(128)));
      // Only edges of the boxes may miss: a band taken from the wrong camera
      // or a map warped the wrong way would miss far more.
      EXPECT_GE(shareNearTruth(m, mode, frame, 1 + f), 0.95) << "frame " << f;
    }
    testsupport::ExpectGoldenFile("depthpack", std::string(m.name) + "/pack.yuv", scene.file("pack.yuv"));
  }
}

// Compares the whole of standard output, so the order and spelling of each line are fixed. The
// scene sets no MergeMedian, MergeRule or NumberOfThreads, so 5, MEDIAN and 0 are the defaults;
// unset file names print as a key with nothing after the colon.
TEST(DepthpackProgram, PrintsBannerSettingsProgressAndTiming) {
  const Scene scene;
  const RunResult r = scene.run(scene.config("QUARTER"));
  ASSERT_EQ(r.exitCode, 0) << r.out;
  const std::string expected =
      "QRJ Encoder, Version 4.0 for Depth - MPEG 3DV, Feb 2014 Palvo.\n\n"
      "Mode : QUARTER\nSourceWidth : 64\nSourceHeight : 48\nTotalNumberOfFrames : 2\nStartFrame : 1\n"
      "NearestDepthValue1 : 100.000000\nFarthestDepthValue1 : 1000.000000\n"
      "NearestDepthValue2 : 100.000000\nFarthestDepthValue2 : 1000.000000\n"
      "NearestDepthValue3 : 100.000000\nFarthestDepthValue3 : 1000.000000\n"
      "CameraName1 : left\nCameraName2 : centre\nCameraName3 : right\n"
      "VertualCameraName1 : midleft\nVertualCameraName2 : midright\nCameraParameterFile : cameras.txt\n"
      "Near1 : \nFar1 : \nTrans1 : \nNear2 : \nFar2 : \nTrans2 : \nNear3 : \nFar3 : \nTrans3 : \n"
      "NearV1 : \nFarV1 : \nTransV1 : \nNearV2 : \nFarV2 : \nTransV2 : \n"
      "Depth1 : depth_left.yuv\nDepth2 : depth_centre.yuv\nDepth3 : depth_right.yuv\nDepthBind : pack.yuv\n"
      "MergeMedian : 5\nMergeRule : MEDIAN\nNumberOfThreads : 0\n"
      "\nInitialization: T sec\n"
      "frame number = 1..->End (T sec)\n"
      "frame number = 2..->End (T sec)\n"
      "Total: T sec\n";
  // Elapsed times differ from run to run, so they are masked as T before the comparison.
  EXPECT_EQ(maskTimes(r.out), expected);
  EXPECT_EQ(r.err, "");
}

// Packs all three input frames, then input frame 2 alone, and expects the single frame of the
// second run to equal the third frame of the first.
TEST(DepthpackProgram, FrameZeroOfTheOutputsBelongsToStartFrame) {
  const Scene scene;
  ASSERT_EQ(scene.run(scene.config("QUARTER_STACK"), "StartFrame=0 TotalNumberOfFrames=3").exitCode, 0);
  // Must be read before the second run, which writes to the same pack.yuv.
  const std::string all = readFile(scene.file("pack.yuv"));
  ASSERT_EQ(scene.run(scene.config("QUARTER_STACK"), "StartFrame=2 TotalNumberOfFrames=1").exitCode, 0);
  const std::string last = readFile(scene.file("pack.yuv"));
  const size_t frameBytes = all.size() / 3;
  // If the program placed frames by input number, frame 2 would sit behind two frames of padding
  // and the file would be three frames long.
  ASSERT_EQ(last.size(), frameBytes);
  EXPECT_EQ(last, all.substr(2 * frameBytes));
  // Guards the comparison above: with identical frames, a run that ignored StartFrame would pass
  // as well.
  EXPECT_NE(all.substr(0, frameBytes), all.substr(frameBytes, frameBytes));  // the frames differ
}

// The shortest input that the mode reads decides how many frames come out, and a partial frame at
// its end yields no output.
TEST(DepthpackProgram, AMissingInputFrameEndsTheRunWithTheCompleteFramesOnly) {
  const Scene scene;
  // Depth3 holds two and a half frames; five frames are asked for from frame 0.
  writeFile(scene.file(Scene::depthName(2)), depthSequence(2, 3).substr(0, size_t(kFrameBytes * 5 / 2)));
  // A frame is 64 * 48 * 3 / 2 = 4608 bytes, so the shortened Depth3 has 11520 = 2 * 4608 + 2304
  // bytes: frames 0 and 1 are complete and frame 2 is cut in half.
  const RunResult r = scene.run(scene.config("QUARTER_ODD"), "StartFrame=0 TotalNumberOfFrames=5");
  // Running out of input counts as a normal end, unlike a failed write, which gives -66.
  EXPECT_EQ(r.exitCode, 0);
  // Said up front: the odd size, and how many frames the run will process.
  EXPECT_EQ(r.err,
            "warning: Depth3 (depth_right.yuv) is 11520 bytes, 2 frames of 4608 bytes and 2304 bytes more: are "
            "SourceWidth, SourceHeight and Mode right?\n"
            "note: Depth3 (depth_right.yuv) holds 2 frames from frame 0 on: the run processes 2 of 5 frames.\nEOF\n");
  // Frame 2 is announced before its read fails, so its number appears without the End mark, and
  // the total time is still printed.
  EXPECT_NE(maskTimes(r.out).find("frame number = 1..->End (T sec)\nframe number = 2\nQRJ: Data files: EOF.\nTotal: "),
            std::string::npos)
      << r.out;
  // 32 * 24 * 3 / 2 = 1152 bytes, valid for QUARTER_ODD here and for QUARTER below, since both
  // pack to half width and half height.
  const size_t packedBytes = (W / 2) * (H / 2) * 3 / 2;
  EXPECT_EQ(readFile(scene.file("pack.yuv")).size(), 2 * packedBytes);
  EXPECT_EQ(readFile(scene.file("Dummypack.yuv")).size(), 2 * packedBytes);

  // QUARTER reads no third depth map: a missing Depth3 changes nothing.
  const RunResult quarter = scene.run(scene.config("QUARTER", "Depth3 no_such_file.yuv\n"), "StartFrame=0 TotalNumberOfFrames=3");
  EXPECT_EQ(quarter.exitCode, 0) << quarter.out;
  // Depth1 and Depth2 still hold three full frames, so all three requested frames are packed.
  EXPECT_EQ(readFile(scene.file("pack.yuv")).size(), 3 * packedBytes);
}

// With a folder in DepthBind the prefix goes after the last slash: out/pack.yuv gives
// out/Dummypack.yuv, not Dummyout/pack.yuv.
TEST(DepthpackProgram, TheDummyNameTakesDummyInFrontOfTheFileName) {
  const Scene scene;
  // The folder has to exist beforehand; a DepthBind in a missing folder is an error, as the file
  // error test shows.
  ASSERT_EQ(std::system(("mkdir '" + scene.file("out") + "'").c_str()), 0);
  const RunResult r = scene.run(scene.config("FULL_ODD", "DepthBind out/pack.yuv\n"));
  ASSERT_EQ(r.exitCode, 0) << r.out;
  // FULL_ODD keeps the full 64x48 size, so a packed frame is as large as an input frame.
  EXPECT_EQ(readFile(scene.file("out/Dummypack.yuv")).size(), size_t(2 * kFrameBytes));
  EXPECT_EQ(readFile(scene.file("out/pack.yuv")).size(), size_t(2 * kFrameBytes));
}

TEST(DepthpackProgram, FileErrorsStopBeforeTheFirstFrameWithTheirMessage) {
  const std::string inputMessage = "Depak: ERR: Not specify files, or File path/IO error.\n";
  const std::string outputMessage = "Depak: ERR: Not specify output file, or File path/IO error.\n";
  struct Case {
    std::string name, mode, extra;
    std::string message;
    std::string named;    // the line after it that names the file and the reason
    bool outputsCreated;  // an output the failed run created stays only if it holds something
  };
  // The extra lines are appended to the configuration, where a later key wins, so each row
  // replaces one good file name. A key with nothing after it sets an empty name, which is reported
  // differently from a file that cannot be found.
  const Case cases[] = {
      {"missing Depth2", "QUARTER", "Depth2 none.yuv\n", inputMessage, "Depth2 none.yuv: No such file or directory",
       false},
      {"missing Depth3", "QUARTER_ODD", "Depth3 none.yuv\n", inputMessage,
       "Depth3 none.yuv: No such file or directory", false},
      {"empty Depth1 name", "QUARTER", "Depth1\n", inputMessage, "Depth1 : no file name given", false},
      {"DepthBind in a missing folder", "QUARTER", "DepthBind nofolder/pack.yuv\n", outputMessage,
       "DepthBind nofolder/pack.yuv: No such file or directory (its folder)", false},
      {"no DepthBind", "QUARTER", "DepthBind\n", outputMessage, "DepthBind : no file name given", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh folder for each case, so no pack.yuv from an earlier case can affect the check for
    // leftovers.
    const Scene scene;
    const RunResult r = scene.run(scene.config(c.mode, c.extra));
    EXPECT_EQ(r.exitCode, -60);
    const std::string end = c.message + "Depak: ERR: File: " + c.named + "\n";
    // Without this guard the subtraction below would wrap around for a short output and substr
    // would throw.
    ASSERT_GE(r.out.size(), end.size());
    // Only the tail is compared, because other text may come first; the two error lines must be
    // the last thing printed.
    EXPECT_EQ(r.out.substr(r.out.size() - end.size()), end);
    EXPECT_EQ(r.out.find("Initialization"), std::string::npos);
    // An absent file reads as "missing", while an empty one left behind would give the checksum of
    // zero bytes, so the two outcomes stay distinct.
    EXPECT_EQ(checksum(scene.file("pack.yuv")), c.outputsCreated ? testsupport::checksumBytes("") : "missing");
  }
}

// Each output in turn is a link to /dev/full, which can be opened but refuses every write with "no
// space left". This reaches the write path, past the open errors that end with -60.
TEST(DepthpackProgram, WriteFailuresEndTheRunWithMinus66) {
  for (const char* failing : {"pack.yuv", "Dummypack.yuv"}) {
    SCOPED_TRACE(failing);
    const Scene scene;
    ASSERT_EQ(std::system(("ln -s /dev/full '" + scene.file(failing) + "'").c_str()), 0);
    const RunResult r = scene.run(scene.config("QUARTER"));
    EXPECT_EQ(r.exitCode, -66);
    // The message is the same as at the end of the input, so the exit code tells the two apart.
    // The failure has to show during frame 1, although a 1152-byte frame is small enough for
    // buffered output to hold back.
    EXPECT_NE(r.out.find("frame number = 1.\nQRJ: Data files: EOF.\nTotal: "), std::string::npos) << r.out;
  }
}

// Settings arrive by two routes, extra lines in the configuration file and key=value arguments.
// Camera lookup problems end with -10 and bad parameter values with -21.
TEST(DepthpackProgram, SettingsAndCameraErrorsEndWithTheirCodes) {
  struct Case {
    std::string name, mode, extra, arguments;
    int exitCode;
    std::string output;
  };
  // Rows with exit code 0 mark the limits of the checks: QUARTER_ODD has a single merged map, so
  // an unknown second merge camera is accepted. The QUARTER_STAK row has two errors at once and
  // expects the mode's code, which fixes the order of checking. Mode and merge rule names are
  // case-sensitive.
  const Case cases[] = {
      {"second merge camera missing", "QUARTER_STACK", "VertualCameraName2 nowhere\n", "", -10,
       "Depak: ERR: Camera ID, not found in the camera parameter file: nowhere\n"},
      {"second merge camera not needed", "QUARTER_ODD", "VertualCameraName2 nowhere\n", "", 0, "Total: "},
      {"camera file missing", "QUARTER", "CameraParameterFile none.txt\n", "", -10,
       "Depak: ERR: Camera parameter file: Not specify files, or File path/IO error.\n"},
      {"mode in lower case", "quarter", "", "", -21,
       "Depak: ERR: Config parameter: Mode: ->quarter<- Unknown.\nDepak: ERR: Config parameter: Mode: the modes are "
       "QUARTER, QUARTER_STACK, HALF_QUARTER_STACK, QUARTER_ODD, FULL_ODD (did you mean QUARTER?).\n\n"},
      {"unknown mode is named before the cameras are looked up", "QUARTER_STAK", "VertualCameraName2 nowhere\n", "",
       -21, "Depak: ERR: Config parameter: Mode: ->QUARTER_STAK<- Unknown.\n"},
      {"odd width", "QUARTER", "", "SourceWidth=63", -21,
       "Depak: ERR: Config parameter: SourceWidth or SourceHeight Odd, No even.\n\n"},
      {"mixed ranges", "QUARTER_ODD", "NearestDepthValue3 -5\n", "", -21,
       "Depak: ERR: Config parameter: NearestDepthValue and FarthestDepthValue  Mixed positive and negative.\n\n"},
      {"override beats the file", "QUARTER", "", "Mode=FULL_ODD VertualCameraName1=centre TotalNumberOfFrames=1", 0,
       "Mode : FULL_ODD\n"},
      {"negative thread count", "QUARTER", "NumberOfThreads -2\n", "", -21,
       "Depak: ERR: Config parameter: NumberOfThreads out of range (0 = every core, 1 ... 1024).\n\n"},
      {"thread count on the command line", "QUARTER", "", "NumberOfThreads=3", 0, "NumberOfThreads : 3\n"},
      {"merge median other than 5, 3 or 1", "QUARTER_ODD", "MergeMedian 7\n", "", -21,
       "Depak: ERR: Config parameter: MergeMedian: ->7<- Unknown (5, 3 or 1).\n\n"},
      {"merge median on the command line", "QUARTER", "", "MergeMedian=3", 0, "MergeMedian : 3\n"},
      {"merge rule other than MEDIAN or NEAREST", "QUARTER_STACK", "MergeRule nearest\n", "", -21,
       "Depak: ERR: Config parameter: MergeRule: ->nearest<- Unknown (MEDIAN or NEAREST).\n\n"},
      {"merge rule on the command line", "QUARTER_STACK", "", "MergeRule=NEAREST", 0, "MergeRule : NEAREST\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Scene scene;
    const RunResult r = scene.run(scene.config(c.mode, c.extra), c.arguments);
    EXPECT_EQ(r.exitCode, c.exitCode);
    // Looks for a fragment anywhere in the output, since the text around it depends on the
    // settings.
    EXPECT_NE(r.out.find(c.output), std::string::npos) << r.out;
  }
}

TEST(DepthpackProgram, WithoutAConfigurationFileItPrintsTheUsage) {
  const RunResult r = testsupport::run(testsupport::binDir() + "/depthpack");
  EXPECT_EQ(r.exitCode, -10);
  std::string keys;
  // The keys are expected in the same order as in the settings printout, each indented by four
  // spaces.
  for (const char* key :
       {"Mode", "SourceWidth", "SourceHeight", "TotalNumberOfFrames", "StartFrame", "NearestDepthValue1",
        "FarthestDepthValue1", "NearestDepthValue2", "FarthestDepthValue2", "NearestDepthValue3",
        "FarthestDepthValue3", "CameraName1", "CameraName2", "CameraName3", "VertualCameraName1",
        "VertualCameraName2", "CameraParameterFile", "Near1", "Far1", "Trans1", "Near2", "Far2", "Trans2", "Near3",
        "Far3", "Trans3", "NearV1", "FarV1", "TransV1", "NearV2", "FarV2", "TransV2", "Depth1", "Depth2", "Depth3",
        "DepthBind", "MergeMedian", "MergeRule", "NumberOfThreads"})
    keys += std::string("    ") + key + "\n";
  EXPECT_EQ(r.out,
            "QRJ Encoder, Version 4.0 for Depth - MPEG 3DV, Feb 2014 Palvo.\n\n"
            "\nDepak: ERR: Config file name required.\n  Config files parameter set:\n" +
                keys +
                "\n      Mode: QUARTER or QUARTER_ODD / QUARTER_STACK / HALF_QUARTER_STACK.\n"
                "      QUARTER mode is for 2 View setting.\n"
                "      FULL_ODD / QUARTER_ODD / QUARTER_STACK / HALF_QUARTER_STACK mode is for 3 View setting.\n"
                "      File/Position ID 1,2,3 is LEFT:1 to RIGHT:3.\n");
}

TEST(DepthpackProgram, SampleConfigurationsRunOnTheMiddleburyScene) {
  const std::string missing = testsupport::missingSampleData(
      {"middlebury2005-moebius/cameras.txt", "middlebury2005-moebius/moebius_depth_cam1_456x368.yuv",
       "middlebury2005-moebius/moebius_depth_cam3_456x368.yuv",
       "middlebury2005-moebius/moebius_depth_cam5_456x368.yuv"});
  // Absent sample data fails the test rather than skipping it, and the message lists what is
  // missing.
  ASSERT_TRUE(missing.empty()) << missing;
  const TempDir out;
  // Sizes are for one packed frame of a 456x368 source. QUARTER gives 228 * 184 * 3 / 2 = 62928
  // bytes; HALF_QUARTER_STACK is the same size because its two bands have 92 rows each.
  const std::pair<std::string, size_t> samples[] = {
      {"moebius_QUARTER", 228 * 184 * 3 / 2},
      {"moebius_QUARTER_ODD", 228 * 184 * 3 / 2},
      {"moebius_FULL_ODD", 456 * 368 * 3 / 2},
      {"moebius_QUARTER_STACK", 228 * 368 * 3 / 2},
      {"moebius_HALF_QUARTER_STACK", 228 * 184 * 3 / 2},
      {"moebius_QUARTER_STACK_values", 228 * 368 * 3 / 2},
  };
  for (const auto& [name, frameBytes] : samples) {
    SCOPED_TRACE(name);
    // Runs from the source folder, against which the configuration path is resolved, while
    // DepthBind on the command line sends the output to the temporary folder.
    const RunResult r = testsupport::run(testsupport::binDir() + "/depthpack depthpack/cfg/" + name +
                                             ".cfg DepthBind=" + out.file(name + ".yuv"),
                                         testsupport::sourceDir());
    EXPECT_EQ(r.exitCode, 0) << r.out;
    EXPECT_EQ(readFile(out.file(name + ".yuv")).size(), frameBytes);
    EXPECT_EQ(readFile(out.file("Dummy" + name + ".yuv")).size(), frameBytes);
  }
  // The value files repeat the fixed ranges and the camera file's translations.
  EXPECT_EQ(checksum(out.file("moebius_QUARTER_STACK_values.yuv")), checksum(out.file("moebius_QUARTER_STACK.yuv")));
}

// The generated scene of the scene tool, with its own configuration files:
// every band must lie close to the true depth at the camera it belongs to
// (target3 and target7 are the merge cameras, cam2 the odd modes' one). A band
// taken from the other merge camera matches only about 85 % of the samples.
TEST(DepthpackProgram, GeneratedSceneGivesTheTrueDepthOfEachBandsCamera) {
  const std::string mkscene = testsupport::binDir() + "/mkscene";
  ASSERT_NE(checksum(mkscene), "missing") << mkscene << " is not built";
  const TempDir dir;
  // These must agree with the --size and --frames arguments given to mkscene below.
  constexpr int SW = 192, SH = 144, frames = 2;
  ASSERT_EQ(testsupport::run(mkscene + " --size 192x144 --frames 2 --out scene", dir.path()).exitCode, 0);
  const std::string folder = dir.file("scene");
  // Returns the luma plane of one frame as bytes, skipping whole 4:2:0 frames before it. At
  // 192x144 a frame is 41472 bytes, of which the first 27648 are luma.
  auto luma = [&](const std::string& name, int w, int h, int frame) {
    const std::string bytes = readFile(folder + "/" + name);
    const size_t frameBytes = size_t(w * h + 2 * (w / 2) * (h / 2));
    EXPECT_GE(bytes.size(), (size_t(frame) + 1) * frameBytes) << name;
    return bytes.substr(size_t(frame) * frameBytes, size_t(w * h));
  };
  // The map is the band's place from the top of the packed picture, and rowStep is how many true
  // rows one packed row advances: 4 where two maps share half the height, 1 where nothing is
  // dropped.
  struct Band { int map, rowStep; const char* truth; };
  struct Case { const char* mode; std::vector<Band> bands; };
  const Case cases[] = {
      {"QUARTER", {{0, 2, "truthdepth3.yuv"}}},
      {"QUARTER_STACK", {{0, 2, "truthdepth3.yuv"}, {1, 2, "truthdepth7.yuv"}}},
      {"HALF_QUARTER_STACK", {{0, 4, "truthdepth3.yuv"}, {1, 4, "truthdepth7.yuv"}}},
      {"QUARTER_ODD", {{0, 2, "depth2.yuv"}}},
      {"FULL_ODD", {{0, 1, "depth2.yuv"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    const RunResult r = testsupport::run(testsupport::binDir() + "/depthpack depthpack_" + std::string(c.mode) + ".cfg",
                                         folder);
    ASSERT_EQ(r.exitCode, 0) << r.out;
    const DepthPackMode& mode = *findDepthPackMode(c.mode);
    // The packed size comes from the library's own mode table; the file size checks below then
    // hold the program to it.
    const int w = packedWidth(mode, SW), h = packedHeight(mode, SH);
    const std::string bind = "depthbind_" + std::string(c.mode) + ".yuv";
    const size_t frameBytes = size_t(w * h + 2 * (w / 2) * (h / 2));
    EXPECT_EQ(readFile(folder + "/" + bind).size(), frames * frameBytes);
    const std::string dummy = readFile(folder + "/Dummy" + bind);
    EXPECT_EQ(dummy.size(), frames * frameBytes);
    EXPECT_TRUE(allBytesAre(dummy, char(128)));
    for (int f = 0; f < frames; ++f) {
      const std::string packed = luma(bind, w, h, f);
      // Bands are stacked with equal heights, so the rows divide evenly among them.
      const int bandRows = h / int(c.bands.size());
      for (const Band& band : c.bands) {
        const std::string truth = luma(band.truth, SW, SH, f);
        int near = 0;
        for (int j = 0; j < bandRows; ++j)
          for (int k = 0; k < w; ++k) {
            const int got = uint8_t(packed[size_t((band.map * bandRows + j) * w + k)]);
            // Applies the packing's decimation to the true map. In HALF_QUARTER_STACK, band 1, j =
            // 10, k = 20: the packed row is 36 + 10 = 46, and the true sample is at row 4 * 10 =
            // 40, column 2 * 20 = 40.
            const int expected = uint8_t(truth[size_t(band.rowStep * j * SW + mode.widthDivisor * k)]);
            if (std::abs(got - expected) <= 4) ++near;
          }
        // The limit leaves room for errors at object edges but stays well above the share that a
        // band from the wrong merge camera reaches. It applies per band, so a good band cannot
        // hide a bad one.
        EXPECT_GE(double(near) / (bandRows * w), 0.93) << "frame " << f << " band " << band.map;
      }
    }
  }
}

}  // namespace
}  // namespace view_synthesis::depthpack

// What a careless or hostile user does to the three programs: outputs on a pipe
// whose reader quits, a disk that fills mid-frame, outputs naming inputs,
// directories as inputs, pictures two samples wide, numbers that are none.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "TestSupport.h"

using testsupport::binDir;
using testsupport::checksum;
using testsupport::readFile;
using testsupport::RunResult;
using testsupport::TempDir;
using testsupport::writeFile;

namespace {

// Runs depthpack, residualpack and viewsynth as child processes and judges them by exit code,
// exact console lines and the bytes left on disk. A suite fixture renders and packs one scene, and
// its tests share that folder, so what a test writes must not land on the packed files later runs
// read. Failed writes must end with -66, refusals before the first frame with -60 or -10, and bad
// numbers met in a per-frame file with -65. The last test has a folder of its own and drives the
// whole chain on tiny pictures.
constexpr int kW = 256, kH = 192, kFrames = 3;
// For 256 x 192 this is 73728 bytes, so a complete output of three frames holds 221184.
constexpr size_t kFullFrame = size_t(kW) * kH * 3 / 2;  // View2, targets, FULL_ODD DepthBind, _L ResidualsBind

// Only the program path is quoted. The shell splits config and overrides into words, which lets
// one string carry several Key=value pairs, but a value with a space in it would break apart.
std::string command(const std::string& program, const std::string& config, const std::string& overrides) {
  return "'" + binDir() + "/" + program + "' " + config + " " + overrides;
}

// A rendered scene with the configurations mkscene writes, packed once in
// QUARTER_ODD (depthpack) and QUARTER_ODD_L (residualpack).
class CarelessInputs : public ::testing::Test {
 protected:
  // Runs once before the first test of the suite. A failed ASSERT returns from here with later
  // steps undone, so the order matters: scene and configurations first, then the packing.
  static void SetUpTestSuite() {
    folder = new TempDir;
    RunResult r = testsupport::run("'" + binDir() + "/mkscene' --out scene --size " + std::to_string(kW) + "x" +
                                       std::to_string(kH) + " --frames " + std::to_string(kFrames),
                                   folder->path());
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    r = testsupport::run(command("depthpack", "depthpack_QUARTER_ODD.cfg", ""), dir());
    ASSERT_EQ(r.exitCode, 0) << r.out;
    // Must follow depthpack, because residualpack reads the DepthBind file as an input.
    r = testsupport::run(command("residualpack", "residualpack_QUARTER_ODD_L.cfg", ""), dir());
    ASSERT_EQ(r.exitCode, 0) << r.out;
  }
  static void TearDownTestSuite() {
    delete folder;
    folder = nullptr;
  }
  static std::string dir() { return folder->file("scene"); }
  static std::string file(const std::string& name) { return dir() + "/" + name; }
  // Runs in the scene folder, so the relative file names in configurations and overrides resolve
  // there and match what file() returns.
  static RunResult run(const std::string& program, const std::string& config, const std::string& overrides) {
    return testsupport::run(command(program, config, overrides), dir());
  }
  // Static because all tests of the suite share one folder, while gtest builds a new fixture
  // object for each test. Files left by one test are therefore visible to the next.
  static TempDir* folder;
};
TempDir* CarelessInputs::folder = nullptr;

// One program run that writes full-size frames, with the key of its output.
struct OutputRun {
  const char* program;
  const char* config;
  const char* outputKey;
  const char* otherOverrides;  // keeps its other outputs apart from the packed files of the suite
};
// The position counts: the test of malformed numbers takes viewsynth's overrides as
// kOutputRuns[2]. Target1 is missing from them because each test names that output itself.
const OutputRun kOutputRuns[] = {
    {"depthpack", "depthpack_FULL_ODD.cfg", "DepthBind", ""},
    {"residualpack", "residualpack_QUARTER_ODD_L.cfg", "ResidualsBind", ""},
    {"viewsynth", "viewsynth_QUARTER_ODD_L.cfg", "Target1",
     "Target2=o2.yuv Target3=o3.yuv Target4=o4.yuv Target6=o6.yuv Target7=o7.yuv Target8=o8.yuv Target9=o9.yuv"},
};

TEST_F(CarelessInputs, AnOutputPipeWhoseReaderQuitsEndsTheRunAsAWriteFailure) {
  for (const OutputRun& o : kOutputRuns) {
    SCOPED_TRACE(o.program);
    // The output is a FIFO read by head, which quits after 100 bytes; three
    // frames are far more than a pipe holds, so a later write meets no reader.
    std::filesystem::remove(file("pipe.yuv"));
    // mkfifo fails when the name exists, hence the removal at the start of each round. The reader
    // goes to the background because opening a FIFO for writing waits for a reader. Its timeout
    // ends it should the program never open the pipe, and its output is discarded so that the 100
    // bytes don't mix with the console text.
    ASSERT_EQ(mkfifo(file("pipe.yuv").c_str(), 0600), 0);
    const RunResult r = testsupport::run(
        "(timeout 60 sh -c 'head -c 100 <pipe.yuv' >/dev/null 2>&1 &) ; " +
            command(o.program, o.config, std::string(o.outputKey) + "=pipe.yuv " + o.otherOverrides),
        dir());
    // An exit status has eight bits, so -66 leaves the process as 190 and is compared here as a
    // signed value. A shell would report death by SIGPIPE, signal 13, as 128 + 13 = 141.
    EXPECT_EQ(r.exitCode, -66) << r.out;  // not killed by SIGPIPE
    // The prefix is QRJ for all three programs here, even for depthpack, whose refusals elsewhere
    // begin with Depak.
    EXPECT_NE(r.out.find("\nQRJ: Data files: EOF.\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Total: "), std::string::npos) << r.out;
  }
  // The folder lives on for the other tests, and a leftover FIFO would block whoever opens it
  // without a partner.
  std::filesystem::remove(file("pipe.yuv"));
}

TEST_F(CarelessInputs, AWriteThatFailsPartWayThroughAFrameLeavesOnlyWholeFrames) {
  for (const OutputRun& o : kOutputRuns) {
    SCOPED_TRACE(o.program);
    const std::string output = std::string("cut_") + o.program + ".yuv";
    // A file size limit of 200 blocks (512 or 1024 bytes each) falls inside
    // frame 2 or 3; SIGXFSZ ignored, the write fails with EFBIG instead.
    const RunResult r = testsupport::run("trap '' XFSZ; ulimit -f 200; " +
                                             command(o.program, o.config,
                                                     std::string(o.outputKey) + "=" + output + " " + o.otherOverrides),
                                         dir());
    EXPECT_EQ(r.exitCode, -66) << r.out;
    EXPECT_NE(r.out.find("\nQRJ: Data files: EOF.\n"), std::string::npos) << r.out;
    // With 512-byte blocks the limit is 102400 bytes, which leaves one whole frame (73728). With
    // 1024-byte blocks it is 204800, which leaves two (147456). The checks accept either, but
    // neither an empty file nor all three frames.
    const size_t bytes = readFile(file(output)).size();
    EXPECT_GT(bytes, 0u);
    EXPECT_LT(bytes, kFrames * kFullFrame);
    EXPECT_EQ(bytes % kFullFrame, 0u) << bytes;
    // depthpack also writes a second file, named by putting Dummy before the output name. It must
    // hold whole frames too, though here zero bytes would pass.
    if (std::string(o.program) == "depthpack") {
      EXPECT_EQ(readFile(file("Dummy" + output)).size() % kFullFrame, 0u);
    }
  }
}

TEST_F(CarelessInputs, AnOutputNamingAnInputOrAnotherOutputIsRefusedBeforeAnythingIsWritten) {
  // Dummyd.yuv is the name depthpack derives for its dummy file when DepthBind is d.yuv. Filling
  // it with a real depth sequence makes it usable as Depth3, so the clash is with a name the user
  // never typed as an output.
  writeFile(file("Dummyd.yuv"), readFile(file("depth3.yuv")));
  writeFile(file("near1.txt"), "1000\n1000\n1000\n");
  writeFile(file("nft.txt"), "1,2,3\n");
  std::filesystem::remove(file("linked.yuv"));
  // A hard link gives one file two unrelated names, so comparing path text can't find this clash;
  // the file's identity has to be compared.
  ASSERT_EQ(link(file("view2.yuv").c_str(), file("linked.yuv").c_str()), 0);
  // Zero for both depth values makes the programs take them from per-frame files, which brings
  // Near1 and NFTFile into play as inputs.
  const std::string perFrame = "NearestDepthValue1=0 FarthestDepthValue1=0 ";
  struct Case {
    const char* program;
    const char* config;
    std::string overrides;
    std::string line;
    const char* input;  // must keep its bytes
  };
  const Case cases[] = {
      {"viewsynth", "viewsynth_QUARTER_ODD_L.cfg", "Target1=view2.yuv",
       "QRJ: ERR: Target1 and View2 name the same file: view2.yuv\n", "view2.yuv"},
      {"depthpack", "depthpack_QUARTER_ODD.cfg", "DepthBind=depth1.yuv",
       "Depak: ERR: DepthBind and Depth1 name the same file: depth1.yuv\n", "depth1.yuv"},
      {"residualpack", "residualpack_QUARTER_ODD_L.cfg", "ResidualsBind=cameras.txt",
       "QRJ: ERR: ResidualsBind and CameraParameterFile name the same file: cameras.txt\n", "cameras.txt"},
      {"depthpack", "depthpack_QUARTER_ODD.cfg", "Depth3=Dummyd.yuv DepthBind=d.yuv",
       "Depak: ERR: DepthBind's dummy file and Depth3 name the same file: Dummyd.yuv\n", "Dummyd.yuv"},
      {"viewsynth", "viewsynth_QUARTER_ODD_L.cfg", "Target2=./twice.yuv Target7=twice.yuv",
       "QRJ: ERR: Target2 and Target7 name the same file: ./twice.yuv\n", "view2.yuv"},
      {"depthpack", "depthpack_QUARTER.cfg", perFrame + "Near1=near1.txt DepthBind=near1.txt",
       "Depak: ERR: DepthBind and Near1 name the same file: near1.txt\n", "near1.txt"},
      {"viewsynth", "viewsynth_QUARTER.cfg", perFrame + "NFTFile=nft.txt Target3=nft.txt",
       "QRJ: ERR: Target3 and NFTFile name the same file: nft.txt\n", "nft.txt"},
      {"residualpack", "residualpack_QUARTER_ODD_L.cfg", "ResidualsBind=../scene/view1.yuv",
       "QRJ: ERR: ResidualsBind and View1 name the same file: ../scene/view1.yuv\n", "view1.yuv"},
      {"viewsynth", "viewsynth_QUARTER.cfg", "Target4=linked.yuv",
       "QRJ: ERR: Target4 and View2 name the same file: linked.yuv\n", "view2.yuv"},
      {"depthpack", "depthpack_QUARTER_ODD.cfg", "DepthBind=depthpack_QUARTER_ODD.cfg",
       "Depak: ERR: DepthBind and the configuration file name the same file: depthpack_QUARTER_ODD.cfg\n",
       "depthpack_QUARTER_ODD.cfg"},
      {"residualpack", "residualpack_QUARTER_ODD_L.cfg", "DepthBind=residuals_QUARTER_ODD_L.yuv",
       "QRJ: ERR: ResidualsBind and DepthBind name the same file: residuals_QUARTER_ODD_L.yuv\n",
       "residuals_QUARTER_ODD_L.yuv"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    const std::string before = checksum(file(c.input));
    // Neither output may exist beforehand. Target2=./twice.yuv and Target7=twice.yuv must be
    // recognised as one file from their paths alone, and the existence checks after the run would
    // mean nothing with a leftover file.
    std::filesystem::remove(file("twice.yuv"));
    std::filesystem::remove(file("d.yuv"));
    const RunResult r = run(c.program, c.config, c.overrides);
    EXPECT_EQ(r.exitCode, -60);
    EXPECT_NE(r.out.find(c.line), std::string::npos) << r.out;
    // The refusal has to come before the program reports its initialization, not merely before the
    // first frame.
    EXPECT_EQ(r.out.find("Initialization"), std::string::npos);
    EXPECT_EQ(checksum(file(c.input)), before);
    EXPECT_FALSE(std::filesystem::exists(file("twice.yuv")));
    EXPECT_FALSE(std::filesystem::exists(file("d.yuv")));
  }
  // Outputs that are character devices may share one: nothing in them is lost.
  const RunResult devNull = run("viewsynth", "viewsynth_QUARTER_ODD_L.cfg",
                                "Target1=/dev/null Target2=/dev/null Target3=/dev/null Target4=/dev/null "
                                "Target6=/dev/null Target7=/dev/null Target8=/dev/null Target9=/dev/null");
  EXPECT_EQ(devNull.exitCode, 0) << devNull.out;
}

TEST_F(CarelessInputs, ADirectoryAsAnInputIsRefusedWithTheOpenFailureLine) {
  // On Linux a directory can be opened for reading with fopen and fails only at the first read.
  // Without a check at opening, it could pass for an input that has run out of data.
  std::filesystem::create_directories(file("folder"));
  struct Case {
    const char* program;
    const char* config;
    const char* overrides;
    // Differs by case: a bad camera parameter file ends with -10, the picture and packed files
    // with -60.
    int exitCode;
    const char* line;
  };
  const Case cases[] = {
      {"depthpack", "depthpack_QUARTER_ODD.cfg", "Depth2=folder DepthBind=dp.yuv", -60,
       "Depak: ERR: Not specify files, or File path/IO error.\n"},
      {"depthpack", "depthpack_QUARTER_ODD.cfg", "Depth3=folder DepthBind=dp.yuv", -60,
       "Depak: ERR: Not specify files, or File path/IO error.\n"},
      {"residualpack", "residualpack_QUARTER_ODD_L.cfg", "View1=folder ResidualsBind=rp.yuv", -60,
       "QRJ: ERR: File Open: Not specify files, or File path/IO error.\n"},
      {"residualpack", "residualpack_QUARTER_ODD_L.cfg", "DepthBind=folder ResidualsBind=rp.yuv", -60,
       "QRJ: ERR: File Open: Not specify files, or File path/IO error.\n"},
      {"residualpack", "residualpack_QUARTER_ODD_L.cfg", "View3=folder ResidualsBind=rp.yuv", -60,
       "QRJ: ERR: 3 view files: Not specify files, or File path/IO error.\n"},
      {"viewsynth", "viewsynth_QUARTER.cfg", "ResidualsBind=folder", -60,
       "QRJ: ERR:: Not specify files, or File path/IO error.\n"},
      {"viewsynth", "viewsynth_QUARTER.cfg", "CameraParameterFile=folder", -10,
       "QRJ: ERR: Camera parameter file: Not specify files, or File path/IO error.\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.program) + " " + c.overrides);
    const RunResult r = run(c.program, c.config, c.overrides);
    EXPECT_EQ(r.exitCode, c.exitCode) << r.out;
    EXPECT_NE(r.out.find(c.line), std::string::npos) << r.out;
    // The end-of-data line would show that the directory had been opened and the failure noticed
    // only while reading frames.
    EXPECT_EQ(r.out.find("Data files: EOF"), std::string::npos);
  }
}

TEST_F(CarelessInputs, NumbersThatAreNoneAreRefusedWithALineNamingFileEntryAndToken) {
  const std::string cameras = readFile(file("cameras.txt"));
  // cam2's first K number, glued to the next, then made non-finite.
  const size_t cam2 = cameras.find("cam2");
  // Without this stop, npos + 4 would wrap round to 3 and the text would be cut at an unrelated
  // place.
  ASSERT_NE(cam2, std::string::npos);
  const size_t firstNumber = cameras.find_first_not_of(" \t\r\n", cam2 + 4);
  // The cut falls right before the number. Inserting "nan " adds a token of its own, while "1.5x"
  // without a space merges with the number into one token, which the message must quote whole.
  const std::string before = cameras.substr(0, firstNumber), after = cameras.substr(firstNumber);
  // Serves twice: as a number whose message must be cut to 40 digits and "...", and as a
  // configuration value that pushes its line past 4096 characters.
  const std::string longToken = std::string(5000, '7');
  const std::string perFrame = "NearestDepthValue1=0 FarthestDepthValue1=0 ";
  std::string nft;
  // Each record holds 27 values, three for each of nine cameras. The first record is good and the
  // fifth value of the second overflows a double, so the run gets through frame 0 and fails at
  // frame number 1.
  for (int record = 0; record < 2; ++record)
    for (int i = 0; i < 27; ++i) nft += (record == 1 && i == 4 ? std::string("1e999") : "1000") + (i < 26 ? "," : "\n");
  writeFile(file("nft_bad.txt"), nft);
  writeFile(file("near_long.txt"), "1000\n" + longToken + "\n");
  // Two values are enough for these files, since the run that uses them stops at its second frame.
  writeFile(file("near.txt"), "1000 1000\n");
  writeFile(file("far.txt"), "4000 4000\n");
  writeFile(file("trans.txt"), "0 0\n");
  // Sets Near1 to the good file as well; the case below appends Near1=near_long.txt, and the later
  // setting wins.
  std::string values;
  for (const char* camera : {"1", "2", "V1"})
    values += std::string("Near") + camera + "=near.txt Far" + camera + "=far.txt Trans" + camera + "=trans.txt ";
  struct Case {
    std::string name;
    std::string cameraFile;  // written as cams.txt when not empty
    const char* program;
    const char* config;
    std::string overrides;
    int exitCode;
    std::string line;
  };
  const Case cases[] = {
      {"not finite", before + "nan " + after, "viewsynth", "viewsynth_QUARTER.cfg", "CameraParameterFile=cams.txt",
       -10, "QRJ: ERR: Camera parameter file \"cams.txt\", camera cam2: \"nan\" is not a finite number.\n"},
      {"glued", before + "1.5x" + after, "depthpack", "depthpack_QUARTER.cfg", "CameraParameterFile=cams.txt", -10,
       "Depak: ERR: Camera parameter file \"cams.txt\", camera cam2: \"1.5x" +
           after.substr(0, after.find_first_of(" \t\r\n")) + "\" is not a finite number.\n"},
      {"NFT record 2", "", "viewsynth", "viewsynth_QUARTER_ODD_L.cfg",
       perFrame + "NFTFile=nft_bad.txt Target1=o1.yuv " + kOutputRuns[2].otherOverrides, -65,
       "frame number = 1\nQRJ: ERR: NFT file \"nft_bad.txt\", record 2: \"1e999\" is not a finite number.\n"},
      {"a number too long to hold", "", "depthpack", "depthpack_QUARTER.cfg",
       perFrame + values + "Near1=near_long.txt DepthBind=long.yuv", -65,
       "frame number = 1\nDepak: ERR: Per-frame value file \"near_long.txt\", Near1: \"" + std::string(40, '7') +
           "...\" is not a finite number.\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (!c.cameraFile.empty()) writeFile(file("cams.txt"), c.cameraFile);
    const RunResult r = run(c.program, c.config, c.overrides);
    EXPECT_EQ(r.exitCode, c.exitCode) << r.out;
    EXPECT_NE(r.out.find(c.line), std::string::npos) << r.out;
  }

  // A configuration line too long to hold a value refuses the file at once.
  writeFile(file("long.cfg"), readFile(file("viewsynth_QUARTER_ODD_L.cfg")) + "Target1 " + longToken + "\n");
  const RunResult r = run("viewsynth", "long.cfg", kOutputRuns[2].otherOverrides);
  EXPECT_EQ(r.exitCode, -10) << r.out;
  const std::string config = readFile(file("long.cfg"));
  // The overlong line was appended last and ends with a newline, so the number of newlines in the
  // file is also that line's number.
  const std::string line = std::to_string(std::count(config.begin(), config.end(), '\n'));
  EXPECT_NE(r.out.find("line " + line + " of long.cfg parameter file: longer than 4096 characters\n"),
            std::string::npos)
      << r.out;
}

// Pictures two samples wide have chroma planes one sample wide and half-width
// pictures no chroma columns at all; every mode runs through and the targets
// keep the neutral chroma of the inputs.
TEST(TwoSampleWidePictures, RunInEveryModeWithNeutralChroma) {
  TempDir folder;
  // Only the configurations and camera parameters of this scene are used; size, frame count and
  // pictures are all overridden below.
  ASSERT_EQ(testsupport::run("'" + binDir() + "/mkscene' --out scene --size 16x12 --frames 1", folder.path()).exitCode,
            0);
  const std::string dir = folder.file("scene");
  // Maps each mode of residualpack and viewsynth to the depthpack mode that feeds it. The _L modes
  // have no depth packing of their own here.
  const std::map<std::string, std::string> depthModes = {
      {"QUARTER", "QUARTER"},         {"QUARTER_L", "QUARTER"},     {"QUARTER_STACK", "QUARTER_STACK"},
      {"HALF_QUARTER_STACK", "HALF_QUARTER_STACK"}, {"QUARTER_ODD", "QUARTER_ODD"}, {"QUARTER_ODD_L", "QUARTER_ODD"},
      {"FULL_ODD_L", "FULL_ODD"}};
  // 24 heights, 7 modes and 3 programs make 504 runs, which is why a failing run stops the test at
  // once.
  for (int h = 2; h <= 48; h += 2) {
    // Two luma samples per row plus two chroma planes of one column and h / 2 rows: 24 + 12 = 36
    // bytes for h = 12.
    const size_t frame = size_t(2 * h + 2 * (h / 2));
    std::string view, depth;
    for (int f = 0; f < 2; ++f) {
      for (int y = 0; y < h; ++y) {
        // At the largest y, 47, the samples are 153 and 87, and the depth below reaches 222, so
        // nothing wraps round in a byte.
        view += std::string{char(200 - y), char(40 + y)};
        depth += std::string{char(128 + 2 * y), char(100)};
      }
      view += std::string(size_t(2 * (h / 2)), char(128));
      depth += std::string(size_t(2 * (h / 2)), char(128));
    }
    for (int n = 1; n <= 3; ++n) {
      writeFile(dir + "/v" + std::to_string(n) + ".yuv", view);
      writeFile(dir + "/d" + std::to_string(n) + ".yuv", depth);
    }
    const std::string size = "SourceWidth=2 SourceHeight=" + std::to_string(h) + " TotalNumberOfFrames=2 ";
    for (const auto& [mode, depthMode] : depthModes) {
      SCOPED_TRACE("2x" + std::to_string(h) + " " + mode);
      const std::string bind = "DepthBind=db_" + depthMode + ".yuv ";
      // The order is that of the data: residualpack needs the depth file just packed, and
      // viewsynth needs both packed files.
      const std::string runs[] = {
          command("depthpack", "depthpack_" + depthMode + ".cfg", size + bind + "Depth1=d1.yuv Depth2=d2.yuv Depth3=d3.yuv"),
          command("residualpack", "residualpack_" + mode + ".cfg",
                  size + bind + "View1=v1.yuv View2=v2.yuv View3=v3.yuv ResidualsBind=rb.yuv"),
          command("viewsynth", "viewsynth_" + mode + ".cfg",
                  size + bind + "View2=v2.yuv ResidualsBind=rb.yuv Target1=t1.yuv Target2=t2.yuv Target3=t3.yuv "
                                "Target4=t4.yuv Target6=t6.yuv Target7=t7.yuv Target8=t8.yuv Target9=t9.yuv"),
      };
      for (const std::string& program : runs) {
        const RunResult r = testsupport::run(program, dir);
        ASSERT_EQ(r.exitCode, 0) << program << "\n" << r.out << r.err;
        ASSERT_EQ(r.out.find("Data files: EOF"), std::string::npos) << program << "\n" << r.out;
      }
      // Targets 1 and 4 are written in every mode, whereas 6 to 9 belong to the three-view modes
      // only.
      for (const char* target : {"t1.yuv", "t4.yuv"}) {
        const std::string bytes = readFile(dir + "/" + target);
        // Has to hold before the chroma is cut out, as substr throws when its start lies past the
        // end. For h = 12 the chroma of frame 1 starts at 36 + 24 = 60 and is 12 bytes long.
        ASSERT_EQ(bytes.size(), 2 * frame) << target;
        for (int f = 0; f < 2; ++f)
          EXPECT_EQ(bytes.substr(f * frame + 2 * size_t(h), frame - 2 * size_t(h)),
                    std::string(frame - 2 * size_t(h), char(128)))
              << target << " frame " << f;
      }
    }
  }
}

}  // namespace

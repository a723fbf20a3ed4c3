// End-to-end tests of build/bin/depthpack with per-frame value files, on the
// small synthetic scene of DepthpackScene.h.
#include <gtest/gtest.h>

#include <string>

#include "DepthpackScene.h"
#include "TestSupport.h"

namespace view_synthesis::depthpack {
namespace {

using namespace testscene;
using testsupport::checksum;
using testsupport::readFile;

// Runs the packer on a synthetic scene and judges it by exit code, console text and the bytes of
// pack.yuv. Every test or table case starts from a fresh Scene; valueFiles writes the per-frame
// files and returns the configuration lines that go with them. A test that needs a bad, changed or
// absent file must alter it after that call and before the run. All runs of one Scene write the
// same pack.yuv, so a baseline has to be read into a string before the next run replaces it.
TEST(DepthpackProgram, PerFrameValuesEqualToTheFixedSettingsGiveTheSameFrames) {
  const Scene scene;
  ASSERT_EQ(scene.run(scene.config("QUARTER_STACK")).exitCode, 0);
  const std::string fixed = readFile(scene.file("pack.yuv"));
  const RunResult r = scene.run(scene.config("QUARTER_STACK", valueFiles(scene, 2)));
  ASSERT_EQ(r.exitCode, 0) << r.out;
  EXPECT_EQ(readFile(scene.file("pack.yuv")), fixed);
}

// The first value in a file belongs to the first processed frame, not to frame 0. If the reader
// skipped ahead by the start frame, the first output frame would get 20 instead of 12 and the
// comparison of the first halves would fail.
TEST(DepthpackProgram, PerFrameValuesAreReadFromTheirStartWhateverStartFrame) {
  const Scene scene;
  ASSERT_EQ(scene.run(scene.config("QUARTER_ODD")).exitCode, 0);  // frames 1 and 2
  const std::string fixed = readFile(scene.file("pack.yuv"));
  const std::string lines = valueFiles(scene, 2, true);
  // The second frame's right camera moves: only the second output frame changes.
  writeValues(scene, "trans3.txt", "12\n20\n");
  const RunResult r = scene.run(scene.config("QUARTER_ODD", lines));
  ASSERT_EQ(r.exitCode, 0) << r.out;
  const std::string moved = readFile(scene.file("pack.yuv"));
  // Two frames of equal size lie back to back, so half the file is one frame. The size check must
  // come before the cuts, because substr throws when its start lies beyond the end of the string.
  const size_t frameBytes = fixed.size() / 2;
  ASSERT_EQ(moved.size(), fixed.size());
  EXPECT_EQ(moved.substr(0, frameBytes), fixed.substr(0, frameBytes));
  EXPECT_NE(moved.substr(frameBytes), fixed.substr(frameBytes));
}

TEST(DepthpackProgram, PerFrameValueFilesEndOrBreakTheRun) {
  struct Case {
    std::string name, mode, file, content;
    int exitCode;
    std::string output;  // expected in the console output
    int frames;          // written
  };
  // Three outcomes are told apart. A file that runs out after the first frame is a normal end with
  // code 0, an unreadable first value stops with -60 before any frame, and a bad later value stops
  // with -65 but keeps the frame already written.
  const Case cases[] = {
      {"values for one frame of two", "QUARTER_STACK", "farV2.txt", "1000\n", 0,
       "frame number = 2\nQRJ: Data files: EOF.\n", 1},
      {"empty first file", "QUARTER", "near1.txt", "", -60,
       "Depak: ERR: Per-frame value file \"near1.txt\", Near1: first value not readable.\n", 0},
      {"first value not a number", "QUARTER_ODD", "far2.txt", "abc\n", -60,
       "Depak: ERR: Per-frame value file \"far2.txt\", Far2: \"abc\" is not a finite number.\n", 0},
      {"empty translation file", "QUARTER_ODD", "trans3.txt", "  \n", -60,
       "Depak: ERR: Per-frame value file \"trans3.txt\", Trans3: first value not readable.\n", 0},
      {"second value not a number", "FULL_ODD", "transV1.txt", "0\n12x\n", -65,
       "frame number = 2\nDepak: ERR: Per-frame value file \"transV1.txt\", TransV1: \"12x\" is not a finite "
       "number.\n\nQRJ: Data files: EOF.\n",
       1},
      {"infinite value", "QUARTER", "trans2.txt", "0 inf\n", -65, "Trans2: \"inf\" is not a finite number.\n", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Scene scene;
    const std::string lines = valueFiles(scene, 2);
    writeValues(scene, c.file, c.content);
    const RunResult r = scene.run(scene.config(c.mode, lines));
    EXPECT_EQ(r.exitCode, c.exitCode);
    // The expected text is searched for as a part of the console output, so a case may give just
    // the end of a message, as the infinite value does.
    EXPECT_NE(r.out.find(c.output), std::string::npos) << r.out;
    const DepthPackMode& mode = *findDepthPackMode(c.mode);
    // A 4:2:0 frame takes 3/2 bytes per luma sample. The size comes from the mode under test, and
    // comparing it exactly means that a partly written frame fails too.
    const size_t packedBytes = size_t(packedWidth(mode, W) * packedHeight(mode, H) * 3 / 2);
    EXPECT_EQ(readFile(scene.file("pack.yuv")).size(), size_t(c.frames) * packedBytes);
  }
}

TEST(DepthpackProgram, AMissingValueFileOfCameraThreeLeavesEmptyOutputs) {
  const Scene scene;
  const std::string lines = valueFiles(scene, 2);
  std::remove(scene.file("trans3.txt").c_str());
  const RunResult r = scene.run(scene.config("QUARTER_ODD", lines));
  // An absent file shares the code -60 with an empty one, but its message is the general one and
  // names no file.
  EXPECT_EQ(r.exitCode, -60);
  EXPECT_NE(r.out.find("Depak: ERR: Not specify files, or File path/IO error.\n"), std::string::npos);
  EXPECT_EQ(readFile(scene.file("pack.yuv")), "");
  EXPECT_EQ(readFile(scene.file("Dummypack.yuv")), "");
  EXPECT_EQ(checksum(scene.file("pack.yuv")), checksum(scene.file("Dummypack.yuv")));
}

TEST(DepthpackProgram, QuarterNeedsNeitherTheThirdCameraNorItsValueFiles) {
  const Scene scene;
  const std::string lines = valueFiles(scene, 2);
  for (const char* name : {"near3.txt", "far3.txt", "trans3.txt", "nearV2.txt", "farV2.txt", "transV2.txt"})
    std::remove(scene.file(name).c_str());
  // The added lines give three keys of the unused cameras without a value. The run must still
  // reach its end with six of the value files gone.
  const RunResult r = scene.run(scene.config("QUARTER", lines + "CameraName3\nVertualCameraName2\nDepth3\n"));
  EXPECT_EQ(r.exitCode, 0) << r.out;
  EXPECT_EQ(readFile(scene.file("pack.yuv")).size(), size_t(2 * (W / 2) * (H / 2) * 3 / 2));
}

}  // namespace
}  // namespace view_synthesis::depthpack

/*
 * Runs the driver on a fake program that records its calls and frames, and compares these records,
 * the exit code and the printed text. The tests follow the course of a run: settings and their
 * checks, the comparison of file names, the file step, the processing init, the frame loop and the
 * release. Most start from a run that would succeed and change a setting or the result of a step,
 * so the outcome shows what that change does. Times appear as T in the compared text.
 */
#include "common/RunDriver.h"

#include <gtest/gtest.h>

#include <limits>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include "FakeProgram.h"
#include "TestSupport.h"

using namespace view_synthesis;
using fake::Calls;
using fake::FakeProgram;

namespace {

TEST(RunDriver, GoodRunCallsStepsInOrderAndPrintsOneLinePerFrame) {
  FakeProgram f;
  std::string out;
  EXPECT_EQ(f.run(out), 0);
  EXPECT_EQ(f.calls, (Calls{"init", "files", "processing", "frame", "frame", "frame", "release"}));
  EXPECT_EQ(f.frames, (std::vector<uint32_t>{5, 6, 7}));
  // Run indices count from 0 whatever the start frame is; here frame 5 has index 0.
  EXPECT_EQ(f.runIndices, (std::vector<uint32_t>{0, 1, 2}));
  EXPECT_EQ(out,
            "Banner one two\n\n"
            "\nInitialization: T sec\n"
            "frame number = 5..->End (T sec)\n"
            "frame number = 6..->End (T sec)\n"
            "frame number = 7..->End (T sec)\n"
            "Total: T sec\n");
  // The run values the steps receive.
  EXPECT_EQ(f.seen.width, 8u);
  EXPECT_EQ(f.seen.height, 6u);
  // Half of 8 x 6. Odd sizes are refused before the steps run, so halving loses nothing.
  EXPECT_EQ(f.seen.halfWidth, 4u);
  EXPECT_EQ(f.seen.halfHeight, 3u);
  EXPECT_EQ(f.seen.firstFrame, 5u);
  EXPECT_EQ(f.seen.frameCount, 3u);
  EXPECT_EQ(f.seen.modeCode, 7);
  EXPECT_EQ(f.seen.views, 3);
  EXPECT_FALSE(f.seen.perFrameValues);
  EXPECT_TRUE(f.seen.filesReady);
  EXPECT_EQ(f.seen.far3, 200.0);
}

// One row per way a run ends before the frame loop.
struct EarlyEnd {
  // Becomes the last part of the test's name, so it must be unique in the table and made of
  // letters and digits.
  const char* name;
  // A plain function pointer, so the lambdas in the table cannot capture anything; a row changes
  // the run through the program passed in.
  void (*setUp)(FakeProgram&);
  int exitCode;
  Calls calls;
  // The banner is printed even when the settings cannot be loaded, so the rows leave it out and
  // the test puts it in front.
  const char* outputAfterBanner;
};

class RunDriverEarlyEnd : public ::testing::TestWithParam<EarlyEnd> {};

TEST_P(RunDriverEarlyEnd, StopsAtTheFailingStep) {
  const EarlyEnd& c = GetParam();
  FakeProgram f;
  c.setUp(f);
  std::string out;
  EXPECT_EQ(f.run(out), c.exitCode);
  EXPECT_EQ(f.calls, c.calls);
  EXPECT_EQ(out, std::string("Banner one two\n\n") + c.outputAfterBanner);
}

const char* const kOddSize = "QRJ: ERR: Config parameter: SourceWidth or SourceHeight Odd, No even.\n\n";
// Zero is even and passes the odd check, so a zero size gets this message and not the one above.
const char* const kSizeRefused =
    "QRJ: ERR: Config parameter: SourceWidth or SourceHeight Zero, or picture too large.\n\n";
const char* const kNoProcessing = "QRJ: ERR: SUBMIX area can't initialize: .\n";
const Calls kSettingsOnly = {"init"};
// Once the processing init has been tried, the release follows even if the init failed.
const Calls kToRelease = {"init", "files", "processing", "release"};

// The rows follow the order of the checks, and the calls show how far a run came. A failed
// settings check ends with -21, whatever the extra check returned (100 here). A file step result
// of 0 or below ends the run with that value, and a failed processing init gives 105 even when it
// returned 0. The product 16384 x 43692 is 715849728, which fits in 32 bits and is still refused;
// 65536 x 65536 is 2 to the power 32, which would wrap to 0 and look small.
INSTANTIATE_TEST_SUITE_P(
    Rows, RunDriverEarlyEnd,
    ::testing::Values(
        EarlyEnd{"SettingsNotLoaded", [](FakeProgram& f) { f.initResult = -1; }, -10, kSettingsOnly, ""},
        EarlyEnd{"ModeInLowerCase", [](FakeProgram& f) { f.settings.Mode = "quarter"; }, -21, kSettingsOnly,
                 "QRJ: ERR: Config parameter: Mode: ->quarter<- Unknown.\n\n"},
        EarlyEnd{"ModeMisspelledAsInTheUsageText", [](FakeProgram& f) { f.settings.Mode = "QUATER_L"; }, -21,
                 kSettingsOnly, "QRJ: ERR: Config parameter: Mode: ->QUATER_L<- Unknown.\n\n"},
        EarlyEnd{"ExtraCheckFails", [](FakeProgram& f) { f.withExtraCheck = true; f.extraResult = 100; }, -21,
                 {"init", "extra"}, ""},
        EarlyEnd{"ExtraCheckRunsAfterTheModeCheck",
                 [](FakeProgram& f) { f.withExtraCheck = true; f.settings.Mode = "x"; }, -21, kSettingsOnly,
                 "QRJ: ERR: Config parameter: Mode: ->x<- Unknown.\n\n"},
        EarlyEnd{"OddWidth", [](FakeProgram& f) { f.settings.SourceWidth = 1919; }, -21, kSettingsOnly, kOddSize},
        EarlyEnd{"OddHeight", [](FakeProgram& f) { f.settings.SourceHeight = 1081; }, -21, kSettingsOnly, kOddSize},
        EarlyEnd{"ZeroWidth", [](FakeProgram& f) { f.settings.SourceWidth = 0; }, -21, kSettingsOnly, kSizeRefused},
        EarlyEnd{"ZeroHeight", [](FakeProgram& f) { f.settings.SourceHeight = 0; }, -21, kSettingsOnly, kSizeRefused},
        EarlyEnd{"PictureTooLarge",
                 [](FakeProgram& f) { f.settings.SourceWidth = 16384; f.settings.SourceHeight = 43692; }, -21,
                 kSettingsOnly, kSizeRefused},
        EarlyEnd{"SizeWhoseProductWraps32Bits",
                 [](FakeProgram& f) { f.settings.SourceWidth = 65536; f.settings.SourceHeight = 65536; }, -21,
                 kSettingsOnly, kSizeRefused},
        EarlyEnd{"RangesMixed", [](FakeProgram& f) { f.settings.NearestDepthValue1 = -10; }, -21, kSettingsOnly,
                 "QRJ: ERR: Config parameter: NearestDepthValue and FarthestDepthValue  Mixed positive and "
                 "negative.\n\n"},
        EarlyEnd{"FilesMissing", [](FakeProgram& f) { f.fileResult = -60; }, -60, {"init", "files"}, ""},
        EarlyEnd{"NoFirstPerFrameValue", [](FakeProgram& f) { f.fileResult = 0; }, 0, {"init", "files"}, ""},
        EarlyEnd{"ProcessingObjectNotBuilt", [](FakeProgram& f) { f.processingResult = 105; }, 105, kToRelease,
                 kNoProcessing},
        EarlyEnd{"ProcessingInitFailsAndReleaseFailsToo",
                 [](FakeProgram& f) { f.processingResult = 0; f.releaseResult = false; }, 105, kToRelease,
                 "QRJ: ERR: SUBMIX area can't initialize: .\n"
                 "QRJ: ERR: File Close: an output file could not be written completely.\n"}),
    [](const ::testing::TestParamInfo<EarlyEnd>& testInfo) { return std::string(testInfo.param.name); });

// The prefix given to the run marks the messages about settings; the message of a failed
// processing init keeps its own.
TEST(RunDriver, DepthpackPrefixOnSettingsMessagesButQrjOnProcessingInit) {
  FakeProgram odd;
  odd.settings.SourceWidth = 1919;
  std::string out;
  EXPECT_EQ(odd.run(out, "Depak: ERR: "), -21);
  EXPECT_NE(out.find("Depak: ERR: Config parameter: SourceWidth or SourceHeight Odd, No even.\n\n"),
            std::string::npos);

  FakeProgram noInit;
  noInit.processingResult = 105;
  EXPECT_EQ(noInit.run(out, "Depak: ERR: "), 105);
  EXPECT_NE(out.find("QRJ: ERR: SUBMIX area can't initialize: .\n"), std::string::npos);
}

// An empty range is a successful run: the files and the processing are still set up and released,
// and no frame step is called.
TEST(RunDriver, ZeroFramesPrintsInitializationAndTotalOnly) {
  FakeProgram f;
  f.settings.TotalNumberOfFrames = 0;
  std::string out;
  EXPECT_EQ(f.run(out), 0);
  EXPECT_EQ(f.calls, (Calls{"init", "files", "processing", "release"}));
  EXPECT_EQ(out, "Banner one two\n\n\nInitialization: T sec\nTotal: T sec\n");
}

struct LoopEnd {
  int frameResult;
  int exitCode;
};

class RunDriverLoopEnd : public ::testing::TestWithParam<LoopEnd> {};

// The three results print the same text, "EOF" line included, so the exit code alone tells a
// normal end from lost output.
TEST_P(RunDriverLoopEnd, FailingFourthOfTenFramesEndsTheLoopThere) {
  FakeProgram f;
  f.settings.StartFrame = 0;
  f.settings.TotalNumberOfFrames = 10;
  // Counted from 0, so 3 is the fourth frame. The failing frame is in the recorded list, but its
  // line has neither dots nor an end.
  f.failAtRunIndex = 3;
  f.failResult = GetParam().frameResult;
  std::string out;
  EXPECT_EQ(f.run(out), GetParam().exitCode);
  EXPECT_EQ(f.frames, (std::vector<uint32_t>{0, 1, 2, 3}));
  EXPECT_EQ(f.calls.back(), "release");
  EXPECT_EQ(out,
            "Banner one two\n\n"
            "\nInitialization: T sec\n"
            "frame number = 0..->End (T sec)\n"
            "frame number = 1..->End (T sec)\n"
            "frame number = 2..->End (T sec)\n"
            "frame number = 3\nQRJ: Data files: EOF.\n"
            "Total: T sec\n");
}

// End of data is a normal end; a processing or write failure keeps its code so
// that lost output is never reported as success.
INSTANTIATE_TEST_SUITE_P(Results, RunDriverLoopEnd,
                         ::testing::Values(LoopEnd{kFrameEndOfData, 0},
                                           LoopEnd{kFrameProcessingFailed, -65},
                                           LoopEnd{kFrameWriteFailed, -66}));

TEST(RunDriver, FailedCloseTurnsASuccessfulRunIntoWriteFailure) {
  FakeProgram f;
  f.releaseResult = false;
  std::string out;
  // The frames went well, so the failed close decides the exit code; its message comes after the
  // total.
  EXPECT_EQ(f.run(out), kExitWriteFailed);
  EXPECT_NE(out.find("Total: T sec\nQRJ: ERR: File Close: an output file could not be written "
                     "completely.\n"),
            std::string::npos);

  // The first fault wins.
  FakeProgram g;
  g.releaseResult = false;
  g.failAtRunIndex = 0;
  // Both the first frame and the close fail here, and the exit code stays that of the frame.
  g.failResult = kFrameProcessingFailed;
  EXPECT_EQ(g.run(out), kFrameProcessingFailed);
}

TEST(RunDriver, ReleaseIsSkippedWhileFilesAreNotReady) {
  FakeProgram f;
  // Reports success with 1 but clears filesReady, so the run goes on to the processing init with
  // nothing to release.
  f.fileStep = [](RunValues& v) {
    v.filesReady = false;
    return 1;
  };
  f.processingInit = [](const RunValues&) { return 0; };
  std::string out;
  EXPECT_EQ(f.run(out), 105);
  // The replaced steps leave no entry in the calls, so "files" and "processing" are absent
  // although both ran; the exit code 105 shows that the init was reached. What counts is that
  // "release" is absent.
  EXPECT_EQ(f.calls, (Calls{"init"}));
}

TEST(RunDriver, StepsThatThrowFailLikeStepsThatReturnAFailure) {
  {
    FakeProgram f;
    // The return type has to be written out: a body that only throws would give a lambda returning
    // void, which does not fit a step that returns an int.
    f.processingInit = [](const RunValues&) -> int { throw std::bad_alloc(); };
    std::string out;
    EXPECT_EQ(f.run(out), 105);
    EXPECT_NE(out.find("SUBMIX area can't initialize"), std::string::npos);
    EXPECT_EQ(f.calls.back(), "release");
  }
  {
    FakeProgram f;
    // Thrown at the first frame, so the line of frame 5 is cut short as for a returned failure,
    // and the release still follows.
    f.readStep = [](uint32_t) -> int { throw std::runtime_error("x"); };
    std::string out;
    EXPECT_EQ(f.run(out), kFrameProcessingFailed);
    EXPECT_NE(out.find("frame number = 5\nQRJ: Data files: EOF.\n"), std::string::npos);
    EXPECT_EQ(f.calls.back(), "release");
  }
}

TEST(RunDriver, FrameRangeEndWrapsInUnsigned32Bits) {
  const uint32_t top = std::numeric_limits<uint32_t>::max();
  struct Case {
    uint32_t start, count;
    std::vector<uint32_t> frames;
  };
  // The end is start plus count in 32 bits and is itself not run. With top = 4294967295, a start
  // of top - 1 and a count of 5 give an end of 3, below the start, so the loop does not begin; the
  // run still counts as successful.
  const Case cases[] = {
      {top - 2, 2, {top - 2, top - 1}},  // ends exactly below the top
      {top, 1, {}},                      // end wraps to 0: nothing runs
      {top - 1, 5, {}},                  // end wraps below the start
      {3, top - 3, {3, 4, 5}},           // end is the top; the third frame ends the run
  };
  for (const Case& c : cases) {
    FakeProgram f;
    f.settings.StartFrame = c.start;
    f.settings.TotalNumberOfFrames = c.count;
    f.failAtRunIndex = 2;  // end of data at the third frame keeps a huge range short
    std::string out;
    EXPECT_EQ(f.run(out), 0) << c.start;
    EXPECT_EQ(f.frames, c.frames) << c.start;
  }
  FakeProgram f;
  f.settings.StartFrame = top - 1;
  f.settings.TotalNumberOfFrames = 1;
  std::string out;
  f.run(out);
  // The number must be printed as unsigned; as a signed 32-bit value this frame would read -2.
  EXPECT_NE(out.find("frame number = 4294967294..->End"), std::string::npos);
}

TEST(RunDriver, RefusesAnOutputOnAnotherFileOfTheRunBeforeTheFileStep) {
  testsupport::TempDir dir;
  // The content is compared at the end: a refusal that came after the output was opened for
  // writing would have emptied the input.
  testsupport::writeFile(dir.file("in.yuv"), "input");
  const std::string in = dir.file("in.yuv");
  struct Case {
    std::vector<RunFile> files;
    int exitCode;
    std::string line;
  };
  // The number after a path is the size of an output's frame, 0 for an input. Differently spelled
  // paths must match, and in the second case neither new.yuv nor sub exists, so the names have to
  // be compared without the files. The message gives the path as the first named output spells it.
  // In the last case two outputs share /dev/null, which is allowed.
  const Case cases[] = {
      {{{"View2", in, 0}, {"Target1", dir.path() + "/./in.yuv", 12}}, kExitFiles,
       "QRJ: ERR: Target1 and View2 name the same file: " + dir.path() + "/./in.yuv\n"},
      {{{"Target1", dir.file("new.yuv"), 12}, {"Target2", dir.path() + "/sub/../new.yuv", 12}}, kExitFiles,
       "QRJ: ERR: Target1 and Target2 name the same file: " + dir.file("new.yuv") + "\n"},
      {{{"Target1", "x.cfg", 12}}, kExitFiles, "QRJ: ERR: Target1 and the configuration file name the same file: x.cfg\n"},
      {{{"View2", in, 0}, {"Target1", "/dev/null", 12}, {"Target2", "/dev/null", 12}, {"Target3", "", 12},
        {"Target4", "", 12}},
       kExitDone, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    FakeProgram f;
    f.files = c.files;
    std::string out;
    EXPECT_EQ(f.run(out), c.exitCode);
    if (c.exitCode == kExitFiles) {
      // The comparison comes after the settings are loaded and before the file step, so "init" is
      // the only call.
      EXPECT_EQ(f.calls, Calls{"init"});
      EXPECT_NE(out.find(c.line), std::string::npos) << out;
    }
  }
  EXPECT_EQ(testsupport::readFile(in), "input");
}

TEST(RunDriver, AFailedFrameWriteCutsRegularOutputsBackToWholeFrames) {
  testsupport::TempDir dir;
  testsupport::writeFile(dir.file("a.yuv"), std::string(250, 'a'));  // two frames of 100 and half a frame
  testsupport::writeFile(dir.file("b.yuv"), std::string(240, 'b'));  // two frames of 120
  // The write failure comes first and cuts a.yuv; the processing failure then has to find half a
  // frame to leave alone.
  for (int result : {kFrameWriteFailed, kFrameProcessingFailed}) {
    FakeProgram f;
    // The last two must not disturb the cut: "In" has frame size 0 and names a file that was never
    // created, and the device is not a regular file.
    f.files = {{"A", dir.file("a.yuv"), 100}, {"B", dir.file("b.yuv"), 120}, {"In", dir.file("c.yuv"), 0},
               {"Device", "/dev/null", 7}};
    // The second frame fails, yet a.yuv keeps two frames: the cut goes by the size of the file,
    // 250 / 100 = 2 whole frames, so 200 bytes, and not by the frames this run completed.
    f.failAtRunIndex = 1;
    f.failResult = result;
    std::string out;
    EXPECT_EQ(f.run(out), result);
    // Only a failed write cuts; a processing failure leaves the files alone.
    EXPECT_EQ(testsupport::readFile(dir.file("a.yuv")).size(), result == kFrameWriteFailed ? 200u : 250u);
    // 240 is exactly two frames of 120, so there is nothing to cut in either pass.
    EXPECT_EQ(testsupport::readFile(dir.file("b.yuv")).size(), 240u);
    // The first pass cut the file to 200 bytes; the next one needs the half frame back.
    testsupport::writeFile(dir.file("a.yuv"), std::string(250, 'a'));
  }
}

}  // namespace

/*
 * Runs RunDriver and its settings checks against fake program steps and compares exit codes, step
 * order and printed text. FakeProgram holds the settings and chosen results, builds a RunPlugin
 * whose steps record their calls, and captures stdout with the times masked. The tests follow a
 * run from loading and checking settings through the file step, processing init and frame loop to
 * release, with failures placed at different points. StagedProgram replaces the single frame step
 * by read, process and write stages to check ordering when several frames are in flight. Other
 * tests call CheckMode, CheckSettings and CheckThreads directly.
 */
#include "common/RunDriver.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <limits>
#include <new>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "TestSupport.h"

using namespace view_synthesis;
using testsupport::maskTimes;

namespace {

// Each row holds the mode name, the code stored in modeCode and the number of views: QUARTER_ODD
// gives code 7 and 3 views. The view count decides whether the depth range of camera three is
// checked.
const std::vector<ModeRow> kResidualModes = {{"QUARTER", 3, 2},       {"QUARTER_L", 13, 2},
                                             {"QUARTER_STACK", 4, 3}, {"HALF_QUARTER_STACK", 6, 3},
                                             {"QUARTER_ODD", 7, 3},   {"QUARTER_ODD_L", 8, 3},
                                             {"FULL_ODD_L", 10, 3}};

// Error classes of three programs, each raised and caught by its own check.
namespace first_program {
class NoEven {};
class MixPosNeg {};
}  // namespace first_program
namespace second_program {
class NoEven {};
class MixPosNeg {};
}  // namespace second_program
namespace third_program {
class NoEven {};
class MixPosNeg {};
}  // namespace third_program

// The classes share names but are distinct types, so each entry is a separate instantiation with
// its own exception types. FakeProgram uses the second entry by default; RangeRules runs its table
// through each of them.
const SettingsCheck kProgramChecks[] = {
    &CheckSettingsRaising<first_program::NoEven, first_program::MixPosNeg>,
    &CheckSettingsRaising<second_program::NoEven, second_program::MixPosNeg>,
    &CheckSettingsRaising<third_program::NoEven, third_program::MixPosNeg>};

// Test doubles for the program's steps: each records its call and returns what
// the test chose.
struct FakeProgram {
  // Read when the driver asks for the settings, not when the plugin is built, so a test may change
  // them after calling plugin().
  CommonSettings settings;
  int initResult = 1;
  int extraResult = 1;
  bool withExtraCheck = false;
  int fileResult = 1;
  int processingResult = 1;
  bool releaseResult = true;
  // The default is an index no test run reaches, so frames succeed unless a test picks one. This
  // counts from 0 within the run and is not the frame number: with StartFrame 5, index 1 is frame
  // 6.
  uint32_t failAtRunIndex = std::numeric_limits<uint32_t>::max();
  int failResult = kFrameEndOfData;

  std::vector<RunFile> files;  // what runFiles returns (set only when not empty)

  // Names of the steps in the order they ran. Steps that a test replaces with its own lambda no
  // longer record here.
  std::vector<std::string> calls;
  std::vector<uint32_t> frames, runIndices;
  RunValues seen;  // run values as the file step saw them

  // The defaults describe a run that passes the checks: an even 8 x 6 picture, positive depth
  // ranges with near and far apart, a known three-view mode, and frames 5, 6 and 7. Each test then
  // spoils just the setting it is about.
  FakeProgram() {
    settings.SourceWidth = 8;
    settings.SourceHeight = 6;
    settings.StartFrame = 5;
    settings.TotalNumberOfFrames = 3;
    settings.NearestDepthValue1 = 10;
    settings.FarthestDepthValue1 = 200;
    settings.NearestDepthValue2 = 10;
    settings.FarthestDepthValue2 = 200;
    settings.NearestDepthValue3 = 10;
    settings.FarthestDepthValue3 = 200;
    settings.Mode = "QUARTER_ODD";
  }

  // Builds the plugin from lambdas that hold a pointer to this object, so the FakeProgram must
  // outlive the plugin. withExtraCheck and files are looked at here and must be set beforehand;
  // the result fields are read when a step runs and may be changed later.
  RunPlugin plugin(const std::string& prefix = "QRJ: ERR: ") {
    RunPlugin p;
    p.banner = "Banner one two";
    p.prefix = prefix;
    // This line carries its own prefix whatever `prefix` is, which the Depthpack test below relies
    // on.
    p.noProcessingLine = "QRJ: ERR: SUBMIX area can't initialize: .\n";
    p.endOfDataLine = "QRJ: Data files: EOF.\n";
    p.settingsCheck = kProgramChecks[1];
    p.modes = kResidualModes;
    p.loadSettings = [this](int, char**) {
      calls.push_back("init");
      return initResult;
    };
    p.commonSettings = [this] { return settings; };
    // The check is attached only on request, so that the other tests also cover a plugin without
    // one.
    if (withExtraCheck) {
      p.extraCheck = [this](RunValues&) {
        calls.push_back("extra");
        return extraResult;
      };
    }
    if (!files.empty()) p.runFiles = [this](const RunValues&) { return files; };
    p.fileStep = [this](RunValues& v) {
      calls.push_back("files");
      // Copies the run values at this point, after the mode and settings checks have filled them
      // and before processing init.
      seen = v;
      return fileResult;
    };
    p.processingInit = [this](RunValues&) {
      calls.push_back("processing");
      return processingResult;
    };
    p.frameStep = [this](RunValues&, uint32_t frame, uint32_t runIndex) {
      calls.push_back("frame");
      frames.push_back(frame);
      runIndices.push_back(runIndex);
      // The frame is recorded before this test but prints no dots, so a failing frame appears in
      // `frames` while its console line stops right after the number.
      if (runIndex == failAtRunIndex) return failResult;
      std::printf("..");
      return kFrameDone;
    };
    p.releaseStep = [this](RunValues&) {
      calls.push_back("release");
      return releaseResult;
    };
    return p;
  }

  // Runs the driver; returns the exit code and fills `out` with stdout.
  int run(std::string& out, const std::string& prefix = "QRJ: ERR: ") {
    // argv needs writable strings, so the names are local arrays. "x.cfg" is never opened by the
    // fake loader, but the driver compares it with the run's output files.
    char name[] = "prog";
    char cfg[] = "x.cfg";
    char* argv[] = {name, cfg, nullptr};
    const RunPlugin p = plugin(prefix);
    testing::internal::CaptureStdout();
    const int code = RunDriver(p, 2, argv);
    std::fflush(stdout);
    // Measured times differ from run to run; masking turns them into the "T" of the expected
    // texts, so whole outputs can be compared exactly.
    out = maskTimes(testing::internal::GetCapturedStdout());
    return code;
  }
};

using Calls = std::vector<std::string>;

TEST(RunDriver, GoodRunCallsStepsInOrderAndPrintsOneLinePerFrame) {
  FakeProgram f;
  std::string out;
  EXPECT_EQ(f.run(out), 0);
  EXPECT_EQ(f.calls, (Calls{"init", "files", "processing", "frame", "frame", "frame", "release"}));
  EXPECT_EQ(f.frames, (std::vector<uint32_t>{5, 6, 7}));
  EXPECT_EQ(f.runIndices, (std::vector<uint32_t>{0, 1, 2}));
  // A frame line is put together from two sides: the driver prints "frame number = 5" and "->End
  // (T sec)", and the frame step prints the two dots between them.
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
  EXPECT_EQ(f.seen.halfWidth, 4u);
  EXPECT_EQ(f.seen.halfHeight, 3u);
  EXPECT_EQ(f.seen.firstFrame, 5u);
  EXPECT_EQ(f.seen.frameCount, 3u);
  EXPECT_EQ(f.seen.modeCode, 7);
  EXPECT_EQ(f.seen.views, 3);
  EXPECT_FALSE(f.seen.perFrameValues);
  // The flag is already true when the file step starts. A file step that could not open its files
  // has to clear it, as the test on skipped release does.
  EXPECT_TRUE(f.seen.filesReady);
  EXPECT_EQ(f.seen.far3, 200.0);
}

// One row per way a run ends before the frame loop.
struct EarlyEnd {
  // Doubles as the test name through the generator at the end of the table, so it must be unique
  // and consist of letters, digits or underscores.
  const char* name;
  // A plain function pointer, so the lambdas in the table cannot capture anything; what they
  // change must be reachable through the FakeProgram.
  void (*setUp)(FakeProgram&);
  int exitCode;
  Calls calls;
  const char* outputAfterBanner;
};

class RunDriverEarlyEnd : public ::testing::TestWithParam<EarlyEnd> {};

// Compares the complete call list and the complete output, so a step that ran too far or an extra
// message fails the row as surely as a wrong exit code.
TEST_P(RunDriverEarlyEnd, StopsAtTheFailingStep) {
  const EarlyEnd& c = GetParam();
  FakeProgram f;
  c.setUp(f);
  std::string out;
  EXPECT_EQ(f.run(out), c.exitCode);
  EXPECT_EQ(f.calls, c.calls);
  EXPECT_EQ(out, std::string("Banner one two\n\n") + c.outputAfterBanner);
}

// The rows follow the order of the run. Failed loading gives -10, and a refused mode, extra check
// or setting gives -21. The file step's own result is passed on, including 0, which ends the run
// early but normally. Processing failures give 105. "release" shows up only in rows that got as
// far as processing init, because before that there is nothing for the driver to release.
INSTANTIATE_TEST_SUITE_P(
    Rows, RunDriverEarlyEnd,
    ::testing::Values(
        EarlyEnd{"SettingsNotLoaded", [](FakeProgram& f) { f.initResult = -1; }, -10, {"init"}, ""},
        EarlyEnd{"ModeInLowerCase",
                 [](FakeProgram& f) { f.settings.Mode = "quarter"; },
                 -21,
                 {"init"},
                 "QRJ: ERR: Config parameter: Mode: ->quarter<- Unknown.\n\n"},
        EarlyEnd{"ModeMisspelledAsInTheUsageText",
                 [](FakeProgram& f) { f.settings.Mode = "QUATER_L"; },
                 -21,
                 {"init"},
                 "QRJ: ERR: Config parameter: Mode: ->QUATER_L<- Unknown.\n\n"},
        EarlyEnd{"ExtraCheckFails",
                 [](FakeProgram& f) {
                   f.withExtraCheck = true;
                   // The check's own number does not become the exit code: 100 still ends the run
                   // with -21.
                   f.extraResult = 100;
                 },
                 -21,
                 {"init", "extra"},
                 ""},
        EarlyEnd{"ExtraCheckRunsAfterTheModeCheck",
                 [](FakeProgram& f) {
                   f.withExtraCheck = true;
                   // With the mode unknown, the call list must stay at "init": the extra check is
                   // installed but not reached.
                   f.settings.Mode = "x";
                 },
                 -21,
                 {"init"},
                 "QRJ: ERR: Config parameter: Mode: ->x<- Unknown.\n\n"},
        EarlyEnd{"OddWidth",
                 [](FakeProgram& f) { f.settings.SourceWidth = 1919; },
                 -21,
                 {"init"},
                 "QRJ: ERR: Config parameter: SourceWidth or SourceHeight Odd, No even.\n\n"},
        EarlyEnd{"OddHeight",
                 [](FakeProgram& f) { f.settings.SourceHeight = 1081; },
                 -21,
                 {"init"},
                 "QRJ: ERR: Config parameter: SourceWidth or SourceHeight Odd, No even.\n\n"},
        EarlyEnd{"ZeroWidth",
                 [](FakeProgram& f) { f.settings.SourceWidth = 0; },
                 -21,
                 {"init"},
                 "QRJ: ERR: Config parameter: SourceWidth or SourceHeight Zero, or picture too "
                 "large.\n\n"},
        EarlyEnd{"ZeroHeight",
                 [](FakeProgram& f) { f.settings.SourceHeight = 0; },
                 -21,
                 {"init"},
                 "QRJ: ERR: Config parameter: SourceWidth or SourceHeight Zero, or picture too "
                 "large.\n\n"},
        EarlyEnd{"PictureTooLarge",
                 [](FakeProgram& f) {
                   // Both sides are even, so only the size rule can refuse them: 3 x 16384 x 43692
                   // = 2147549184 bytes, more than the 2147483647 of a signed 32-bit count.
                   f.settings.SourceWidth = 16384;
                   f.settings.SourceHeight = 43692;
                 },
                 -21,
                 {"init"},
                 "QRJ: ERR: Config parameter: SourceWidth or SourceHeight Zero, or picture too "
                 "large.\n\n"},
        EarlyEnd{"SizeWhoseProductWraps32Bits",
                 [](FakeProgram& f) {
                   // The product is 2^32, which becomes 0 in 32-bit arithmetic. The picture must
                   // be refused as too large even though the wrapped product looks small.
                   f.settings.SourceWidth = 65536;
                   f.settings.SourceHeight = 65536;
                 },
                 -21,
                 {"init"},
                 "QRJ: ERR: Config parameter: SourceWidth or SourceHeight Zero, or picture too "
                 "large.\n\n"},
        EarlyEnd{"RangesMixed",
                 [](FakeProgram& f) { f.settings.NearestDepthValue1 = -10; },
                 -21,
                 {"init"},
                 "QRJ: ERR: Config parameter: NearestDepthValue and FarthestDepthValue  Mixed "
                 "positive and negative.\n\n"},
        EarlyEnd{
            "FilesMissing", [](FakeProgram& f) { f.fileResult = -60; }, -60, {"init", "files"}, ""},
        EarlyEnd{"NoFirstPerFrameValue",
                 [](FakeProgram& f) { f.fileResult = 0; },
                 0,
                 {"init", "files"},
                 ""},
        EarlyEnd{"ProcessingObjectNotBuilt",
                 [](FakeProgram& f) { f.processingResult = 105; },
                 105,
                 {"init", "files", "processing", "release"},
                 "QRJ: ERR: SUBMIX area can't initialize: .\n"},
        EarlyEnd{"ProcessingInitFailsAndReleaseFailsToo",
                 [](FakeProgram& f) {
                   // A result of 0 counts as a failure here and is reported as 105, the same as
                   // the row above. The failed release adds its line but does not replace that
                   // code.
                   f.processingResult = 0;
                   f.releaseResult = false;
                 },
                 105,
                 {"init", "files", "processing", "release"},
                 "QRJ: ERR: SUBMIX area can't initialize: .\n"
                 "QRJ: ERR: File Close: an output file could not be written completely.\n"}),
    [](const ::testing::TestParamInfo<EarlyEnd>& testInfo) { return std::string(testInfo.param.name); });

// The plugin's prefix heads the messages of the settings checks, while the processing line is
// printed exactly as the plugin supplies it. One output therefore may carry "Depak" or "QRJ"
// depending on the step that failed.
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

// An empty range is a normal run: files are opened, processing is built and released, and the exit
// code is 0. Only the frame lines are absent.
TEST(RunDriver, ZeroFramesPrintsInitializationAndTotalOnly) {
  FakeProgram f;
  f.settings.TotalNumberOfFrames = 0;
  std::string out;
  EXPECT_EQ(f.run(out), 0);
  EXPECT_EQ(f.calls, (Calls{"init", "files", "processing", "release"}));
  EXPECT_EQ(out, "Banner one two\n\n\nInitialization: T sec\nTotal: T sec\n");
}

// Pairs what the frame step returns with the exit code the driver must make of it. They differ
// only for end of data, which becomes 0.
struct LoopEnd {
  int frameResult;
  int exitCode;
};

class RunDriverLoopEnd : public ::testing::TestWithParam<LoopEnd> {};

// Frames 0 to 2 finish and run index 3 fails. The list still holds frame 3, because the step was
// entered, but its line has no "->End". The end-of-data line is printed for each kind of failure,
// so only the exit code tells them apart.
TEST_P(RunDriverLoopEnd, FailingFourthOfTenFramesEndsTheLoopThere) {
  FakeProgram f;
  f.settings.StartFrame = 0;
  f.settings.TotalNumberOfFrames = 10;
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

// The close result is known only after the loop, so its message follows the "Total" line. It
// changes the exit code only when the run was good until then.
TEST(RunDriver, FailedCloseTurnsASuccessfulRunIntoWriteFailure) {
  FakeProgram f;
  f.releaseResult = false;
  std::string out;
  EXPECT_EQ(f.run(out), kExitWriteFailed);
  EXPECT_NE(out.find("Total: T sec\nQRJ: ERR: File Close: an output file could not be written "
                     "completely.\n"),
            std::string::npos);

  // The first fault wins.
  FakeProgram g;
  g.releaseResult = false;
  // Processing fails at the first frame and the close fails as well; the exit code must remain
  // that of the processing failure, since it came first.
  g.failAtRunIndex = 0;
  g.failResult = kFrameProcessingFailed;
  EXPECT_EQ(g.run(out), kFrameProcessingFailed);
}

// The file step reports success but clears filesReady, and processing init then fails. The run
// ends with 105 as usual, yet release must not be called. Both replaced steps record nothing, so
// "init" alone in the list proves that release did not run.
TEST(RunDriver, ReleaseIsSkippedWhileFilesAreNotReady) {
  FakeProgram f;
  RunPlugin p = f.plugin();
  p.fileStep = [](RunValues& v) {
    v.filesReady = false;
    return 1;
  };
  p.processingInit = [](RunValues&) { return 0; };
  char name[] = "prog";
  char* argv[] = {name, nullptr};
  testing::internal::CaptureStdout();
  EXPECT_EQ(RunDriver(p, 1, argv), 105);
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(f.calls, (Calls{"init"}));
}

// An exception must not leave RunDriver, or the release step would be skipped and open files left
// behind. A throw from processing init becomes 105, and one from the frame step becomes
// kFrameProcessingFailed. The console lines match those of a returned failure, and release is the
// last call in both cases.
TEST(RunDriver, StepsThatThrowFailLikeStepsThatReturnAFailure) {
  char name[] = "prog";
  char* argv[] = {name, nullptr};
  {
    FakeProgram f;
    RunPlugin p = f.plugin();
    p.processingInit = [](RunValues&) -> int { throw std::bad_alloc(); };
    testing::internal::CaptureStdout();
    EXPECT_EQ(RunDriver(p, 1, argv), 105);
    EXPECT_NE(testing::internal::GetCapturedStdout().find("SUBMIX area can't initialize"),
              std::string::npos);
    EXPECT_EQ(f.calls.back(), "release");
  }
  {
    FakeProgram f;
    RunPlugin p = f.plugin();
    p.frameStep = [](RunValues&, uint32_t, uint32_t) -> int { throw std::runtime_error("x"); };
    testing::internal::CaptureStdout();
    EXPECT_EQ(RunDriver(p, 1, argv), kFrameProcessingFailed);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("frame number = 5\nQRJ: Data files: EOF.\n"), std::string::npos);
    EXPECT_EQ(f.calls.back(), "release");
  }
}

// The loop's end is start plus count in unsigned 32-bit arithmetic, and frames run while they are
// below it. With start = top - 1 and count = 5 the sum wraps to 3, which is below the start, so no
// frame runs and the run still ends with 0.
TEST(RunDriver, FrameRangeEndWrapsInUnsigned32Bits) {
  const uint32_t top = std::numeric_limits<uint32_t>::max();
  struct Case {
    uint32_t start, count;
    std::vector<uint32_t> frames;
  };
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
  // 4294967294 does not fit a signed 32-bit integer; printed as one it would read -2.
  f.settings.StartFrame = top - 1;
  f.settings.TotalNumberOfFrames = 1;
  std::string out;
  f.run(out);
  EXPECT_NE(out.find("frame number = 4294967294..->End"), std::string::npos);
}

// Names must match in full. "QUARTER" must not be taken for "QUARTER_L", which begins with it, and
// a trailing blank makes a name unknown. For unknown names the view count reads 0.
TEST(CheckMode, ComparesExactlyInTableOrderAndStoresCodeAndViews) {
  FakeProgram f;
  const RunPlugin p = f.plugin();
  struct Case {
    const char* mode;
    int code, views;
  };
  const Case cases[] = {
      {"QUARTER", 3, 2},     {"QUARTER_L", 13, 2},          {"QUARTER_ODD_L", 8, 3},
      {"FULL_ODD_L", 10, 3}, {"QUARTER ", kModeUnknown, 0}, {"", kModeUnknown, 0}};
  for (const Case& c : cases) {
    RunValues v;
    testing::internal::CaptureStdout();
    EXPECT_EQ(CheckMode(p, c.mode, v), c.code) << c.mode;
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(v.views, c.views) << c.mode;
  }
}

// Near and far values for cameras one to three, with the view count that decides whether the third
// pair matters. `accepted` is the only outcome needed, since each refusal has the same code and
// text.
struct RangeCase {
  const char* name;
  int views;
  double n1, f1, n2, f2, n3, f3;
  bool accepted;
};

class RangeRules : public ::testing::TestWithParam<RangeCase> {};

TEST_P(RangeRules, FollowTheTable) {
  const RangeCase& c = GetParam();
  FakeProgram f;
  f.settings.NearestDepthValue1 = c.n1;
  f.settings.FarthestDepthValue1 = c.f1;
  f.settings.NearestDepthValue2 = c.n2;
  f.settings.FarthestDepthValue2 = c.f2;
  f.settings.NearestDepthValue3 = c.n3;
  f.settings.FarthestDepthValue3 = c.f3;
  // The same row must give the same answer for each program's exception types; an exception that
  // its own check failed to catch would end the test here.
  for (SettingsCheck check : kProgramChecks) {
    RunPlugin p = f.plugin();
    p.settingsCheck = check;
    RunValues v;
    // CheckSettings relies on the view count being set already. In a full run the mode check does
    // that; here it is set by hand.
    v.views = c.views;
    testing::internal::CaptureStdout();
    const int result = CheckSettings(p, f.settings, v);
    const std::string out = testing::internal::GetCapturedStdout();
    if (c.accepted) {
      EXPECT_EQ(result, 1);
      EXPECT_EQ(out, "");
    } else {
      EXPECT_EQ(result, -21);
      EXPECT_EQ(out,
                "QRJ: ERR: Config parameter: NearestDepthValue and FarthestDepthValue  Mixed "
                "positive and negative.\n\n");
    }
  }
}

const double kNan = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

// The sign of near one sets the sign the other values must have. Near one = 0 turns the sign rules
// off, so the -10 and -200 of camera three pass beside the 10 and 200 of camera two. Otherwise
// near and far of a camera must differ, and NaN or infinity is refused. With two views camera
// three is ignored: its -1 and 200 are refused at 3 views and accepted at 2.
INSTANTIATE_TEST_SUITE_P(
    Table, RangeRules,
    ::testing::Values(
        RangeCase{"AllPositive", 3, 10, 200, 10, 200, 10, 200, true},
        RangeCase{"AllNegative", 3, -10, -200, -10, -200, -10, -200, true},
        RangeCase{"PerFrameValueModeIgnoresMixedSigns", 3, 0, 0, -5, 5, 0, 0, true},
        RangeCase{"ZeroNearOneSkipsTheSignRules", 3, 0, 255, 10, 200, -10, -200, true},
        RangeCase{"SecondCameraBothZero", 3, 10, 200, 0, 0, 10, 200, false},
        RangeCase{"NearEqualsFarOnCameraOne", 3, 5, 5, 10, 200, 10, 200, false},
        RangeCase{"NearEqualsFarOnCameraThree", 3, 5, 50, 10, 200, 7, 7, false},
        RangeCase{"NegativeNearOneWithPositiveFarTwo", 3, -10, -200, -10, 200, -10, -200, false},
        RangeCase{"PositiveNearOneWithNegativeFarOne", 3, 10, -200, 10, 200, 10, 200, false},
        RangeCase{"PositiveNearOneWithNegativeCameraThree", 3, 10, 200, 10, 200, -1, 200, false},
        RangeCase{"TwoViewIgnoresCameraThreeSigns", 2, 10, 200, 10, 200, -1, 200, true},
        RangeCase{"TwoViewIgnoresCameraThreeBothZero", 2, 10, 200, 10, 200, 0, 0, true},
        RangeCase{"TwoViewStillChecksCameraTwo", 2, 10, 200, 10, -200, 0, 0, false},
        RangeCase{"NotANumberRejected", 3, 10, kNan, 10, 200, 10, 200, false},
        RangeCase{"InfinityRejected", 3, kInf, 200, 10, 200, 10, 200, false},
        RangeCase{"TwoViewIgnoresNonFiniteCameraThree", 2, 10, 200, 10, 200, kNan, kInf, true}),
    [](const ::testing::TestParamInfo<RangeCase>& testInfo) { return std::string(testInfo.param.name); });

TEST(CheckSettings, FillsRunValuesByMode) {
  FakeProgram f;
  const RunPlugin p = f.plugin();
  // Mixed signs on camera three, which three views would refuse. They show that a two-view run
  // neither checks this pair nor copies it: near3 and far3 stay 0 while far2 receives its 200.
  f.settings.NearestDepthValue3 = -1;
  f.settings.FarthestDepthValue3 = 300;

  RunValues twoView;
  twoView.views = 2;
  EXPECT_EQ(CheckSettings(p, f.settings, twoView), 1);
  EXPECT_EQ(twoView.near3, 0.0);
  EXPECT_EQ(twoView.far3, 0.0);
  EXPECT_EQ(twoView.far2, 200.0);
  EXPECT_FALSE(twoView.perFrameValues);

  // Near and far of camera one both 0 select per-frame values. The mixed pair of camera three is
  // still in the settings but no longer matters, even with three views.
  f.settings.NearestDepthValue1 = 0;
  f.settings.FarthestDepthValue1 = 0;
  RunValues perFrame;
  perFrame.views = 3;
  EXPECT_EQ(CheckSettings(p, f.settings, perFrame), 1);
  EXPECT_TRUE(perFrame.perFrameValues);
  EXPECT_EQ(perFrame.near2, 0.0);  // left for the file step's first values
  EXPECT_EQ(perFrame.firstFrame, 5u);
  EXPECT_EQ(perFrame.frameCount, 3u);
}

TEST(CheckSettings, LargestAcceptedPictureIsThreeBytesPerSourcePixel) {
  FakeProgram f;
  const RunPlugin p = f.plugin();
  struct Case {
    uint32_t width, height;
    int result;
  };
  // The largest buffer is a 4:4:4 picture of the source size: 3 x 16384 x
  // 43690 = 2147450880 fits a 32-bit byte count, 3 x 16384 x 43692 does not.
  // 16384 x 10924 (refused while a 2W x 2H 4:4:4 picture was assumed) fits.
  const Case cases[] = {{16384, 43690, 1},     {16384, 43692, -21},        {16384, 10924, 1},
                        {2, 357913940, 1},     {2, 357913942, -21},        {4294967294u, 2, -21},
                        {2, 2, 1},             {65536, 65536, -21}};
  // The narrow pictures hit the limit more closely: 3 x 2 x 357913940 = 2147483640 fits under
  // 2147483647, while two more rows give 2147483652 and do not. Heights go up in steps of two
  // because odd sizes are refused for another reason.
  for (const Case& c : cases) {
    f.settings.SourceWidth = c.width;
    f.settings.SourceHeight = c.height;
    RunValues v;
    v.views = 3;
    testing::internal::CaptureStdout();
    EXPECT_EQ(CheckSettings(p, f.settings, v), c.result) << c.width << "x" << c.height;
    testing::internal::GetCapturedStdout();
  }
}

// Names are compared by the file they lead to, not by spelling. The cases cover an input that
// exists, reached through "/./"; two outputs on a file that does not exist yet; and the
// configuration file from argv. A device may serve several outputs, and empty names do not clash
// with each other.
TEST(RunDriver, RefusesAnOutputOnAnotherFileOfTheRunBeforeTheFileStep) {
  testsupport::TempDir dir;
  testsupport::writeFile(dir.file("in.yuv"), "input");
  const std::string in = dir.file("in.yuv");
  struct Case {
    std::vector<RunFile> files;
    int exitCode;
    std::string line;
  };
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
      // Only the settings were loaded: the refusal comes before the file step, which could
      // otherwise open the output and truncate the input it shares a file with.
      EXPECT_EQ(f.calls, Calls{"init"});
      EXPECT_NE(out.find(c.line), std::string::npos) << out;
    }
  }
  // The input's content is intact after each of the cases, the accepted one included.
  EXPECT_EQ(testsupport::readFile(in), "input");
}

// After a failed write an output may end in the middle of a frame. Each regular output is cut to a
// multiple of its frame size: 250 bytes with frames of 100 become 200, while 240 bytes with frames
// of 120 are whole and stay. The entry with size 0 stands for an input, and the device cannot be
// cut; neither may disturb the run.
TEST(RunDriver, AFailedFrameWriteCutsRegularOutputsBackToWholeFrames) {
  testsupport::TempDir dir;
  testsupport::writeFile(dir.file("a.yuv"), std::string(250, 'a'));  // two frames of 100 and half a frame
  testsupport::writeFile(dir.file("b.yuv"), std::string(240, 'b'));  // two frames of 120
  for (int result : {kFrameWriteFailed, kFrameProcessingFailed}) {
    FakeProgram f;
    f.files = {{"A", dir.file("a.yuv"), 100}, {"B", dir.file("b.yuv"), 120}, {"In", dir.file("c.yuv"), 0},
               {"Device", "/dev/null", 7}};
    f.failAtRunIndex = 1;
    f.failResult = result;
    std::string out;
    EXPECT_EQ(f.run(out), result);
    // Only a failed write cuts; a processing failure leaves the files alone.
    EXPECT_EQ(testsupport::readFile(dir.file("a.yuv")).size(), result == kFrameWriteFailed ? 200u : 250u);
    EXPECT_EQ(testsupport::readFile(dir.file("b.yuv")).size(), 240u);
    // The first round cut this file to 200 bytes. Restoring the half frame lets the second round
    // show that a processing failure leaves it in place.
    testsupport::writeFile(dir.file("a.yuv"), std::string(250, 'a'));
  }
}

// A program with the frame step in stages. Processing takes longest in context
// 0, so later frames overtake its frames when several are in flight.
struct StagedProgram {
  FakeProgram base;
  int wantedContexts = 3;
  // A frame number here, unlike failAtRunIndex in FakeProgram: 8 is the fourth frame of a run that
  // starts at 5.
  uint32_t failFrame = std::numeric_limits<uint32_t>::max();
  const char* failStage = "";
  int failResult = kFrameProcessingFailed;
  // Filled by the read and write stages without a lock, so these two stages must not run at the
  // same time. The process stage uses only its arguments, because it may run for several contexts
  // at once.
  std::vector<uint32_t> read, written;
  std::vector<int> contexts;
  RunValues seen;
  // Receives the number of contexts the driver is trying, so a test can refuse a large number and
  // accept a smaller one.
  std::function<int(int contexts)> initForContexts;  // result of the processing init; 1 when unset

  // Runs 8 frames, 5 to 12, through the stages. The plugin comes from the base program, so its
  // settings, file step and release still apply and record there; only the frame step and
  // processing init are replaced.
  int run(std::string& out, int32_t threads) {
    base.settings.NumberOfThreads = threads;
    base.settings.TotalNumberOfFrames = 8;
    RunPlugin p = base.plugin();
    // The single frame step is removed so that the stages are what handles the frames.
    p.frameStep = nullptr;
    p.processingInit = [this](RunValues& v) {
      seen = v;
      return initForContexts ? initForContexts(v.contexts) : 1;
    };
    p.stages.contexts = [this](int) { return wantedContexts; };
    p.stages.read = [this](RunValues&, int context, uint32_t frame, uint32_t runIndex, std::string& console) {
      read.push_back(frame);
      contexts.push_back(context);
      // Stages add to the frame's own text instead of printing. With frames overlapping, direct
      // output would mix their lines; collected text can be printed in frame order.
      console += "r" + std::to_string(runIndex);
      return frame == failFrame && std::string(failStage) == "read" ? failResult : kFrameDone;
    };
    p.stages.process = [this](RunValues&, int context, std::string& console) {
      if (context == 0) std::this_thread::sleep_for(std::chrono::milliseconds(20));
      console += "+.";
      return kFrameDone;
    };
    p.stages.write = [this](RunValues&, int context, std::string& console) {
      // The write stage gets a context but no frame number, so the n-th write is matched with the
      // n-th frame read.
      const uint32_t frame = read[written.size()];
      (void)context;
      // Returns before recording the frame and before adding its dot, so a frame whose write
      // failed is missing from `written` and its text ends at the "+." of processing.
      if (frame == failFrame && std::string(failStage) == "write") return failResult;
      written.push_back(frame);
      console += ".";
      return kFrameDone;
    };
    char name[] = "prog";
    char cfg[] = "x.cfg";
    char* argv[] = {name, cfg, nullptr};
    testing::internal::CaptureStdout();
    const int code = RunDriver(p, 2, argv);
    std::fflush(stdout);
    out = maskTimes(testing::internal::GetCapturedStdout());
    return code;
  }
};

// Expected console text for a range of finished frames. The run index is the frame number minus
// the start frame 5, so frame 8 gives "frame number = 8r3+..->End (T sec)": "r3" from read, "+."
// from process and the last dot from write.
std::string stagedFrames(uint32_t first, uint32_t last) {
  std::string text;
  for (uint32_t frame = first; frame <= last; ++frame)
    text += "frame number = " + std::to_string(frame) + "r" + std::to_string(frame - 5) + "+..->End (T sec)\n";
  return text;
}

// The output must be the same for one thread and for more threads than contexts. The delay in
// context 0 gives frames 6 and 7 the chance to finish processing before frame 5, yet the lines and
// writes must still follow the frame numbers.
TEST(RunDriverStages, FramesInFlightPrintAndWriteInFrameOrderWhateverTheThreadCount) {
  for (int32_t threads : {1, 2, 3, 8}) {
    SCOPED_TRACE(threads);
    StagedProgram s;
    std::string out;
    EXPECT_EQ(s.run(out, threads), 0);
    EXPECT_EQ(s.seen.threads, threads);
    EXPECT_EQ(s.seen.contexts, 3);
    EXPECT_EQ(s.read, (std::vector<uint32_t>{5, 6, 7, 8, 9, 10, 11, 12}));
    EXPECT_EQ(s.written, s.read);
    // Contexts are taken in turn: a context's frame has left the last stage before it is reused.
    EXPECT_EQ(s.contexts, (std::vector<int>{0, 1, 2, 0, 1, 2, 0, 1}));
    // Compares from the initialization line onward, so the whole rest of the output has to match,
    // with no stray text between frames.
    const size_t loop = out.find("\nInitialization: T sec\n");
    ASSERT_NE(loop, std::string::npos) << out;
    EXPECT_EQ(out.substr(loop), "\nInitialization: T sec\n" + stagedFrames(5, 12) + "Total: T sec\n");
  }
}

// Frame 8 fails in the read or the write stage. Frames 5 to 7 must be written and printed in full,
// and frame 8 shows only the text of the stages it passed: "r3" after a failed read, "r3+." after
// a failed write. Frames already in flight behind it must leave no trace in the output.
TEST(RunDriverStages, AFailedFrameEndsTheLoopAndNothingAfterItIsWritten) {
  struct Case {
    const char* stage;
    int result;
    int exitCode;
    const char* failedLine;
  };
  const Case cases[] = {{"read", kFrameEndOfData, 0, "frame number = 8r3\nQRJ: Data files: EOF.\n"},
                        {"read", kFrameProcessingFailed, kFrameProcessingFailed,
                         "frame number = 8r3\nQRJ: Data files: EOF.\n"},
                        {"write", kFrameWriteFailed, kFrameWriteFailed,
                         "frame number = 8r3+.\nQRJ: Data files: EOF.\n"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.stage) + " " + std::to_string(c.result));
    StagedProgram s;
    s.failFrame = 8;
    s.failStage = c.stage;
    s.failResult = c.result;
    std::string out;
    EXPECT_EQ(s.run(out, 4), c.exitCode);
    EXPECT_EQ(s.written, (std::vector<uint32_t>{5, 6, 7}));
    // After a failed read no further frame may be read. A write failure is noticed later, when
    // following frames may already have been read, so the last frame read is not checked there.
    if (std::string(c.stage) == "read") {
      EXPECT_EQ(s.read.back(), 8u);
    }
    EXPECT_NE(out.find(stagedFrames(5, 7) + c.failedLine + "Total: T sec\n"), std::string::npos) << out;
  }
}

// More contexts than frames would never be used. The run has 8 frames, so the 50 asked for are
// reduced to 8 before processing init sees the number.
TEST(RunDriverStages, ContextsNeverExceedTheFramesOfTheRun) {
  StagedProgram s;
  s.wantedContexts = 50;
  std::string out;
  EXPECT_EQ(s.run(out, 8), 0);
  EXPECT_EQ(s.seen.contexts, 8);
}

// When processing init fails for 3 contexts the driver goes straight to 1, without trying 2. The
// run then succeeds, with each of the 8 frames passing through context 0.
TEST(RunDriverStages, ProcessingThatCannotBeBuiltForEveryContextIsBuiltForOne) {
  StagedProgram s;
  std::vector<int> tried;
  std::string out;
  s.initForContexts = [&](int contexts) {
    tried.push_back(contexts);
    return contexts == 1 ? 1 : kExitNoProcessing;
  };
  EXPECT_EQ(s.run(out, 4), 0);
  EXPECT_EQ(tried, (std::vector<int>{3, 1}));
  EXPECT_EQ(s.written.size(), 8u);
  EXPECT_EQ(s.contexts, (std::vector<int>(8, 0)));
}

TEST(CheckThreads, NumberOfThreadsIsZeroForEveryCoreOrOneToTheLimit) {
  FakeProgram f;
  const RunPlugin p = f.plugin();
  struct Case {
    int32_t threads;
    int result;
  };
  // Both ends of the range and their neighbours outside it: -1 and kMaxThreads + 1 are refused,
  // and 0 is accepted as a request for the machine's own count.
  const Case cases[] = {{0, 1}, {1, 1}, {kMaxThreads, 1}, {-1, -21}, {kMaxThreads + 1, -21}};
  for (const Case& c : cases) {
    f.settings.NumberOfThreads = c.threads;
    RunValues v;
    v.views = 3;
    testing::internal::CaptureStdout();
    EXPECT_EQ(CheckThreads(p, f.settings, v), c.result) << c.threads;
    const std::string out = testing::internal::GetCapturedStdout();
    if (c.result == 1) {
      // A count of 0 must not reach the run values; it is replaced by the resolved number, while
      // other accepted counts are stored as given.
      EXPECT_EQ(v.threads, c.threads == 0 ? ResolveThreadCount(0) : c.threads);
    } else {
      EXPECT_EQ(out, "QRJ: ERR: Config parameter: NumberOfThreads out of range (0 = every core, 1 ... 1024).\n\n");
    }
  }
  // Holds on any machine, so code that receives the resolved count can rely on having at least one
  // thread.
  EXPECT_GE(ResolveThreadCount(0), 1);
}

}  // namespace

/*
 * Runs the driver on a fake program whose frame step is split into read, process and write, with
 * several frames in flight. The fake records what reaches the stages, and the tests check that
 * text and writes keep the frame order, that a failure stops the writes there, and how the number
 * of contexts is settled. run() sets the thread count and an eight-frame range, frames 5 to 12,
 * before it hands the plugin to the driver.
 */
#include "common/RunDriver.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "FakeProgram.h"

using namespace view_synthesis;
using fake::FakeProgram;

namespace {

// A program with the frame step in stages. Processing takes longest in context
// 0, so later frames overtake its frames when several are in flight.
struct StagedProgram : FakeProgram {
  // What the fake answers when the driver asks for a context count; the run may end up with fewer.
  int wantedContexts = 3;
  // The largest value lies outside the frames 5 to 12, so no stage fails unless a test sets a
  // frame.
  uint32_t failFrame = std::numeric_limits<uint32_t>::max();
  const char* failStage = "";
  std::vector<uint32_t> read, written;
  std::vector<int> contexts;
  std::function<int(int contexts)> initForContexts;  // result of the processing init; 1 when unset

  StagedProgram() { failResult = kFrameProcessingFailed; }

  int run(std::string& out, int32_t threads) {
    settings.NumberOfThreads = threads;
    settings.TotalNumberOfFrames = 8;
    RunPlugin p = plugin();
    p.contexts = [this](int) { return wantedContexts; };
    return runPlugin(p, out);
  }

  int ProcessingInit(const RunValues& v) override {
    // Stored before the hook decides, so after a retry `seen` holds the values of the last
    // attempt.
    seen = v;
    return initForContexts ? initForContexts(v.contexts) : 1;
  }
  int ReadStep(const RunValues&, int context, uint32_t frame, uint32_t runIndex, std::string& console) override {
    // Recorded before the failure is decided: a frame whose read fails is still the last entry of
    // `read`, and its "r" text is still printed.
    read.push_back(frame);
    contexts.push_back(context);
    console += "r" + std::to_string(runIndex);
    return frame == failFrame && std::string(failStage) == "read" ? failResult : kFrameDone;
  }
  // The driver adds the "." of a processed and of a written frame.
  int ProcessStep(int context, std::string& console) override {
    if (context == 0) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    console += "+";
    return kFrameDone;
  }
  int WriteStep(int, std::string&) override {
    // The write step is not told the frame, so it takes the first read frame not yet written: with
    // 5, 6 and 7 written, read[3] is 8.
    const uint32_t frame = read[written.size()];
    if (frame == failFrame && std::string(failStage) == "write") return failResult;
    written.push_back(frame);
    return kFrameDone;
  }
};

// The expected lines of whole frames. The number after "r" is the run index, the frame less the
// start frame 5, so frame 8 gives "r3".
std::string stagedFrames(uint32_t first, uint32_t last) {
  std::string text;
  for (uint32_t frame = first; frame <= last; ++frame)
    text += "frame number = " + std::to_string(frame) + "r" + std::to_string(frame - 5) + "+..->End (T sec)\n";
  return text;
}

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
    // Compared from here to the end of the text, so anything printed after the total would fail
    // too.
    const size_t loop = out.find("\nInitialization: T sec\n");
    ASSERT_NE(loop, std::string::npos) << out;
    EXPECT_EQ(out.substr(loop), "\nInitialization: T sec\n" + stagedFrames(5, 12) + "Total: T sec\n");
  }
}

TEST(RunDriverStages, AFailedFrameEndsTheLoopAndNothingAfterItIsWritten) {
  struct Case {
    const char* stage;
    int result;
    int exitCode;
    const char* failedLine;
  };
  // Frame 8 has run index 3. A failed read ends its line at "r3"; a failed write comes after
  // processing, so "+" and one dot are there and the dot of a written frame is not.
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
    // When the write fails, later frames may already have been read in other contexts, so the last
    // frame read is certain only for a failed read.
    if (std::string(c.stage) == "read") {
      EXPECT_EQ(s.read.back(), 8u);
    }
    EXPECT_NE(out.find(stagedFrames(5, 7) + c.failedLine + "Total: T sec\n"), std::string::npos) << out;
  }
}

TEST(RunDriverStages, ContextsNeverExceedTheFramesOfTheRun) {
  StagedProgram s;
  s.wantedContexts = 50;
  std::string out;
  EXPECT_EQ(s.run(out, 8), 0);
  EXPECT_EQ(s.seen.contexts, 8);
}

TEST(RunDriverStages, ProcessingThatCannotBeBuiltForEveryContextIsBuiltForOne) {
  StagedProgram s;
  std::vector<int> tried;
  std::string out;
  // Fails for any count but one, so the driver's first try with three contexts has to be followed
  // by a second with one.
  s.initForContexts = [&](int contexts) {
    tried.push_back(contexts);
    return contexts == 1 ? 1 : kExitNoProcessing;
  };
  EXPECT_EQ(s.run(out, 4), 0);
  EXPECT_EQ(tried, (std::vector<int>{3, 1}));
  EXPECT_EQ(s.written.size(), 8u);
  EXPECT_EQ(s.contexts, (std::vector<int>(8, 0)));
}

}  // namespace

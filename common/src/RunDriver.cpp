#include "common/RunDriver.h"

#include "common/RunGuards.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <exception>
#include <malloc.h>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <opencv2/core.hpp>
#include <tbb/global_control.h>
#include <tbb/parallel_pipeline.h>
#include <tbb/task_arena.h>

namespace view_synthesis {

namespace {

// Milliseconds since an arbitrary start; only differences are printed.
int64_t nowMs() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

double secondsBetween(int64_t fromMs, int64_t toMs) {
  return static_cast<double>(toMs - fromMs) / 1000.0;
}

// The one place where an exception becomes a status: a step that throws (an
// allocation beyond the machine's memory, say) fails like one that returns
// `failure`, so the run still ends with its exit code.
template <class Step>
int statusOf(int failure, const Step& step) {
  try {
    return step();
  } catch (const std::exception&) {
    return failure;
  }
}

// Runs release while the files are open; reports a failed close.
bool release(const RunPlugin& plugin, RunValues& values) {
  if (!values.filesReady) return true;
  if (plugin.pipeline->ReleaseStep()) return true;
  std::printf("%sFile Close: an output file could not be written completely.\n", plugin.prefix.c_str());
  return false;
}

// One frame in flight.
struct FrameToken {
  int context = 0;
  uint32_t frame = 0;
  int result = kFrameDone;
  std::string console;
};

// The frame loop: frames are read and written in order, processed up to
// values.contexts at a time; each frame's console text is printed in frame
// order between its number and its timing line.
class FrameLoop {
 public:
  FrameLoop(const RunPlugin& plugin, RunValues& values, int64_t& markMs)
      : m_plugin(plugin),
        m_pipeline(*plugin.pipeline),
        m_values(values),
        m_markMs(markMs),
        m_contexts(values.contexts),
        m_tokens(size_t(values.contexts)),
        m_nextFrame(values.firstFrame),
        // The end wraps in unsigned 32-bit arithmetic like the frame numbers;
        // an end below the first frame runs no frame.
        m_endFrame(values.firstFrame + values.frameCount) {
    // Each context processes its frames in an arena of its own that admits
    // twice its share of the threads. Frames that share every thread alike
    // start together and end together, and the threads wait while they are
    // written and the next ones read (the frames move in waves). Bounded, the
    // frames in flight stay staggered, and idle threads still help the others
    // up to the bound.
    const int arenaThreads = std::max(1, std::min(values.threads, 2 * values.threads / m_contexts));
    for (int context = 0; m_contexts > 1 && context < m_contexts; ++context)
      m_arenas.push_back(std::make_unique<tbb::task_arena>(arenaThreads));
  }

  // Runs every frame; returns the exit code of the loop.
  int Run() {
    tbb::parallel_pipeline(
        size_t(m_contexts),
        tbb::make_filter<void, FrameToken*>(tbb::filter_mode::serial_in_order,
                                            [this](tbb::flow_control& control) { return read(control); }) &
            tbb::make_filter<FrameToken*, FrameToken*>(tbb::filter_mode::parallel,
                                                       [this](FrameToken* token) { return process(token); }) &
            tbb::make_filter<FrameToken*, void>(tbb::filter_mode::serial_in_order,
                                                [this](FrameToken* token) { write(token); }));
    return m_exitCode;
  }

 private:
  // A context is reused only after its previous frame has left the last
  // (in-order) stage: at most `contexts` frames are in flight.
  FrameToken* read(tbb::flow_control& control) {
    // A stop signal lets the frames in flight finish; no further frame is read.
    if (m_stopped || StopSignal() != 0 || !(m_nextFrame < m_endFrame)) {
      control.stop();
      return nullptr;
    }
    const int context = int(m_runIndex % uint32_t(m_contexts));
    FrameToken& token = m_tokens[size_t(context)];
    token.context = context;
    token.frame = m_nextFrame;
    token.console.clear();
    token.result = statusOf(kFrameProcessingFailed, [&] {
      return m_pipeline.ReadStep(m_values, token.context, token.frame, m_runIndex, token.console);
    });
    // A frame that could not be read ends the loop: nothing after it is read.
    if (token.result != kFrameDone) m_stopped = true;
    ++m_nextFrame;
    ++m_runIndex;
    return &token;
  }

  FrameToken* process(FrameToken* token) {
    if (token->result != kFrameDone) return token;
    auto run = [&] {
      token->result = markDone(statusOf(kFrameProcessingFailed, [&] {
        return m_pipeline.ProcessStep(token->context, token->console);
      }), token->console);
    };
    if (m_arenas.empty()) {
      run();
    } else {
      m_arenas[size_t(token->context)]->execute(run);
    }
    return token;
  }

  void write(FrameToken* token) {
    if (m_ended) return;  // a frame before this one failed
    if (token->result == kFrameDone) {
      token->result = markDone(statusOf(kFrameProcessingFailed, [&] {
        return m_pipeline.WriteStep(token->context, token->console);
      }), token->console);
    }
    std::printf("frame number = %u%s", token->frame, token->console.c_str());
    if (!printFrameEnd(token->result)) {
      m_ended = true;
      m_stopped = true;
    }
  }

  // A processed or written frame shows as one ".".
  static int markDone(int result, std::string& console) {
    if (result == kFrameDone) console += ".";
    return result;
  }

  // The end of one frame's console lines: the end-of-data line and the loop's
  // exit code for a frame that failed (returns false), else the frame's
  // timing line.
  bool printFrameEnd(int result) {
    if (result != kFrameDone) {
      std::printf("\n%s", m_plugin.endOfDataLine.c_str());
      m_exitCode = result == kFrameEndOfData ? kExitDone : result;
      return false;
    }
    const int64_t nowMark = nowMs();
    std::printf("->End (%.4f sec)\n", secondsBetween(m_markMs, nowMark));
    m_markMs = nowMark;
    return true;
  }

  const RunPlugin& m_plugin;
  FramePipeline& m_pipeline;
  RunValues& m_values;
  int64_t& m_markMs;
  const int m_contexts;
  std::vector<FrameToken> m_tokens;
  std::vector<std::unique_ptr<tbb::task_arena>> m_arenas;
  uint32_t m_nextFrame;
  const uint32_t m_endFrame;
  uint32_t m_runIndex = 0;
  // Set by the output stage when a frame failed; read by the input stage.
  std::atomic<bool> m_stopped{false};
  bool m_ended = false;
  int m_exitCode = kExitDone;
};

// The frames in flight that fit the memory the run may use and, beyond two,
// kFramesInFlightBudget: lowers values.contexts, or prints the estimate and
// the limit and returns false when not even one fits.
bool fitContextsToMemory(const RunPlugin& plugin, RunValues& values) {
  const int64_t perPixel = plugin.pipeline->BytesPerPixelPerContext(plugin.bytesPerPixelPerContext);
  if (perPixel <= 0) return true;
  const int64_t perContext = int64_t(values.width) * values.height * perPixel;
  values.contexts = int(std::min<int64_t>(values.contexts, std::max<int64_t>(2, kFramesInFlightBudget / perContext)));
  const int64_t usable = UsableMemoryBytes();
  if (usable < 0) return true;
  if (usable < perContext) {
    std::printf("%sMemory: a frame in flight needs about %lld MB, the run may use %lld MB.\n",
                plugin.prefix.c_str(), static_cast<long long>(perContext >> 20),
                static_cast<long long>(usable >> 20));
    return false;
  }
  values.contexts = int(std::min<int64_t>(values.contexts, usable / perContext));
  return true;
}

// The threads the process can really start (a process or address-space
// limit may allow fewer; under the latter, asked once the pictures are
// allocated): the thread library must never need more, since it cannot report
// a failed start. Says on standard error when the run takes fewer than asked
// for.
int startableThreads(int wanted, int cores, bool spaceLimited) {
  // Under an address-space limit every thread's stack and work pictures come
  // out of the same space: no more threads than cores, which buy nothing.
  if (spaceLimited && wanted > cores) {
    std::fflush(stdout);
    std::fprintf(stderr, "warning: NumberOfThreads %d: under an address-space limit the run uses %d, one per core\n",
                 wanted, cores);
    wanted = cores;
  }
  // The test asks for room beyond the run's threads: the thread library ends
  // idle workers and starts them anew, so for a moment it may hold more than
  // its workers, and under an address-space limit the frames still take
  // memory after the test. Without that room the run takes half of what
  // started.
  const int headroom = spaceLimited ? wanted : std::max(4, wanted / 2);
  const size_t stackBytes = tbb::global_control::active_value(tbb::global_control::thread_stack_size);
  const int probed = ProbeThreads(wanted + headroom, stackBytes);
  if (probed >= wanted + headroom) return wanted;
  const int started = std::max(1, std::min(wanted, probed / 2));
  std::fflush(stdout);
  std::fprintf(stderr, "warning: NumberOfThreads %d: the system let only %d threads start, the run uses %d\n",
               wanted, probed, started);
  return started;
}

int finish(int exitCode) {
  std::fflush(stdout);
  return exitCode;
}

// The settings of the run: loaded, then the mode, the program's own settings,
// size, ranges and threads checked into the run values. kGoOn, or the exit code.
int checkRunSettings(const RunPlugin& plugin, int argc, char** argv, RunValues& values) {
  const int loaded = plugin.loadSettings(argc, argv);
  if (loaded == kInitModeUnknown) return kExitSettingsRejected;
  if (loaded != 1) return kExitSettingsNotLoaded;
  const CommonSettings settings = plugin.commonSettings();
  if (CheckMode(plugin, settings.Mode, values) == kModeUnknown) return kExitSettingsRejected;
  if (plugin.pipeline->CheckOwnSettings() != kGoOn) return kExitSettingsRejected;
  const int checked = CheckSettings(plugin, settings, values);
  if (checked != kGoOn) return checked;
  if (CheckThreads(plugin, settings, values) != kGoOn) return kExitSettingsRejected;
  return kGoOn;
}

// The allocator arenas and the frames in flight of the run's threads.
void planFramesInFlight(const RunPlugin& plugin, RunValues& values, int cores, bool spaceLimited) {
  // Each thread that allocates gets an allocator arena of its own, which
  // reserves address space (64 MB a heap): more arenas than cores buy
  // nothing, and under an address-space limit one arena leaves the room to
  // the pictures.
  mallopt(M_ARENA_MAX, spaceLimited ? 1 : std::max(1, std::min(values.threads, cores)));
  // Frames in flight follow the cores, not a thread count above them.
  const int wanted = plugin.contexts ? plugin.contexts(std::min(values.threads, cores)) : 1;
  values.contexts = int(std::max<int64_t>(1, std::min<int64_t>(wanted, values.frameCount)));
}

// The files of the run: checked, then opened by the file step, then checked
// again now that every output exists. kGoOn, or the exit code (the outputs
// this run created are removed again while still empty).
int openRunFiles(const RunPlugin& plugin, int argc, char** argv, RunValues& values, std::vector<RunFile>& files,
                 std::vector<std::string>& newOutputs) {
  files = plugin.pipeline->RunFiles(values);
  const char* configFile = argc > 1 && argv[1] != nullptr ? argv[1] : plugin.defaultConfigFile;
  if (configFile != nullptr) files.push_back({kConfigFileKey, configFile, 0});
  if (!CheckRunFiles(plugin.prefix, files)) return kExitFiles;
  if (!CheckInputSizes(plugin.prefix, files, values.frameCount)) return kExitFiles;

  newOutputs = MissingOutputs(files);
  const int filesOpened = plugin.pipeline->FileStep(values);
  if (filesOpened != kGoOn) {
    if (filesOpened == kExitFiles) PrintFileFailure(plugin.prefix, files);
    RemoveEmptyOutputs(newOutputs);
    return filesOpened;
  }
  // Now that every output exists, two of them (or an output and an input)
  // reached through a link or a mount are the same file: nothing is written
  // yet, so nothing is lost.
  if (!CheckRunFiles(plugin.prefix, files)) {
    release(plugin, values);
    RemoveEmptyOutputs(newOutputs);
    return kExitFiles;
  }
  return kGoOn;
}

// Every parallel loop of the run, OpenCV's own included (it runs on oneTBB
// here), shares this many threads. The limit outlives the run: lifting it at
// the end would let the thread library start workers up to its default,
// which the system may refuse, and it cannot report that. The next run in the
// same process replaces it.
void limitRunThreads(int threads) {
  static tbb::global_control* threadLimit = nullptr;
  delete threadLimit;
  threadLimit = new tbb::global_control(tbb::global_control::max_allowed_parallelism, size_t(threads));
}

// The processing init, once more with one context when the frames in flight
// do not fit: kGoOn or kExitNoProcessing.
int buildContexts(const RunPlugin& plugin, RunValues& values) {
  auto init = [&] { return plugin.pipeline->ProcessingInit(values); };
  int built = statusOf(kExitNoProcessing, init);
  if (built != kGoOn && values.contexts > 1) {
    // Frames in flight multiply the memory of the run: one context may still fit.
    values.contexts = 1;
    malloc_trim(0);
    built = statusOf(kExitNoProcessing, init);
  }
  return built == kGoOn ? kGoOn : kExitNoProcessing;
}

// The threads of the run and its processing contexts. Without an
// address-space limit the threads the process can start are known before
// the pictures exist, and the contexts are built on them, side by side.
// Under one, every thread's stack comes out of the same space as the
// pictures: the contexts are built on this thread alone (a failed attempt
// leaves its memory in one allocator arena, where the retry finds it), and
// the threads are counted after them. No worker thread exists before the run
// knows how many it can start, and the thread library never sees its default.
int prepareProcessing(const RunPlugin& plugin, RunValues& values, int cores, bool spaceLimited) {
  if (!spaceLimited) {
    values.threads = startableThreads(values.threads, cores, false);
    limitRunThreads(values.threads);
    cv::setNumThreads(values.threads);
    return buildContexts(plugin, values);
  }
  auto oneThread = std::make_unique<tbb::global_control>(tbb::global_control::max_allowed_parallelism, 1);
  if (buildContexts(plugin, values) != kGoOn) return kExitNoProcessing;
  values.threads = startableThreads(values.threads, cores, true);
  limitRunThreads(values.threads);
  oneThread.reset();
  cv::setNumThreads(values.threads);
  return kGoOn;
}

// The end of a run: the stop line, the total time, the release, the outputs
// cut back to whole frames after a failed write or a stop; the exit code.
int finishRun(const RunPlugin& plugin, RunValues& values, const std::vector<RunFile>& files, int64_t startMs,
              int exitCode) {
  const int stopSignal = StopSignal();
  if (stopSignal != 0) {
    std::printf("%sStopped by signal %d (%s): every output holds whole frames.\n", plugin.prefix.c_str(),
                stopSignal, strsignal(stopSignal));
  }
  std::printf("Total: %.4f sec\n", secondsBetween(startMs, nowMs()));
  if (!release(plugin, values) && exitCode == kExitDone) exitCode = kExitWriteFailed;
  if (exitCode == kExitWriteFailed || stopSignal != 0) CutOutputsToWholeFrames(files);
  // The shell's convention for a run ended by a signal.
  if (stopSignal != 0) exitCode = 128 + stopSignal;
  return finish(exitCode);
}

}  // namespace

RunPlugin MakeRunPlugin(ProgramInfo program, ParameterBase& settings, std::shared_ptr<FramePipeline> pipeline) {
  RunPlugin plugin;
  static_cast<ProgramInfo&>(plugin) = std::move(program);
  // The settings object runs the mode check of its own Init with the same table and prefix.
  std::vector<std::string> modeNames;
  for (const ModeRow& row : plugin.modes) modeNames.push_back(row.name);
  settings.SetRunTable(plugin.prefix, modeNames);
  plugin.loadSettings = [&settings](int argc, char** argv) { return settings.Init(argc, argv); };
  plugin.commonSettings = [&settings] { return settings.GetCommonSettings(); };
  plugin.pipeline = std::move(pipeline);
  return plugin;
}

int RunDriver(const RunPlugin& plugin, int argc, char** argv) {
  // An output on a pipe whose reader has gone (EPIPE) or past the file size
  // limit (EFBIG) makes the write fail, which ends the run as a write failure
  // instead of killing the process; SIGINT and SIGTERM stop it between frames.
  InstallRunSignals();
  // Work pictures of a frame (OpenCV's among them) are allocated and freed
  // every frame; served from the heap and kept there, they are not mapped and
  // zeroed by the kernel anew each time.
  mallopt(M_MMAP_THRESHOLD, 256 << 20);
  mallopt(M_TRIM_THRESHOLD, 512 << 20);
  cv::setUseOptimized(true);
  const int64_t startMs = nowMs();
  std::printf("%s\n\n", plugin.banner.c_str());

  RunValues values;
  const int checked = checkRunSettings(plugin, argc, argv, values);
  if (checked != kGoOn) return finish(checked);
  const int cores = ResolveThreadCount(0);
  const bool spaceLimited = AddressSpaceLimited();
  planFramesInFlight(plugin, values, cores, spaceLimited);
  if (!fitContextsToMemory(plugin, values)) {
    std::fputs(plugin.noProcessingLine.c_str(), stdout);
    return finish(kExitNoProcessing);
  }

  std::vector<RunFile> files;
  std::vector<std::string> newOutputs;
  const int opened = openRunFiles(plugin, argc, argv, values, files, newOutputs);
  if (opened != kGoOn) return finish(opened);
  if (prepareProcessing(plugin, values, cores, spaceLimited) != kGoOn) {
    std::fputs(plugin.noProcessingLine.c_str(), stdout);
    release(plugin, values);
    RemoveEmptyOutputs(newOutputs);
    return finish(kExitNoProcessing);
  }

  int64_t markMs = nowMs();
  std::printf("\nInitialization: %.4f sec\n", secondsBetween(startMs, markMs));
  const int exitCode = FrameLoop(plugin, values, markMs).Run();
  return finishRun(plugin, values, files, startMs, exitCode);
}

}  // namespace view_synthesis

#include "common/RunDriver.h"

#include "common/RunGuards.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <exception>
#include <malloc.h>
#include <memory>
#include <string>
#include <vector>

#include <opencv2/core.hpp>
#include <tbb/global_control.h>
#include <tbb/info.h>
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

bool rangesRejected(const RunValues& v, bool twoView) {
  // A non-finite range ("nan" and "inf" parse as numbers) would give every
  // warper non-finite depths.
  if (!std::isfinite(v.near1)) return true;
  const double others[] = {v.far1, v.near2, v.far2, v.near3, v.far3};
  const int otherCount = twoView ? 3 : 5;
  for (int i = 0; i < otherCount; ++i) {
    if (!std::isfinite(others[i])) return true;
    if (v.near1 < 0 && others[i] > 0) return true;
    if (v.near1 > 0 && others[i] < 0) return true;
  }
  const double nears[] = {v.near1, v.near2, v.near3};
  const double fars[] = {v.far1, v.far2, v.far3};
  const int cameras = twoView ? 2 : 3;
  for (int c = 0; c < cameras; ++c) {
    // Both zero is a special case of near == far; the same message serves both.
    if (nears[c] == fars[c]) return true;
  }
  return false;
}

// The driver's own error classes, for a plugin that brings none.
class NoEven {};
class MixPosNeg {};

// Runs release while the files are open; reports a failed close.
bool release(const RunPlugin& plugin, RunValues& values) {
  if (!values.filesReady) return true;
  if (plugin.releaseStep(values)) return true;
  std::printf("%sFile Close: an output file could not be written completely.\n",
              plugin.prefix.c_str());
  return false;
}

// A step that throws (an allocation beyond the machine's memory, say) fails
// like one that returns a failure, so the run still ends with its exit code.
int processingInitResult(const RunPlugin& plugin, RunValues& values) {
  try {
    return plugin.processingInit(values);
  } catch (const std::exception&) {
    return kExitNoProcessing;
  }
}

// A stage that throws fails its frame like a processing failure.
template <class Stage>
int stageResult(const Stage& stage) {
  try {
    return stage();
  } catch (const std::exception&) {
    return kFrameProcessingFailed;
  }
}

// The end of one frame's console lines: the end-of-data line and the loop's exit
// code for a frame that failed (returns false), else the frame's timing line.
bool printFrameEnd(const RunPlugin& plugin, int result, int64_t& markMs, int& exitCode) {
  if (result != kFrameDone) {
    std::printf("\n%s", plugin.endOfDataLine.c_str());
    exitCode = result == kFrameEndOfData ? kExitDone : result;
    return false;
  }
  const int64_t nowMark = nowMs();
  std::printf("->End (%.4f sec)\n", secondsBetween(markMs, nowMark));
  markMs = nowMark;
  return true;
}

// One frame in flight.
struct FrameToken {
  int context = 0;
  uint32_t frame = 0;
  int result = kFrameDone;
  std::string console;
};

// The frame loop of a staged plugin: frames are read and written in order,
// processed up to values.contexts at a time. Prints what the plain loop
// prints, in the same order. Returns the exit code of the loop.
int runStagedFrames(const RunPlugin& plugin, RunValues& values, int64_t& markMs) {
  const FrameStages& stages = plugin.stages;
  const uint32_t endFrame = values.firstFrame + values.frameCount;
  const int contexts = values.contexts;
  std::vector<FrameToken> tokens(static_cast<size_t>(contexts));
  uint32_t nextFrame = values.firstFrame;
  uint32_t runIndex = 0;
  // Set by the output stage when a frame failed; read by the input stage.
  std::atomic<bool> stopped{false};
  int exitCode = kExitDone;

  // A context is reused only after its previous frame has left the last
  // (in-order) stage: at most `contexts` frames are in flight.
  auto input = [&](tbb::flow_control& control) -> FrameToken* {
    // A stop signal lets the frames in flight finish; no further frame is read.
    if (stopped || StopSignal() != 0 || !(nextFrame < endFrame)) {
      control.stop();
      return nullptr;
    }
    FrameToken& token = tokens[runIndex % static_cast<uint32_t>(contexts)];
    token.context = static_cast<int>(runIndex % static_cast<uint32_t>(contexts));
    token.frame = nextFrame;
    token.console.clear();
    token.result =
        stageResult([&] { return stages.read(values, token.context, token.frame, runIndex, token.console); });
    // A frame that could not be read ends the loop: nothing after it is read.
    if (token.result != kFrameDone) stopped = true;
    ++nextFrame;
    ++runIndex;
    return &token;
  };
  // Each context processes its frames in an arena of its own that admits
  // twice its share of the threads. Frames that share every thread alike start
  // together and end together, and the threads wait while they are written
  // and the next ones read (the frames move in waves). Bounded, the frames in
  // flight stay staggered, and idle threads still help the others up to the
  // bound.
  const int arenaThreads = std::max(1, std::min(values.threads, 2 * values.threads / contexts));
  std::vector<std::unique_ptr<tbb::task_arena>> arenas;
  for (int context = 0; contexts > 1 && context < contexts; ++context)
    arenas.push_back(std::make_unique<tbb::task_arena>(arenaThreads));
  auto process = [&](FrameToken* token) -> FrameToken* {
    if (token->result != kFrameDone) return token;
    auto run = [&] {
      token->result = stageResult([&] { return stages.process(values, token->context, token->console); });
    };
    if (arenas.empty()) {
      run();
    } else {
      arenas[static_cast<size_t>(token->context)]->execute(run);
    }
    return token;
  };
  bool ended = false;
  auto output = [&](FrameToken* token) {
    if (ended) return;  // a frame before this one failed
    if (token->result == kFrameDone)
      token->result = stageResult([&] { return stages.write(values, token->context, token->console); });
    std::printf("frame number = %u%s", token->frame, token->console.c_str());
    if (!printFrameEnd(plugin, token->result, markMs, exitCode)) {
      ended = true;
      stopped = true;
    }
  };

  tbb::parallel_pipeline(static_cast<size_t>(contexts),
                         tbb::make_filter<void, FrameToken*>(tbb::filter_mode::serial_in_order, input) &
                             tbb::make_filter<FrameToken*, FrameToken*>(tbb::filter_mode::parallel, process) &
                             tbb::make_filter<FrameToken*, void>(tbb::filter_mode::serial_in_order, output));
  return exitCode;
}

// The frames in flight that fit the memory the run may use: lowers
// values.contexts, or prints the estimate and the limit and returns false when
// not even one fits.
bool fitContextsToMemory(const RunPlugin& plugin, RunValues& values) {
  if (plugin.bytesPerPixelPerContext <= 0) return true;
  const int64_t perContext = int64_t(values.width) * values.height * plugin.bytesPerPixelPerContext;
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

// The threads the process can really start now that the pictures are
// allocated (a process or address-space limit may allow fewer): the thread
// library must never need more, since it cannot report a failed start. Says
// on standard error when the run takes fewer than asked for.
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

}  // namespace

int CheckMode(const RunPlugin& plugin, const std::string& mode, RunValues& values) {
  const std::string text = mode;
  for (const ModeRow& row : plugin.modes) {
    if (row.name == text) {
      values.modeCode = row.code;
      values.views = row.views;
      return row.code;
    }
  }
  std::printf("%sConfig parameter: Mode: ->%s<- Unknown.\n\n", plugin.prefix.c_str(), text.c_str());
  return kModeUnknown;
}

SettingsFault JudgeSettings(const CommonSettings& s, RunValues& v) {
  v.width = s.SourceWidth;
  v.height = s.SourceHeight;
  v.halfWidth = v.width / 2;
  v.halfHeight = v.height / 2;
  if (v.width % 2 != 0 || v.height % 2 != 0) return SettingsFault::OddSize;

  // The pictures' byte counts are 32-bit; an empty or oversized source would
  // give pipelines pictures they cannot allocate.
  const int64_t pixels = static_cast<int64_t>(v.width) * static_cast<int64_t>(v.height);
  if (pixels == 0 || pixels > kMaxFrameBytes / kLargestPictureBytesPerSourcePixel) {
    return SettingsFault::SizeOutOfRange;
  }

  v.firstFrame = s.StartFrame;
  v.frameCount = s.TotalNumberOfFrames;

  if (s.NearestDepthValue1 == 0 && s.FarthestDepthValue1 == 0) {
    v.perFrameValues = true;
    return SettingsFault::None;
  }

  const bool twoView = v.views == 2;
  v.near1 = s.NearestDepthValue1;
  v.far1 = s.FarthestDepthValue1;
  v.near2 = s.NearestDepthValue2;
  v.far2 = s.FarthestDepthValue2;
  v.near3 = twoView ? 0.0 : s.NearestDepthValue3;
  v.far3 = twoView ? 0.0 : s.FarthestDepthValue3;
  return rangesRejected(v, twoView) ? SettingsFault::MixedRanges : SettingsFault::None;
}

void PrintSettingsFault(const RunPlugin& plugin, SettingsFault fault) {
  switch (fault) {
    case SettingsFault::None:
      return;
    case SettingsFault::OddSize:
      std::printf("%sConfig parameter: SourceWidth or SourceHeight Odd, No even.\n\n", plugin.prefix.c_str());
      return;
    case SettingsFault::SizeOutOfRange:
      std::printf("%sConfig parameter: SourceWidth or SourceHeight Zero, or picture too large.\n\n",
                  plugin.prefix.c_str());
      return;
    case SettingsFault::MixedRanges:
      std::printf(
          "%sConfig parameter: NearestDepthValue and FarthestDepthValue  Mixed positive and "
          "negative.\n\n",
          plugin.prefix.c_str());
      return;
  }
}

int CheckSettings(const RunPlugin& plugin, const CommonSettings& settings, RunValues& values) {
  const SettingsCheck check = plugin.settingsCheck ? plugin.settingsCheck : &CheckSettingsRaising<NoEven, MixPosNeg>;
  return check(plugin, settings, values);
}

int CheckThreads(const RunPlugin& plugin, const CommonSettings& settings, RunValues& values) {
  if (settings.NumberOfThreads < 0 || settings.NumberOfThreads > kMaxThreads) {
    std::printf("%sConfig parameter: NumberOfThreads out of range (0 = every core, 1 ... %d).\n\n",
                plugin.prefix.c_str(), kMaxThreads);
    return kExitSettingsRejected;
  }
  values.threads = ResolveThreadCount(settings.NumberOfThreads);
  return kGoOn;
}

int ResolveThreadCount(int32_t numberOfThreads) {
  if (numberOfThreads > 0) return numberOfThreads;
  return std::max(1, tbb::info::default_concurrency());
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

  const int loaded = plugin.loadSettings(argc, argv);
  if (loaded == kInitModeUnknown) return finish(kExitSettingsRejected);
  if (loaded != 1) return finish(kExitSettingsNotLoaded);
  const CommonSettings settings = plugin.commonSettings();

  RunValues values;
  if (CheckMode(plugin, settings.Mode, values) == kModeUnknown) {
    return finish(kExitSettingsRejected);
  }
  if (plugin.extraCheck && plugin.extraCheck(values) != kGoOn) {
    return finish(kExitSettingsRejected);
  }
  const int checked = CheckSettings(plugin, settings, values);
  if (checked != kGoOn) return finish(checked);
  if (CheckThreads(plugin, settings, values) != kGoOn) return finish(kExitSettingsRejected);

  // Each thread that allocates gets an allocator arena of its own, which
  // reserves address space (64 MB a heap): more arenas than cores buy
  // nothing, and under an address-space limit one arena leaves the room to
  // the pictures.
  const int cores = ResolveThreadCount(0);
  const bool spaceLimited = AddressSpaceLimited();
  mallopt(M_ARENA_MAX, spaceLimited ? 1 : std::max(1, std::min(values.threads, cores)));
  if (plugin.stages.read) {
    // Frames in flight follow the cores, not a thread count above them.
    const int wanted = plugin.stages.contexts ? plugin.stages.contexts(std::min(values.threads, cores)) : 1;
    values.contexts = static_cast<int>(std::max<int64_t>(1, std::min<int64_t>(wanted, values.frameCount)));
  }

  if (!fitContextsToMemory(plugin, values)) {
    std::fputs(plugin.noProcessingLine.c_str(), stdout);
    return finish(kExitNoProcessing);
  }

  std::vector<RunFile> files = plugin.runFiles ? plugin.runFiles(values) : std::vector<RunFile>();
  const char* configFile = argc > 1 && argv[1] != nullptr ? argv[1] : plugin.defaultConfigFile;
  if (configFile != nullptr) files.push_back({kConfigFileKey, configFile, 0});
  if (!CheckRunFiles(plugin.prefix, files)) return finish(kExitFiles);
  if (!CheckInputSizes(plugin.prefix, files, values.frameCount)) return finish(kExitFiles);

  // Outputs this run creates; removed again while still empty when the run
  // ends before its frame loop.
  const std::vector<std::string> newOutputs = MissingOutputs(files);
  const int filesOpened = plugin.fileStep(values);
  if (filesOpened != kGoOn) {
    if (filesOpened == kExitFiles) PrintFileFailure(plugin.prefix, files);
    RemoveEmptyOutputs(newOutputs);
    return finish(filesOpened);
  }
  // Now that every output exists, two of them (or an output and an input)
  // reached through a link or a mount are the same file: nothing is written
  // yet, so nothing is lost.
  if (!CheckRunFiles(plugin.prefix, files)) {
    release(plugin, values);
    RemoveEmptyOutputs(newOutputs);
    return finish(kExitFiles);
  }

  // The processing object is built on this thread alone: no worker thread
  // exists before the threads the run can start are known, and a failed
  // attempt leaves its memory in one allocator arena, where the retry finds
  // it. The limit of one thread stays until the run's own limit is in place,
  // so the thread library never sees its default in between.
  auto oneThread = std::make_unique<tbb::global_control>(tbb::global_control::max_allowed_parallelism, 1);
  int built = processingInitResult(plugin, values);
  if (built != kGoOn && values.contexts > 1) {
    // Frames in flight multiply the memory of the run: one context may still fit.
    values.contexts = 1;
    malloc_trim(0);
    built = processingInitResult(plugin, values);
  }
  if (built != kGoOn) {
    std::fputs(plugin.noProcessingLine.c_str(), stdout);
    release(plugin, values);
    RemoveEmptyOutputs(newOutputs);
    return finish(kExitNoProcessing);
  }

  values.threads = startableThreads(values.threads, cores, spaceLimited);
  // Every parallel loop of the run, OpenCV's own included (it runs on oneTBB
  // here), shares this many threads. The limit outlives the run: lifting it at the end would let
  // the thread library start workers up to its default, which the system may
  // refuse, and it cannot report that. The next run in the same process
  // replaces it.
  static tbb::global_control* threadLimit = nullptr;
  delete threadLimit;
  threadLimit = new tbb::global_control(tbb::global_control::max_allowed_parallelism,
                                        static_cast<size_t>(values.threads));
  oneThread.reset();
  cv::setNumThreads(values.threads);

  int64_t markMs = nowMs();
  std::printf("\nInitialization: %.4f sec\n", secondsBetween(startMs, markMs));

  int exitCode = kExitDone;
  if (plugin.stages.read) {
    exitCode = runStagedFrames(plugin, values, markMs);
  } else {
    // The end wraps in unsigned 32-bit arithmetic like the frame numbers; an
    // end below the first frame runs no frame.
    const uint32_t endFrame = values.firstFrame + values.frameCount;
    uint32_t runIndex = 0;
    for (uint32_t frame = values.firstFrame; frame < endFrame && StopSignal() == 0; ++frame, ++runIndex) {
      std::printf("frame number = %u", frame);
      const int result = stageResult([&] { return plugin.frameStep(values, frame, runIndex); });
      if (!printFrameEnd(plugin, result, markMs, exitCode)) break;
    }
  }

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

}  // namespace view_synthesis

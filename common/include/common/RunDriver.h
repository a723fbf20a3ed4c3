#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <tbb/parallel_for.h>

#include "common/Check.h"
#include "common/CommonSettings.h"
#include "common/ParameterBase.h"
#include "common/RunFiles.h"

// The entry routine every program shares: banner, settings, mode check,
// settings check, the program's file step, processing init, frame loop with
// timing lines, release, exit code. The program hands in its texts, mode
// table, error classes and pipeline as a RunPlugin; the driver knows no
// program. All output goes to standard output through printf, in program
// order with the steps' own output.
namespace view_synthesis {

// Exit codes of the programs.
constexpr int kExitDone = 0;
constexpr int kExitSettingsNotLoaded = -10;
constexpr int kExitSettingsRejected = -21;
constexpr int kExitFiles = -60;
constexpr int kExitWriteFailed = -66;  // also: an output file failed to close
constexpr int kExitNoProcessing = 105;

// Results of a step: 1 goes on; the mode check reports an unknown mode as 100.
constexpr int kGoOn = 1;
constexpr int kModeUnknown = 100;

// Results of the per-frame step. Anything but kFrameDone ends the frame loop;
// the run then exits 0 for kFrameEndOfData and with the result itself otherwise.
constexpr int kFrameDone = 1;
constexpr int kFrameEndOfData = 0;  // an input frame or per-frame value missing
constexpr int kFrameProcessingFailed = -65;
constexpr int kFrameWriteFailed = -66;

// Largest accepted picture size. The largest buffers a program allocates are
// 4:4:4 pictures and 3-channel images of the source size (3 bytes per source
// pixel); picture byte counts are 32-bit signed, so
// 3 x SourceWidth x SourceHeight <= INT32_MAX.
constexpr int64_t kMaxFrameBytes = 2147483647;
constexpr int64_t kLargestPictureBytesPerSourcePixel = 3;

// Frames in flight beyond the first two run only while the estimate of all
// of them (ProgramInfo::bytesPerPixelPerContext, a quarter above the
// measured peak) stays within this, under 3 GB measured: a frame of a large
// picture keeps the threads busy on its own, and further frames in flight
// would then add memory without adding speed (viewsynth at 3840 x 2160: a
// third frame's gigabyte costs more to map in the first frames than it
// gains). Two stay, so that one frame is read or written while another is
// processed.
constexpr int64_t kFramesInFlightBudget = int64_t(3584) << 20;

// One row of a program's mode table. Rows with views == 2 are the program's
// two-view modes (their third camera's range is ignored).
struct ModeRow {
  std::string name;  // compared exactly and case-sensitively with `Mode`
  int code;
  int views;  // 2 or 3
};

// Run values shared by the driver and the program's steps for one run. The
// driver owns one instance and hands it to every step.
struct RunValues {
  uint32_t width = 0, height = 0;
  uint32_t halfWidth = 0, halfHeight = 0;  // width / 2, height / 2
  uint32_t firstFrame = 0;                 // StartFrame
  uint32_t frameCount = 0;                 // TotalNumberOfFrames
  // Depth ranges; in a two-view mode near3 = far3 = 0. In per-frame value mode
  // the file step overwrites them with the first value of each value file.
  double near1 = 0, far1 = 0, near2 = 0, far2 = 0, near3 = 0, far3 = 0;
  bool perFrameValues = false;  // NearestDepthValue1 == FarthestDepthValue1 == 0
  int modeCode = 0;
  int views = 0;           // 2 or 3, from the mode table
  bool filesReady = true;  // cleared by a failing file step; release is skipped while false
  // Threads of the run (NumberOfThreads, 0 resolved to every core) and the
  // processing contexts the processing init must build (frames in flight).
  int threads = 1;
  int contexts = 1;
};

// The steps a program's pipeline gives the driver, in the order they run:
// the files of the run, the file step, the processing init, the frame step in
// three stages and the release. The frame stages let several frames be in
// flight at once: each frame gets a processing context of its own (0 ...
// contexts - 1, every picture it needs). ReadStep runs in frame order, one
// frame at a time: it reads the inputs and carries every value that passes
// from one frame to the next (per-frame values, read positions). ProcessStep
// may run for several frames at once and from any thread. WriteStep runs in
// frame order, one frame at a time. Each stage returns kFrameDone to go on, or
// another frame result that ends the loop (later frames are then dropped
// unwritten). Stages print nothing themselves: they append their console text
// (progress marks, messages) to `console`, which the driver prints in frame
// order between "frame number = " and the timing, with a "." after each
// processed and each written frame. A std::exception thrown out of a step
// counts as that step's failure: the driver alone turns it into a status.
class FramePipeline {
 public:
  FramePipeline() = default;
  virtual ~FramePipeline() = default;
  FramePipeline(const FramePipeline&) = delete;
  FramePipeline& operator=(const FramePipeline&) = delete;

  // Optional check of the program's own settings, after the mode check: 1
  // goes on, any other result exits -21. It prints its own message.
  virtual int CheckOwnSettings() { return kGoOn; }
  // Memory of one frame in flight per source pixel once the own settings
  // are checked, for a program whose settings change it; else the program's
  // estimate (ProgramInfo::bytesPerPixelPerContext).
  virtual int64_t BytesPerPixelPerContext(int64_t programEstimate) const { return programEstimate; }
  // Every file the run of this mode opens (inputs and outputs), asked for
  // after the settings check. Before the file step the driver refuses a run
  // whose output names an input or another output (-60); after a failed frame
  // write it cuts the outputs back to whole frames.
  virtual std::vector<RunFile> RunFiles(const RunValues& values) const = 0;
  // Opens the files: 1 goes on; any other result is the exit code (-60, or 0
  // when a packer finds no first per-frame values). Release is not run then.
  virtual int FileStep(RunValues& values) = 0;
  // Builds values.contexts processing contexts (FrameContexts): 1 goes on;
  // anything else makes the driver print the program's noProcessingLine, run
  // release and exit 105. The step itself prints no message.
  virtual int ProcessingInit(const RunValues& values) = 0;
  // The frame step in stages: kFrameDone, kFrameEndOfData,
  // kFrameProcessingFailed or kFrameWriteFailed. runIndex counts the frames
  // read before this one (0 for the first), an index a program may read its
  // inputs by.
  virtual int ReadStep(const RunValues& values, int context, uint32_t frame, uint32_t runIndex,
                       std::string& console) = 0;
  virtual int ProcessStep(int context, std::string& console) = 0;
  virtual int WriteStep(int context, std::string& console) = 0;
  // Closes the files (called only while values.filesReady is set): true when
  // every file closed cleanly. On false the driver prints one error line with
  // the prefix and a run that would exit 0 exits kExitWriteFailed instead.
  virtual bool ReleaseStep() = 0;
};

struct RunPlugin;

// The settings check of a program: raises and catches the program's own error
// classes (CheckSettingsRaising below); 1 or kExitSettingsRejected.
using SettingsCheck = int (*)(const RunPlugin& plugin, const CommonSettings& settings, RunValues& values);

// What a program tells the driver about itself.
struct ProgramInfo {
  std::string banner;  // printed once, followed by two line ends
  std::string prefix;  // of the mode, size, range and close messages
  std::vector<ModeRow> modes;  // in the order the mode check compares
  // Null: a check raising the driver's own error classes.
  SettingsCheck settingsCheck = nullptr;
  // Memory of one frame in flight per source pixel, at most (0: no estimate;
  // the pipeline may raise it for its settings, FramePipeline::BytesPerPixelPerContext).
  // The driver runs no more frames at once than fit the memory the process
  // may use, and refuses a run where not even one fits; beyond two, no more
  // than fit kFramesInFlightBudget.
  int64_t bytesPerPixelPerContext = 0;
  // Frames in flight worth having on this many threads (at least 1); unset: one.
  std::function<int(int threads)> contexts;
  // The configuration file read when no argument names one (nullptr: none);
  // it takes part in the check that no output names an input.
  const char* defaultConfigFile = nullptr;
  // Printed as they stand (each ends in a line end): processing init failed,
  // and the frame loop ended early.
  std::string noProcessingLine = "QRJ: ERR: SUBMIX area can't initialize: .\n";
  std::string endOfDataLine = "QRJ: Data files: EOF.\n";
};

// A program as the driver runs it: what it tells about itself, its settings
// and its pipeline (MakeRunPlugin binds them).
struct RunPlugin : ProgramInfo {
  // The settings object's Init(argc, argv): 1 when loaded, else the run exits -10.
  std::function<int(int argc, char** argv)> loadSettings;
  // The common settings, read after loadSettings returned 1.
  std::function<CommonSettings()> commonSettings;
  std::shared_ptr<FramePipeline> pipeline;
};

// The one way a program's plugin is made: binds the settings object (Init,
// common settings; the mode table and prefix are handed to it for its own
// mode check), which must outlive the run, and the pipeline.
RunPlugin MakeRunPlugin(ProgramInfo program, ParameterBase& settings, std::shared_ptr<FramePipeline> pipeline);

// The processing contexts of a run, one per frame in flight, each built by
// the pipeline's processing init.
template <class Context>
class FrameContexts {
 public:
  // Makes count contexts and sets each up with setUp(Context&) -> bool: the
  // first alone, so that what the contexts share (SharedWarpGeometry) is
  // built once, then the others side by side on the threads the driver gives
  // the processing init. False, with no context kept, when one cannot be made
  // or set up; an exception from setUp leaves no context either and goes on
  // to the driver.
  template <class SetUp>
  bool Build(int count, SetUp setUp) {
    m_contexts.clear();
    for (int context = 0; context < count; ++context) {
      m_contexts.push_back(TryMake<Context>());
      if (!m_contexts.back()) {
        m_contexts.clear();
        return false;
      }
    }
    std::atomic<bool> built{true};
    try {
      built = count == 0 || setUp(*m_contexts[0]);
      if (built) {
        tbb::parallel_for(1, count, [&](int context) {
          if (!setUp(*m_contexts[size_t(context)])) built = false;
        });
      }
    } catch (...) {
      m_contexts.clear();
      throw;
    }
    if (!built) m_contexts.clear();
    return built;
  }
  Context& operator[](int context) { return *m_contexts[size_t(context)]; }
  void Clear() { m_contexts.clear(); }

 private:
  std::vector<std::unique_ptr<Context>> m_contexts;
};

// Looks `mode` up in the table: stores code and views and returns the code, or
// prints "<prefix>Config parameter: Mode: -><mode><- Unknown." plus two line
// ends and returns kModeUnknown.
int CheckMode(const RunPlugin& plugin, const std::string& mode, RunValues& values);

// Picture size (even, non-zero, within kMaxFrameBytes), frame range and depth
// range rules; fills the run values. values.views must already be set by the
// mode check. Returns 1 or kExitSettingsRejected after printing one message.
// Runs plugin.settingsCheck when set.
int CheckSettings(const RunPlugin& plugin, const CommonSettings& settings, RunValues& values);

// What the settings check finds, first fault first.
enum class SettingsFault { None, OddSize, SizeOutOfRange, MixedRanges };
// Applies the rules of CheckSettings to the run values without printing.
SettingsFault JudgeSettings(const CommonSettings& settings, RunValues& values);
// Prints the fault's message with the plugin's prefix.
void PrintSettingsFault(const RunPlugin& plugin, SettingsFault fault);

// The settings check with the program's two error classes: an odd size raises
// NoEven, broken depth ranges MixPosNeg; both are caught here and printed.
template <class NoEven, class MixPosNeg>
int CheckSettingsRaising(const RunPlugin& plugin, const CommonSettings& settings, RunValues& values) {
  try {
    const SettingsFault fault = JudgeSettings(settings, values);
    if (fault == SettingsFault::OddSize) throw NoEven();
    if (fault == SettingsFault::MixedRanges) throw MixPosNeg();
    if (fault == SettingsFault::None) return kGoOn;
    PrintSettingsFault(plugin, fault);
  } catch (const NoEven&) {
    PrintSettingsFault(plugin, SettingsFault::OddSize);
  } catch (const MixPosNeg&) {
    PrintSettingsFault(plugin, SettingsFault::MixedRanges);
  }
  return kExitSettingsRejected;
}
// Largest NumberOfThreads accepted.
constexpr int kMaxThreads = 1024;

// Threads of a run: NumberOfThreads, or every core for 0.
int ResolveThreadCount(int32_t numberOfThreads);
// NumberOfThreads must be 0 ... kMaxThreads: stores the resolved count in
// values.threads and returns 1, or prints one message and returns
// kExitSettingsRejected. Runs after the settings check.
int CheckThreads(const RunPlugin& plugin, const CommonSettings& settings, RunValues& values);

// Runs the whole program and returns its exit code.
int RunDriver(const RunPlugin& plugin, int argc, char** argv);

}  // namespace view_synthesis

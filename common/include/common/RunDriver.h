#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "common/CommonSettings.h"
#include "common/ParameterBase.h"
#include "common/RunFiles.h"

// The entry routine every program shares: banner, settings, mode check,
// settings check, the program's file step, processing init, frame loop with
// timing lines, release, exit code. The program hands in its texts, mode table,
// error classes and steps as a RunPlugin; the driver knows no program. All output goes to
// standard output through printf, in program order with the steps' own output.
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

// The frame step in three stages, so that several frames are in flight at once
// (RunPlugin::stages). Each frame gets a processing context of its own (0 ...
// contexts - 1, every picture it needs). read runs in frame order, one frame
// at a time: it reads the inputs and carries every value that passes from one
// frame to the next (per-frame values, read positions). process may run for
// several frames at once and from any thread. write runs in frame order, one
// frame at a time. Each stage returns kFrameDone to go on, or another frame
// result that ends the loop as the frame step's result would; later frames
// are then dropped unwritten. Stages print nothing themselves: they append
// their console text (progress marks, messages) to `console`, which the
// driver prints in frame order between "frame number = " and the timing.
struct FrameStages {
  // Contexts worth building for a run on this many threads (at least 1).
  std::function<int(int threads)> contexts;
  std::function<int(RunValues&, int context, uint32_t frame, uint32_t runIndex, std::string& console)> read;
  std::function<int(RunValues&, int context, std::string& console)> process;
  std::function<int(RunValues&, int context, std::string& console)> write;
};

struct RunPlugin;

// The settings check of a program: raises and catches the program's own error
// classes (CheckSettingsRaising below); 1 or kExitSettingsRejected.
using SettingsCheck = int (*)(const RunPlugin& plugin, const CommonSettings& settings, RunValues& values);

// What a program plugs into the driver. Every callable must be set except
// extraCheck, and except frameStep when stages are given. Steps print their
// own progress and messages (with printf); stages hand theirs to the driver.
struct RunPlugin {
  std::string banner;  // printed once, followed by two line ends
  std::string prefix;  // of the mode, size, range and close messages
  // Printed as they stand (each ends in a line end): processing init failed,
  // and the frame loop ended early.
  std::string noProcessingLine;
  std::string endOfDataLine;
  // The configuration file read when no argument names one (nullptr: none);
  // it takes part in the check that no output names an input.
  const char* defaultConfigFile = nullptr;
  // Memory of one frame in flight per source pixel, at most (0: no estimate).
  // The driver runs no more frames at once than fit the memory the process
  // may use, and refuses a run where not even one fits.
  int64_t bytesPerPixelPerContext = 0;
  // Null: a check raising the driver's own error classes.
  SettingsCheck settingsCheck = nullptr;
  std::vector<ModeRow> modes;  // in the order the mode check compares

  // The settings object's Init(argc, argv): 1 when loaded, else the run exits -10.
  std::function<int(int argc, char** argv)> loadSettings;
  // The common settings, read after loadSettings returned 1.
  std::function<CommonSettings()> commonSettings;
  // Optional check after the mode check (a program's own setting): 1 goes on,
  // any other result exits -21. It prints its own message.
  std::function<int(RunValues&)> extraCheck;
  // Every file the run opens in its mode (inputs and outputs), asked for
  // after the settings check. Before the file step the driver refuses a run
  // whose output names an input or another output (-60); after a failed frame
  // write it cuts the outputs back to whole frames.
  std::function<std::vector<RunFile>(const RunValues&)> runFiles;

  // Opens the files: 1 goes on; any other result is the exit code (-60, or 0
  // when a packer finds no first per-frame values). Release is not run then.
  std::function<int(RunValues&)> fileStep;
  // Builds the processing object: 1 goes on; anything else makes the driver
  // print noProcessingLine, run release and exit 105. The step itself prints
  // no message. A std::exception thrown out of it counts as a failure.
  std::function<int(RunValues&)> processingInit;
  // Processes and writes one frame: kFrameDone, kFrameEndOfData,
  // kFrameProcessingFailed or kFrameWriteFailed. runIndex counts the frames
  // completed before this one (0 for the first), an index a program may read
  // its inputs by. A std::exception thrown out of it counts as
  // kFrameProcessingFailed.
  std::function<int(RunValues&, uint32_t frame, uint32_t runIndex)> frameStep;
  // Alternatively the frame step in stages; when `stages.read` is set the
  // driver runs the frames through them and frameStep is not used.
  FrameStages stages;
  // Closes the files (called only while filesReady is set): true when every
  // file closed cleanly. On false the driver prints one error line with the
  // prefix and a run that would exit 0 exits kExitWriteFailed instead.
  std::function<bool(RunValues&)> releaseStep;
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

// Binds the settings object (Init, common settings) and the pipeline's
// FileStep, ProcessingInit and ReleaseStep, each taking RunValues&, into the
// plugin; the program adds its frame step (and extra check) itself. Both
// objects must outlive the run.
template <class Pipeline>
void BindSteps(RunPlugin& plugin, ParameterBase& settings, Pipeline& pipeline) {
  // The mode table and prefix are set before the steps are bound.
  std::vector<std::string> modeNames;
  for (const ModeRow& row : plugin.modes) modeNames.push_back(row.name);
  settings.SetRunTable(plugin.prefix, modeNames);
  plugin.loadSettings = [&settings](int argc, char** argv) { return settings.Init(argc, argv); };
  plugin.commonSettings = [&settings] { return settings.GetCommonSettings(); };
  plugin.fileStep = [&pipeline](RunValues& values) { return pipeline.FileStep(values); };
  plugin.processingInit = [&pipeline](RunValues& values) { return pipeline.ProcessingInit(values); };
  plugin.releaseStep = [&pipeline](RunValues& values) { return pipeline.ReleaseStep(values); };
}

}  // namespace view_synthesis

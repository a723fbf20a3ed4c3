#include "common/RunDriver.h"

#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <exception>
#include <opencv2/core.hpp>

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

int frameResult(const RunPlugin& plugin, RunValues& values, uint32_t frame, uint32_t runIndex) {
  try {
    return plugin.frameStep(values, frame, runIndex);
  } catch (const std::exception&) {
    return kFrameProcessingFailed;
  }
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

int RunDriver(const RunPlugin& plugin, int argc, char** argv) {
  // An output on a pipe whose reader has gone makes the write fail (EPIPE),
  // which ends the run as a write failure instead of killing the process.
  std::signal(SIGPIPE, SIG_IGN);
  cv::setUseOptimized(true);
  const int64_t startMs = nowMs();
  std::printf("%s\n\n", plugin.banner.c_str());

  if (plugin.loadSettings(argc, argv) != 1) return finish(kExitSettingsNotLoaded);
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

  std::vector<RunFile> files = plugin.runFiles ? plugin.runFiles(values) : std::vector<RunFile>();
  if (argc > 1 && argv[1] != nullptr) files.push_back({"the configuration file", argv[1], 0});
  if (!CheckRunFiles(plugin.prefix, files)) return finish(kExitFiles);

  const int filesOpened = plugin.fileStep(values);
  if (filesOpened != kGoOn) return finish(filesOpened);

  if (processingInitResult(plugin, values) != kGoOn) {
    std::fputs(plugin.noProcessingLine.c_str(), stdout);
    release(plugin, values);
    return finish(kExitNoProcessing);
  }

  int64_t markMs = nowMs();
  std::printf("\nInitialization: %.4f sec\n", secondsBetween(startMs, markMs));

  int exitCode = kExitDone;
  // The end wraps in unsigned 32-bit arithmetic like the frame numbers; an end
  // below the first frame runs no frame.
  const uint32_t endFrame = values.firstFrame + values.frameCount;
  uint32_t runIndex = 0;
  for (uint32_t frame = values.firstFrame; frame < endFrame; ++frame, ++runIndex) {
    std::printf("frame number = %u", frame);
    const int result = frameResult(plugin, values, frame, runIndex);
    if (result != kFrameDone) {
      std::printf("\n%s", plugin.endOfDataLine.c_str());
      exitCode = result == kFrameEndOfData ? kExitDone : result;
      break;
    }
    const int64_t nowMark = nowMs();
    std::printf("->End (%.4f sec)\n", secondsBetween(markMs, nowMark));
    markMs = nowMark;
  }

  std::printf("Total: %.4f sec\n", secondsBetween(startMs, nowMs()));
  if (!release(plugin, values) && exitCode == kExitDone) exitCode = kExitWriteFailed;
  if (exitCode == kExitWriteFailed) CutOutputsToWholeFrames(files);
  return finish(exitCode);
}

}  // namespace view_synthesis

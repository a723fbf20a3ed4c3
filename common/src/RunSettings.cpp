/*
 * Validates a run's configuration and fills RunValues from it. CheckMode has to run before the
 * size and range checks, because JudgeSettings reads the view count it stores to decide how many
 * cameras have depth ranges. JudgeSettings returns a verdict and prints nothing;
 * PrintSettingsFault turns that verdict into console text. CheckSettings passes the work to the
 * plugin's own check or to a default one. A refusal can leave the values partly filled.
 */
#include "common/RunDriver.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>

#include <tbb/info.h>

// The settings checks of the run driver: mode, picture size, frame and depth
// ranges, threads.
namespace view_synthesis {

namespace {

bool rangesRejected(const RunValues& v, bool twoView) {
  // A non-finite range ("nan" and "inf" parse as numbers) would give every
  // warper non-finite depths.
  if (!std::isfinite(v.near1)) return true;
  // Ordered camera by camera, so the first three entries are those a two-view run uses, and the
  // smaller count leaves out the third camera's pair.
  const double others[] = {v.far1, v.near2, v.far2, v.near3, v.far3};
  const int otherCount = twoView ? 3 : 5;
  for (int i = 0; i < otherCount; ++i) {
    if (!std::isfinite(others[i])) return true;
    // Zero passes both sign tests: with near1 = -10, a far1 of 0 is accepted and a far1 of 5 is
    // refused.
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

}  // namespace

// Stores the matching row's code and view count together. The name must match exactly; on an
// unknown name the values stay as they were.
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
  // Halving an odd size would lose a column or row: 1081 / 2 gives 540.
  if (v.width % 2 != 0 || v.height % 2 != 0) return SettingsFault::OddSize;

  // The pictures' byte counts are 32-bit; an empty or oversized source would
  // give pipelines pictures they cannot allocate.
  const int64_t pixels = static_cast<int64_t>(v.width) * static_cast<int64_t>(v.height);
  // The limit is divided instead of the pixel count being multiplied, so the test itself cannot
  // overflow.
  if (pixels == 0 || pixels > kMaxFrameBytes / kLargestPictureBytesPerSourcePixel) {
    return SettingsFault::SizeOutOfRange;
  }

  v.firstFrame = s.StartFrame;
  v.frameCount = s.TotalNumberOfFrames;

  // Both values of camera 1 at zero select per-frame depth values. This has to come before
  // rangesRejected, which would refuse the pair as near == far; near1 to far3 are not written on
  // this path.
  if (s.NearestDepthValue1 == 0 && s.FarthestDepthValue1 == 0) {
    v.perFrameValues = true;
    return SettingsFault::None;
  }

  const bool twoView = v.views == 2;
  v.near1 = s.NearestDepthValue1;
  v.far1 = s.FarthestDepthValue1;
  v.near2 = s.NearestDepthValue2;
  v.far2 = s.FarthestDepthValue2;
  // In a two-view run the third camera's settings are ignored; its equal zeros are not refused,
  // since rangesRejected then looks at two cameras.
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

// A positive request is taken as it is; otherwise TBB's default concurrency decides, with a floor
// of one thread.
int ResolveThreadCount(int32_t numberOfThreads) {
  if (numberOfThreads > 0) return numberOfThreads;
  return std::max(1, tbb::info::default_concurrency());
}

}  // namespace view_synthesis

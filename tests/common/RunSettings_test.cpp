/*
 * Exercises the run driver's checks of the mode name, depth ranges, picture size and thread count
 * against settings held by a FakeProgram. A test alters those settings, calls one check, and
 * compares the returned code with what was stored in RunValues. For the settings and thread
 * checks, 1 means accepted and -21 refused. The view count is an input to CheckSettings, so the
 * tests set it by hand where a run would have it from CheckMode. Stdout is captured around calls
 * that may print a refusal.
 */
#include "common/RunDriver.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>

#include "FakeProgram.h"

using namespace view_synthesis;
using fake::FakeProgram;
using fake::kProgramChecks;

namespace {

TEST(CheckMode, ComparesExactlyInTableOrderAndStoresCodeAndViews) {
  FakeProgram f;
  const RunPlugin p = f.plugin();
  struct Case {
    const char* mode;
    int code, views;
  };
  // The name with a trailing space shows that nothing is trimmed; unknown names must leave the
  // view count at 0.
  const Case cases[] = {
      {"QUARTER", 3, 2},     {"QUARTER_L", 13, 2},          {"QUARTER_ODD_L", 8, 3},
      {"FULL_ODD_L", 10, 3}, {"QUARTER ", kModeUnknown, 0}, {"", kModeUnknown, 0}};
  for (const Case& c : cases) {
    RunValues v;
    testing::internal::CaptureStdout();
    EXPECT_EQ(CheckMode(p, c.mode, v), c.code) << c.mode;
    // The text is dropped here, but the call is still needed: googletest allows one stdout capture
    // at a time, so the next pass could not start its own.
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(v.views, c.views) << c.mode;
  }
}

struct RangeCase {
  // Becomes the suffix of the test's name, so it must be unique in the table and free of spaces.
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
  // Every row runs through each check in the list, so all of them must give the same verdict and
  // text.
  for (SettingsCheck check : kProgramChecks) {
    RunPlugin p = f.plugin();
    p.settingsCheck = check;
    RunValues v;
    v.views = c.views;
    testing::internal::CaptureStdout();
    const int result = CheckSettings(p, f.settings, v);
    const std::string out = testing::internal::GetCapturedStdout();
    if (c.accepted) {
      EXPECT_EQ(result, 1);
      EXPECT_EQ(out, "");
    } else {
      EXPECT_EQ(result, -21);
      // Equal, non-finite and mixed-sign ranges all share this one message, double space included.
      EXPECT_EQ(out,
                "QRJ: ERR: Config parameter: NearestDepthValue and FarthestDepthValue  Mixed "
                "positive and negative.\n\n");
    }
  }
}

const double kNan = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

// Camera one picks the rules. Its 0/0 turns on per-frame values, so -5/5 on camera two passes;
// 0/255 only lifts the sign rules, so positive and negative cameras may mix. A 0/0 on another
// camera in use is refused. With two views camera three is not looked at, not even for NaN.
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
  // Mixed signs on camera three: ignored with two views, whose near3 and far3 stay 0.
  f.settings.NearestDepthValue3 = -1;
  f.settings.FarthestDepthValue3 = 300;

  RunValues twoView;
  twoView.views = 2;
  EXPECT_EQ(CheckSettings(p, f.settings, twoView), 1);
  EXPECT_EQ(twoView.near3, 0.0);
  EXPECT_EQ(twoView.far3, 0.0);
  EXPECT_EQ(twoView.far2, 200.0);
  EXPECT_FALSE(twoView.perFrameValues);

  // Camera three still holds -1/300, which passes with three views only because these zeros select
  // per-frame values.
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
  // At width 2 the limit falls between 6 x 357913940 = 2147483640 and 6 x 357913942 = 2147483652,
  // either side of 2147483647. 65536 x 65536 is 2^32, which would wrap to 0 in 32-bit arithmetic
  // and look small.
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

TEST(CheckThreads, NumberOfThreadsIsZeroForEveryCoreOrOneToTheLimit) {
  FakeProgram f;
  const RunPlugin p = f.plugin();
  struct Case {
    int32_t threads;
    int result;
  };
  const Case cases[] = {{0, 1}, {1, 1}, {kMaxThreads, 1}, {-1, -21}, {kMaxThreads + 1, -21}};
  for (const Case& c : cases) {
    f.settings.NumberOfThreads = c.threads;
    RunValues v;
    v.views = 3;
    testing::internal::CaptureStdout();
    EXPECT_EQ(CheckThreads(p, f.settings, v), c.result) << c.threads;
    const std::string out = testing::internal::GetCapturedStdout();
    if (c.result == 1) {
      // A setting of 0 is stored as the resolved count, not as 0.
      EXPECT_EQ(v.threads, c.threads == 0 ? ResolveThreadCount(0) : c.threads);
    } else {
      EXPECT_EQ(out, "QRJ: ERR: Config parameter: NumberOfThreads out of range (0 = every core, 1 ... 1024).\n\n");
    }
  }
  // The loop compares against ResolveThreadCount itself and would accept a result of 0; this sets
  // the floor.
  EXPECT_GE(ResolveThreadCount(0), 1);
}

}  // namespace

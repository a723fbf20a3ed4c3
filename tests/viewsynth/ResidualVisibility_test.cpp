// The enhanced synthesis's residual visibility: hole pixels that a nearer
// surface of the target hides from the side camera lose their residual, and
// pixels the centre view supplies are flagged where their residual lies
// beside a nearer surface's.
#include "viewsynth/enhanced/ResidualVisibility.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <vector>

#include "CameraFixtures.h"
#include "common/CameraPairWarper.h"
#include "viewsynth/enhanced/DepthMeshWarp.h"
#include "viewsynth/enhanced/Plane.h"

namespace view_synthesis::viewsynth::enhanced {
namespace {

constexpr int kWidth = 64;
constexpr int kHeight = 2;

// Target -> side homographies of rectified cameras `baseline` apart (f = 128
// px, depths 1000 ... 4000: level 255 moves 0.128 px and level 0 0.032 px per
// unit of baseline), scaled to h8 = 1 as the synthesis uses them.
struct Geometry {
  std::vector<double> storage = std::vector<double>(size_t(kLevelCount) * 9);
  std::array<const double*, kLevelCount> rows{};
};

Geometry TargetToSide(double baseline) {
  const CameraRecord side = testsupport::PinholeCamera(128.0, (kWidth - 1) / 2.0, (kHeight - 1) / 2.0, 0);
  const CameraRecord target = testsupport::PinholeCamera(128.0, (kWidth - 1) / 2.0, (kHeight - 1) / 2.0, baseline);
  CameraPairWarper warper;
  EXPECT_TRUE(warper.InitWarper(kWidth, kHeight, false, 1000, 4000, side, target));
  Geometry g;
  for (int level = 0; level < kLevelCount; ++level) {
    double* out = g.storage.data() + size_t(level) * 9;
    NormalizeHomography(warper.GetBackwardHomography(level), kWidth, kHeight, out);
    g.rows[size_t(level)] = out;
  }
  return g;
}

// A far background with a near strip at columns 20 ... 29; the background
// pixels are holes whose residual was fetched (valid), the strip is covered.
struct Scene {
  Plane16 depth{kWidth, kHeight};
  Plane8 state{kWidth, kHeight}, valid{kWidth, kHeight};
  Scene() {
    for (int y = 0; y < kHeight; ++y)
      for (int x = 0; x < kWidth; ++x) {
        const bool strip = x >= 20 && x < 30;
        depth.Row(y)[x] = uint16_t((strip ? 255 : 0) * kDepthOne);
        state.Row(y)[x] = strip ? kCovered : kFilled;
        valid.Row(y)[x] = 1;
      }
  }
  void Mark(const Geometry& g) {
    ResidualVisibilityJob job;
    job.depth = depth.Rows();
    job.state = state.Rows();
    job.backward = g.rows.data();
    job.width = kWidth;
    job.height = kHeight;
    job.valid = valid.Rows();
    MarkResidualOccluded(job);
  }
};

TEST(ResidualVisibility, TheBackgroundANearStripCoversInTheSideCameraLosesItsResidual) {
  // The side camera 100 units right of the target: the strip moves 9.6 px
  // further left than the background and covers the background left of it
  // (the strip lands at side columns 7.2 ... 16.2, background column x at
  // x - 3.2). Pixels of row 1 the centre view sees keep their residual, which
  // is flagged as mixed with the strip where it lies within 1.5 columns of
  // the strip's (columns 9 ... 19; 8 lands 2.4 columns away).
  Scene s;
  const std::vector<int> covered = {8, 9, 15, 19, 31};
  for (int x : covered) s.state.Row(1)[x] = kCovered;
  s.Mark(TargetToSide(-100));
  for (int y = 0; y < kHeight; ++y) {
    for (int x = 0; x < kWidth; ++x) {
      const bool seen = y == 1 && std::find(covered.begin(), covered.end(), x) != covered.end();
      const int expected = seen ? (x >= 9 && x <= 19 ? kResidualNearEdge : 1) : (x >= 10 && x < 20 ? 0 : 1);
      EXPECT_EQ(s.valid.Row(y)[x], expected) << y << "," << x;
    }
  }
}

TEST(ResidualVisibility, TheOtherSideAndASideCameraAtTheTargetHideNothing) {
  // The side camera left of the target: the strip moves right, over the
  // background right of it (columns 30 ... 39); at the target nothing moves.
  Scene left;
  left.Mark(TargetToSide(100));
  for (int x = 0; x < kWidth; ++x) EXPECT_EQ(left.valid.Row(0)[x], x >= 30 && x < 40 ? 0 : 1) << x;
  Scene same;
  same.Mark(TargetToSide(0));
  for (int x = 0; x < kWidth; ++x) EXPECT_EQ(same.valid.Row(0)[x], 1) << x;
}

}  // namespace
}  // namespace view_synthesis::viewsynth::enhanced

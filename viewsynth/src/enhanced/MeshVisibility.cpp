// The visibility test of the enhanced synthesis (DepthMeshWarp.h): which
// target pixels the texture's camera sees.
#include <vector>

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include "MeshLandings.h"

namespace view_synthesis::viewsynth::enhanced {

namespace {

// A row of depths (level * 256) rounded to levels: the visibility test warps
// whole levels (half a level moves no sample by more than a few hundredths of
// a pixel).
void roundedLevels(const uint16_t* depth, int width, uint8_t* levels) {
  for (int x = 0; x < width; ++x) {
    const int level = (depth[x] + kDepthOne / 2) >> kDepthFractionBits;
    levels[x] = uint8_t(level > 255 ? 255 : level);
  }
}

// The visibility test of row y from its landings in the source camera.
void markRow(const Plane16& depth, const Landing* landings, double toleranceDepth, int y, Plane8& state,
             const Plane16& sourceDepth, const Plane8& sourceState) {
  const int width = depth.Width(), height = depth.Height();
  const double widthD = width;
  const uint16_t* d = depth.Row(y);
  uint8_t* s = state.Row(y);
  for (int x = 0; x < width; ++x) {
    if (s[x] != kCovered && s[x] != kFilled) continue;
    const Landing a = landings[x];
    // The rounded column as RoundPosition gives it (truncation toward zero).
    const double rounded = a.u + 0.5;
    if (a.row < 0 || a.row >= height || !(rounded > -1.0 && rounded < widthD)) continue;
    const int column = int(rounded);
    const bool hidden =
        sourceState.Row(a.row)[column] == kCovered && sourceDepth.Row(a.row)[column] > d[x] + toleranceDepth;
    if (s[x] == kCovered && hidden) s[x] = kHidden;
    if (s[x] == kFilled && !hidden) s[x] = kCovered;
  }
}

// markRow where KeepsRows holds, through the mark row kernel (which lands
// the depths rounded to levels again, through row's tables of row y; its
// trunc(u + 0.5) lies in [0, W) exactly when markRow's rounded position
// does), with the tolerance as whole depth steps (an integer difference
// exceeds it exactly when it exceeds its floor).
void markRowAffine(const Plane16& depth, AffineRow& row, double toleranceDepth, int y, Plane8& state,
                   const Plane16& sourceDepth, const Plane8& sourceState) {
  row.SetRow(y);
  dsp::MeshMarkRow mark{};
  mark.depth = depth.Row(y);
  mark.h0 = row.h0.data();
  mark.h1y = row.h1y.data();
  mark.h2 = row.h2.data();
  mark.seenDepth = sourceDepth.Row(y);
  mark.seenState = sourceState.Row(y);
  mark.width = depth.Width();
  mark.tolerance = toleranceDepth < 1e9 ? int(toleranceDepth) : 1000000000;
  mark.state = state.Row(y);
  dsp::Kernels().mesh.markRow(mark);
}

// The tolerance in depth steps (level * 256).
double toleranceInDepth(double tolerance, double perLevel) {
  return perLevel > 0.0 ? tolerance / perLevel * kDepthOne : 0.0;
}

// The warp job of the whole picture's depths rounded to levels (into levels).
MeshWarpJob levelJob(const Plane16& depth, const double* const* toSource, double perLevel, Plane8& levels) {
  for (int y = 0; y < depth.Height(); ++y) roundedLevels(depth.Row(y), depth.Width(), levels.Row(y));
  MeshWarpJob job;
  job.levels = levels.Rows();
  job.forward = toSource;
  job.width = depth.Width();
  job.height = depth.Height();
  job.perLevel = perLevel;
  return job;
}

// The test of every row from its landings, one row after another.
void markRowsPlain(const MeshWarpJob& job, const Plane16& depth, double toleranceDepth, Plane8& state,
                   const Plane16& sourceDepth, const Plane8& sourceState) {
  std::vector<Landing> landings(static_cast<size_t>(job.width));
  for (int y = 0; y < job.height; ++y) {
    LandRowPlain(job, y, landings.data());
    markRow(depth, landings.data(), toleranceDepth, y, state, sourceDepth, sourceState);
  }
}

}  // namespace

void TestVisibilityPlain(const Plane16& depth, const double* const* toSource, double perLevel, double tolerance,
                         Plane8& state, const Plane16& sourceDepth, const Plane8& sourceState) {
  Plane8 levels(depth.Width(), depth.Height());
  const MeshWarpJob job = levelJob(depth, toSource, perLevel, levels);
  markRowsPlain(job, depth, toleranceInDepth(tolerance, perLevel), state, sourceDepth, sourceState);
}

void TestVisibility(const Plane16& depth, const double* const* toSource, double perLevel, double tolerance,
                    Plane8& state, const Plane16& sourceDepth, const Plane8& sourceState) {
  const int width = depth.Width(), height = depth.Height();
  if (!KeepsRows(toSource, width, height)) {
    TestVisibilityPlain(depth, toSource, perLevel, tolerance, state, sourceDepth, sourceState);
    return;
  }
  const double toleranceDepth = toleranceInDepth(tolerance, perLevel);
  tbb::parallel_for(tbb::blocked_range<int>(0, height, kMeshRowsPerTask), [&](const tbb::blocked_range<int>& rows) {
    AffineRow row(width, toSource);
    for (int y = rows.begin(); y < rows.end(); ++y)
      markRowAffine(depth, row, toleranceDepth, y, state, sourceDepth, sourceState);
  });
}

void MarkVisibilityPlain(const Plane16& depth, const double* const* toSource, double perLevel, double tolerance,
                         Plane8& state, Plane16& sourceDepth, Plane8& sourceState) {
  Plane8 levels(depth.Width(), depth.Height());
  const MeshWarpJob job = levelJob(depth, toSource, perLevel, levels);
  WarpDepthMeshPlain(job, sourceDepth, sourceState);
  markRowsPlain(job, depth, toleranceInDepth(tolerance, perLevel), state, sourceDepth, sourceState);
}

void MarkVisibility(const Plane16& depth, const double* const* toSource, double perLevel, double tolerance,
                    Plane8& state, Plane16& sourceDepth, Plane8& sourceState) {
  const int width = depth.Width(), height = depth.Height();
  if (!KeepsRows(toSource, width, height)) {
    // Rows may land on other rows: the whole warp first.
    MarkVisibilityPlain(depth, toSource, perLevel, tolerance, state, sourceDepth, sourceState);
    return;
  }
  const double toleranceDepth = toleranceInDepth(tolerance, perLevel);
  // Row y of the source camera takes only row y's samples: warp and test row by
  // row, each task with its row of levels (the job's row table points at it).
  MeshWarpJob whole;
  whole.width = width;
  whole.height = height;
  ClearWarp(whole, sourceDepth, sourceState);
  tbb::parallel_for(tbb::blocked_range<int>(0, height, kMeshRowsPerTask), [&](const tbb::blocked_range<int>& rows) {
    AffineRow row(width, toSource);
    std::vector<uint8_t> levels(static_cast<size_t>(width));
    std::vector<const uint8_t*> table(static_cast<size_t>(height), levels.data());
    MeshWarpJob job;
    job.levels = table.data();
    job.forward = toSource;
    job.width = width;
    job.height = height;
    job.perLevel = perLevel;
    for (int y = rows.begin(); y < rows.end(); ++y) {
      roundedLevels(depth.Row(y), width, levels.data());
      LandRowAffine(job, y, row);
      DrawRowAffine(job, y, row, sourceDepth, sourceState);
      markRowAffine(depth, row, toleranceDepth, y, state, sourceDepth, sourceState);
    }
  });
}

}  // namespace view_synthesis::viewsynth::enhanced

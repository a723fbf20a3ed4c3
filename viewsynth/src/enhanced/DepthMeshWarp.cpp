#include "viewsynth/enhanced/DepthMeshWarp.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <vector>

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include "common/CameraPairWarper.h"
#include "common/dsp/Dsp.h"

namespace view_synthesis::viewsynth::enhanced {

namespace {

constexpr uint16_t kNearest = 255 * kDepthOne;
constexpr int kRowsPerTask = 16;

// Where one source sample lands: column position u (unrounded) and row
// (rounded); row < 0 when the mapping failed.
struct Landing {
  double u;
  int row;
};

inline int depthAt(const MeshWarpJob& job, int x, int y) {
  return job.fine ? int(job.fine[y][x]) : int(job.levels[y][x]) << kDepthFractionBits;
}

// The landings of source row y, pixel by pixel.
void landRowPlain(const MeshWarpJob& job, int y, Landing* landings) {
  for (int x = 0; x < job.width; ++x) {
    double u = 0.0, v = 0.0;
    MapAtDepth(job.forward, depthAt(job, x, y), x, y, u, v);
    int row = -1;
    landings[x] = std::isfinite(u) && CameraPairWarper::RoundPosition(v, row) ? Landing{u, row} : Landing{0.0, -1};
  }
}

// The same landings' columns where KeepsRows holds (the row is y): u is
// MapPoint's numerator (h0 x + h1 y) + h2 (its denominator is exactly 1),
// with h1 y from a table of the row.
void landRowAffine(const MeshWarpJob& job, int y, double* us, std::array<double, kLevelCount>& perRow) {
  const double yd = y;
  const double* const* forward = job.forward;
  for (int level = 0; level < kLevelCount; ++level) perRow[size_t(level)] = forward[level][1] * yd;
  const double* table = perRow.data();
  const auto mapped = [forward, table](int level, double xd) {
    const double* h = forward[level];
    return (h[0] * xd + table[level]) + h[2];
  };
  const int width = job.width;
  if (!job.fine) {
    const uint8_t* levels = job.levels[y];
    for (int x = 0; x < width; ++x) us[x] = mapped(levels[x], double(x));
    return;
  }
  const uint16_t* fine = job.fine[y];
  for (int x = 0; x < width; ++x) {
    const double xd = x;
    const int level = fine[x] >> kDepthFractionBits;
    const int fraction = fine[x] & (kDepthOne - 1);
    double u = mapped(level, xd);
    if (fraction != 0) u += (double(fraction) / kDepthOne) * (mapped(level + 1, xd) - u);
    us[x] = u;
  }
}

using dsp::MeshCeil;
using dsp::MeshFloor;
using dsp::MeshSegmentDepth;
using dsp::MeshWrite;

// Draws the segments of source row y from its landings and every sample at
// its rounded position (which covers the half pixel beyond the last sample
// of a surface). Writes only the target rows they land on; `depths` holds W
// entries of scratch.
void drawRow(const MeshWarpJob& job, int y, const Landing* landings, int* depths, Plane16& depth, Plane8& state) {
  const int width = job.width, height = job.height;
  const double widthD = width;
  // |db - da| > maxStep / perLevel levels (whole numbers: the floor decides).
  const double maxDepthStep = job.perLevel > 0.0 ? job.maxStep / job.perLevel * kDepthOne : 0.0;
  const int maxStep = maxDepthStep < 1e9 ? int(maxDepthStep) : 1000000000;
  const double maxSpan = 1.0 + job.maxStep;
  if (job.fine) {
    const uint16_t* fine = job.fine[y];
    for (int x = 0; x < width; ++x) depths[x] = fine[x];
  } else {
    const uint8_t* levels = job.levels[y];
    for (int x = 0; x < width; ++x) depths[x] = levels[x] << kDepthFractionBits;
  }
  for (int x = 0; x < width; ++x) {
    const Landing a = landings[x];
    if (a.row < 0 || a.row >= height) continue;
    uint16_t* depthRow = depth.Row(a.row);
    uint8_t* stateRow = state.Row(a.row);
    const int da = depths[x];
    // The sample at its rounded position.
    const double rounded = a.u + 0.5;
    if (rounded >= 0.0 && rounded < widthD) MeshWrite(depthRow, stateRow, int(rounded), uint16_t(da));
    // The segment to the next sample.
    if (x + 1 >= width) continue;
    const Landing b = landings[x + 1];
    const int db = depths[x + 1];
    if (b.row != a.row || (db > da ? db - da : da - db) > maxStep) continue;
    const double lo = a.u < b.u ? a.u : b.u, hi = a.u < b.u ? b.u : a.u;
    // A segment (NaN fails) of at most maxSpan, reaching into the picture.
    if (!(hi - lo <= maxSpan) || hi < 0.0 || lo > widthD - 1.0) continue;
    const int first = std::max(0, MeshCeil(lo));
    const int last = std::min(width - 1, MeshFloor(hi));
    if (hi == lo) {
      if (first <= last) MeshWrite(depthRow, stateRow, first, uint16_t(std::max(da, db)));
      continue;
    }
    const double inverse = 1.0 / (b.u - a.u);
    for (int c = first; c <= last; ++c) MeshWrite(depthRow, stateRow, c, MeshSegmentDepth(a.u, da, db, inverse, c));
  }
}

// Per-row scratch of the affine rows.
struct AffineRow {
  std::vector<double> us;    // the landings' columns (their row is the row's own)
  std::vector<int> depths;   // level * 256 of each sample
  std::vector<int> floors;   // floor(u), ceil(u) and trunc(u + 0.5) of each landing,
  std::vector<int> ceils;    // u clamped to +-2^30 first (such a sample lands outside
  std::vector<int> rounds;   // the picture either way)
  std::array<double, kLevelCount> perRow;
  explicit AffineRow(int width)
      : us(size_t(width)), depths(size_t(width)), floors(size_t(width)), ceils(size_t(width)),
        rounds(size_t(width)) {}
  void TakeColumns(int width) {
    dsp::Kernels().mesh.landingColumns(us.data(), width, floors.data(), ceils.data(), rounds.data());
  }
};

// drawRow where KeepsRows holds: every landing is on row y and finite, so
// the row tests fall away, and the segments are drawn by the mesh row kernel.
void drawRowAffine(const MeshWarpJob& job, int y, AffineRow& row, Plane16& depth, Plane8& state) {
  const int width = job.width;
  if (width <= 0) return;
  int* depths = row.depths.data();
  if (job.fine) {
    const uint16_t* fine = job.fine[y];
    for (int x = 0; x < width; ++x) depths[x] = fine[x];
  } else {
    const uint8_t* levels = job.levels[y];
    for (int x = 0; x < width; ++x) depths[x] = levels[x] << kDepthFractionBits;
  }
  row.TakeColumns(width);
  const double maxDepthStep = job.perLevel > 0.0 ? job.maxStep / job.perLevel * kDepthOne : 0.0;
  dsp::MeshRow mesh{};
  mesh.u = row.us.data();
  mesh.depths = depths;
  mesh.floors = row.floors.data();
  mesh.ceils = row.ceils.data();
  mesh.rounds = row.rounds.data();
  mesh.width = width;
  mesh.maxStep = maxDepthStep < 1e9 ? int(maxDepthStep) : 1000000000;
  mesh.maxSpan = 1.0 + job.maxStep;
  mesh.depth = depth.Row(y);
  mesh.state = state.Row(y);
  dsp::Kernels().mesh.drawRow(mesh);
}

void clear(const MeshWarpJob& job, Plane16& depth, Plane8& state) {
  depth.Resize(job.width, job.height);
  state.Resize(job.width, job.height);
  depth.Fill(0);
  state.Fill(kHole);
}

}  // namespace

void MapAtDepth(const double* const* homographies, int depth, int x, int y, double& u, double& v) {
  const int level = depth >> kDepthFractionBits;
  const int fraction = depth & (kDepthOne - 1);
  CameraPairWarper::MapPoint(homographies[level], x, y, u, v);
  if (fraction == 0) return;
  double u1 = 0.0, v1 = 0.0;
  CameraPairWarper::MapPoint(homographies[level + 1], x, y, u1, v1);
  const double f = double(fraction) / kDepthOne;
  u += f * (u1 - u);
  v += f * (v1 - v);
}

void NormalizeHomography(const double* h, int width, int height, double* normalized) {
  const bool scalable = std::isfinite(h[8]) && h[8] != 0.0;
  for (int k = 0; k < 8; ++k) normalized[k] = scalable ? h[k] / h[8] : h[k];
  normalized[8] = scalable ? 1.0 : h[8];
  // Perspective terms that move no position by more than 1e-12 of a pixel are the fit's noise.
  const double reach = std::fabs(normalized[6]) * width + std::fabs(normalized[7]) * height;
  if (scalable && reach < 1e-15) normalized[6] = normalized[7] = 0.0;
}

bool KeepsRows(const double* const* homographies, int width, int height) {
  if (width <= 0 || height <= 0) return false;
  // With the denominator 1 the map moves rows linearly: the row offset v - y
  // is largest at a corner, so the corners decide. NaN fails every test.
  const int xs[2] = {0, width - 1}, ys[2] = {0, height - 1};
  for (int level = 0; level < kLevelCount; ++level) {
    const double* h = homographies[level];
    // Denominator exactly 1 at every pixel (h6 and h7 too small to move it).
    if (!CameraPairWarper::HasUnitDenominator(h, width, height)) return false;
    for (int k = 0; k < 9; ++k)
      if (!std::isfinite(h[k])) return false;
    for (int x : xs)
      for (int y : ys) {
        double u = 0.0, v = 0.0;
        CameraPairWarper::MapPoint(h, x, y, u, v);
        if (!(v - y > -0.25 && v - y < 0.25)) return false;
      }
  }
  return true;
}

void WarpDepthMeshPlain(const MeshWarpJob& job, Plane16& depth, Plane8& state) {
  clear(job, depth, state);
  std::vector<Landing> landings(size_t(std::max(job.width, 0)));
  std::vector<int> depths(landings.size());
  for (int y = 0; y < job.height; ++y) {
    landRowPlain(job, y, landings.data());
    drawRow(job, y, landings.data(), depths.data(), depth, state);
  }
}

void WarpDepthMesh(const MeshWarpJob& job, Plane16& depth, Plane8& state) {
  if (!KeepsRows(job.forward, job.width, job.height)) {
    // Rows may land on other rows: one after the other.
    WarpDepthMeshPlain(job, depth, state);
    return;
  }
  clear(job, depth, state);
  tbb::parallel_for(tbb::blocked_range<int>(0, job.height, kRowsPerTask), [&](const tbb::blocked_range<int>& rows) {
    AffineRow row(job.width);
    for (int y = rows.begin(); y < rows.end(); ++y) {
      landRowAffine(job, y, row.us.data(), row.perRow);
      drawRowAffine(job, y, row, depth, state);
    }
  });
}

void FillHolesFromBackground(Plane16& depth, Plane8& state) {
  const int width = depth.Width();
  tbb::parallel_for(tbb::blocked_range<int>(0, depth.Height(), 32), [&](const tbb::blocked_range<int>& rows) {
    for (int y = rows.begin(); y < rows.end(); ++y) {
      uint16_t* d = depth.Row(y);
      uint8_t* s = state.Row(y);
      for (int x = 0; x < width;) {
        if (s[x] != kHole) {
          ++x;
          continue;
        }
        const int start = x;
        while (x < width && s[x] == kHole) ++x;
        const uint16_t left = start > 0 ? d[start - 1] : kNearest;
        const uint16_t right = x < width ? d[x] : kNearest;
        std::fill(d + start, d + x, std::min(left, right));
        std::fill(s + start, s + x, uint8_t(kFilled));
      }
    }
  });
}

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

// markRow where KeepsRows holds, from the columns drawRowAffine took
// (row.rounds: trunc(u + 0.5), which lies in [0, W) exactly when markRow's
// rounded position does) and with the tolerance as whole depth steps (an
// integer difference exceeds it exactly when it exceeds its floor).
void markRowAffine(const Plane16& depth, const AffineRow& row, double toleranceDepth, int y, Plane8& state,
                   const Plane16& sourceDepth, const Plane8& sourceState) {
  const int width = depth.Width();
  const int tolerance = toleranceDepth < 1e9 ? int(toleranceDepth) : 1000000000;
  const uint16_t* d = depth.Row(y);
  uint8_t* s = state.Row(y);
  const uint16_t* nearer = sourceDepth.Row(y);
  const uint8_t* seen = sourceState.Row(y);
  const int* rounds = row.rounds.data();
  for (int x = 0; x < width; ++x) {
    const uint8_t st = s[x];
    const int column = rounds[x];
    if ((st != kCovered && st != kFilled) || unsigned(column) >= unsigned(width)) continue;
    const bool hidden = seen[column] == kCovered && int(nearer[column]) - int(d[x]) > tolerance;
    s[x] = st == kCovered ? (hidden ? uint8_t(kHidden) : st) : (hidden ? st : uint8_t(kCovered));
  }
}

}  // namespace

void TestVisibilityPlain(const Plane16& depth, const double* const* toSource, double perLevel, double tolerance,
                         Plane8& state, const Plane16& sourceDepth, const Plane8& sourceState) {
  const int width = depth.Width(), height = depth.Height();
  Plane8 levels(width, height);
  for (int y = 0; y < height; ++y) roundedLevels(depth.Row(y), width, levels.Row(y));
  MeshWarpJob job;
  job.levels = levels.Rows();
  job.forward = toSource;
  job.width = width;
  job.height = height;
  job.perLevel = perLevel;
  const double toleranceDepth = perLevel > 0.0 ? tolerance / perLevel * kDepthOne : 0.0;
  std::vector<Landing> landings(static_cast<size_t>(width));
  for (int y = 0; y < height; ++y) {
    landRowPlain(job, y, landings.data());
    markRow(depth, landings.data(), toleranceDepth, y, state, sourceDepth, sourceState);
  }
}

void TestVisibility(const Plane16& depth, const double* const* toSource, double perLevel, double tolerance,
                    Plane8& state, const Plane16& sourceDepth, const Plane8& sourceState) {
  const int width = depth.Width(), height = depth.Height();
  if (!KeepsRows(toSource, width, height)) {
    TestVisibilityPlain(depth, toSource, perLevel, tolerance, state, sourceDepth, sourceState);
    return;
  }
  const double toleranceDepth = perLevel > 0.0 ? tolerance / perLevel * kDepthOne : 0.0;
  tbb::parallel_for(tbb::blocked_range<int>(0, height, kRowsPerTask), [&](const tbb::blocked_range<int>& rows) {
    AffineRow row(width);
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
      landRowAffine(job, y, row.us.data(), row.perRow);
      row.TakeColumns(width);
      markRowAffine(depth, row, toleranceDepth, y, state, sourceDepth, sourceState);
    }
  });
}

void MarkVisibilityPlain(const Plane16& depth, const double* const* toSource, double perLevel, double tolerance,
                         Plane8& state, Plane16& sourceDepth, Plane8& sourceState) {
  const int width = depth.Width(), height = depth.Height();
  Plane8 levels(width, height);
  for (int y = 0; y < height; ++y) roundedLevels(depth.Row(y), width, levels.Row(y));
  MeshWarpJob job;
  job.levels = levels.Rows();
  job.forward = toSource;
  job.width = width;
  job.height = height;
  job.perLevel = perLevel;
  const double toleranceDepth = perLevel > 0.0 ? tolerance / perLevel * kDepthOne : 0.0;
  WarpDepthMeshPlain(job, sourceDepth, sourceState);
  std::vector<Landing> landings(static_cast<size_t>(width));
  for (int y = 0; y < height; ++y) {
    landRowPlain(job, y, landings.data());
    markRow(depth, landings.data(), toleranceDepth, y, state, sourceDepth, sourceState);
  }
}

void MarkVisibility(const Plane16& depth, const double* const* toSource, double perLevel, double tolerance,
                    Plane8& state, Plane16& sourceDepth, Plane8& sourceState) {
  const int width = depth.Width(), height = depth.Height();
  if (!KeepsRows(toSource, width, height)) {
    // Rows may land on other rows: the whole warp first.
    MarkVisibilityPlain(depth, toSource, perLevel, tolerance, state, sourceDepth, sourceState);
    return;
  }
  const double toleranceDepth = perLevel > 0.0 ? tolerance / perLevel * kDepthOne : 0.0;
  // Row y of the source camera takes only row y's samples: warp and test row by
  // row, each task with its row of levels (the job's row table points at it).
  MeshWarpJob whole;
  whole.width = width;
  whole.height = height;
  clear(whole, sourceDepth, sourceState);
  tbb::parallel_for(tbb::blocked_range<int>(0, height, kRowsPerTask), [&](const tbb::blocked_range<int>& rows) {
    AffineRow row(width);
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
      landRowAffine(job, y, row.us.data(), row.perRow);
      drawRowAffine(job, y, row, sourceDepth, sourceState);
      markRowAffine(depth, row, toleranceDepth, y, state, sourceDepth, sourceState);
    }
  });
}

}  // namespace view_synthesis::viewsynth::enhanced

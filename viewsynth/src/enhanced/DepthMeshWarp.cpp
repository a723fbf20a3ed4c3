// The forward depth warp of the enhanced synthesis as a mesh of row
// segments (DepthMeshWarp.h), and the fill of its holes.
#include "viewsynth/enhanced/DepthMeshWarp.h"

#include <algorithm>
#include <cstdint>
#include <vector>

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include "MeshLandings.h"

namespace view_synthesis::viewsynth::enhanced {

namespace {

constexpr uint16_t kNearest = 255 * kDepthOne;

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

}  // namespace

void DrawRowAffine(const MeshWarpJob& job, int y, AffineRow& row, Plane16& depth, Plane8& state) {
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

void ClearWarp(const MeshWarpJob& job, Plane16& depth, Plane8& state) {
  depth.Resize(job.width, job.height);
  state.Resize(job.width, job.height);
  depth.Fill(0);
  state.Fill(kHole);
}

void WarpDepthMeshPlain(const MeshWarpJob& job, Plane16& depth, Plane8& state) {
  ClearWarp(job, depth, state);
  std::vector<Landing> landings(size_t(std::max(job.width, 0)));
  std::vector<int> depths(landings.size());
  for (int y = 0; y < job.height; ++y) {
    LandRowPlain(job, y, landings.data());
    drawRow(job, y, landings.data(), depths.data(), depth, state);
  }
}

void WarpDepthMesh(const MeshWarpJob& job, Plane16& depth, Plane8& state) {
  if (!KeepsRows(job.forward, job.width, job.height)) {
    // Rows may land on other rows: one after the other.
    WarpDepthMeshPlain(job, depth, state);
    return;
  }
  ClearWarp(job, depth, state);
  tbb::parallel_for(tbb::blocked_range<int>(0, job.height, kMeshRowsPerTask), [&](const tbb::blocked_range<int>& rows) {
    AffineRow row(job.width, job.forward);
    for (int y = rows.begin(); y < rows.end(); ++y) {
      LandRowAffine(job, y, row);
      DrawRowAffine(job, y, row, depth, state);
    }
  });
}

void FillHolesFromBackground(Plane16& depth, Plane8& state) {
  static_assert(kHole == 0, "holes are the zero states the row scans find");
  const int width = depth.Width();
  const dsp::ScanKernels& scan = dsp::Kernels().scan;
  tbb::parallel_for(tbb::blocked_range<int>(0, depth.Height(), 32), [&](const tbb::blocked_range<int>& rows) {
    for (int y = rows.begin(); y < rows.end(); ++y) {
      uint16_t* d = depth.Row(y);
      uint8_t* s = state.Row(y);
      for (int x = scan.nextZero(s, 0, width); x < width; x = scan.nextZero(s, x, width)) {
        const int start = x;
        x = scan.nextNonZero(s, x, width);
        const uint16_t left = start > 0 ? d[start - 1] : kNearest;
        const uint16_t right = x < width ? d[x] : kNearest;
        std::fill(d + start, d + x, std::min(left, right));
        std::fill(s + start, s + x, uint8_t(kFilled));
      }
    }
  });
}

}  // namespace view_synthesis::viewsynth::enhanced

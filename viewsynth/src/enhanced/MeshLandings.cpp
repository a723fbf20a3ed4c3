// Where the mesh warp's samples land: the mapping at a fractional depth,
// the test for a geometry that keeps rows, and the landings of a row.
#include "MeshLandings.h"

#include <cmath>

#include "common/CameraPairWarper.h"

namespace view_synthesis::viewsynth::enhanced {

namespace {

inline int depthAt(const MeshWarpJob& job, int x, int y) {
  return job.fine ? int(job.fine[y][x]) : int(job.levels[y][x]) << kDepthFractionBits;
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

void LandRowPlain(const MeshWarpJob& job, int y, Landing* landings) {
  for (int x = 0; x < job.width; ++x) {
    double u = 0.0, v = 0.0;
    MapAtDepth(job.forward, depthAt(job, x, y), x, y, u, v);
    int row = -1;
    landings[x] = std::isfinite(u) && CameraPairWarper::RoundPosition(v, row) ? Landing{u, row} : Landing{0.0, -1};
  }
}

void LandRowAffine(const MeshWarpJob& job, int y, AffineRow& row) {
  row.SetRow(y);
  dsp::MeshLandingRow landing{};
  landing.levels = job.fine ? nullptr : job.levels[y];
  landing.fine = job.fine ? job.fine[y] : nullptr;
  landing.h0 = row.h0.data();
  landing.h1y = row.h1y.data();
  landing.h2 = row.h2.data();
  landing.width = job.width;
  landing.u = row.us.data();
  landing.floors = row.floors.data();
  landing.ceils = row.ceils.data();
  landing.rounds = row.rounds.data();
  dsp::Kernels().mesh.landRow(landing);
}

}  // namespace view_synthesis::viewsynth::enhanced

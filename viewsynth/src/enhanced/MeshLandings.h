#pragma once

// The row work the mesh warp and the visibility test share: where a source
// row's samples land, and the affine rows' scratch and drawing.
#include <array>
#include <vector>

#include "common/dsp/Dsp.h"
#include "viewsynth/enhanced/DepthMeshWarp.h"

namespace view_synthesis::viewsynth::enhanced {

// Rows per task of the row-parallel warps and tests.
constexpr int kMeshRowsPerTask = 16;

// Where one source sample lands: column position u (unrounded) and row
// (rounded); row < 0 when the mapping failed.
struct Landing {
  double u;
  int row;
};

// The landings of source row y, pixel by pixel.
void LandRowPlain(const MeshWarpJob& job, int y, Landing* landings);

// Per-row scratch of the affine rows.
struct AffineRow {
  std::vector<double> us;    // the landings' columns (their row is the row's own)
  std::vector<int> depths;   // level * 256 of each sample
  std::vector<int> floors;   // floor(u), ceil(u) and trunc(u + 0.5) of each landing,
  std::vector<int> ceils;    // u clamped to +-2^30 first (such a sample lands outside
  std::vector<int> rounds;   // the picture either way)
  // The levels' terms h0, h1, h2 of the homographies (side by side, so that
  // a row's products h1 y are one pass over an array) and h1 y of the row.
  std::array<double, kLevelCount> h0, h1, h1y, h2;
  AffineRow(int width, const double* const* levels)
      : us(size_t(width)), depths(size_t(width)), floors(size_t(width)), ceils(size_t(width)),
        rounds(size_t(width)) {
    for (int level = 0; level < kLevelCount; ++level) {
      h0[size_t(level)] = levels[level][0];
      h1[size_t(level)] = levels[level][1];
      h2[size_t(level)] = levels[level][2];
    }
  }
  // h1y for row y.
  void SetRow(int y) {
    const double yd = y;
    for (int level = 0; level < kLevelCount; ++level) h1y[size_t(level)] = h1[size_t(level)] * yd;
  }
};

// The landings of row y where KeepsRows holds (the row is y) into row.us,
// and their columns: u is MapPoint's numerator (h0 x + h1 y) + h2 (its
// denominator is exactly 1), through the landing row kernel.
void LandRowAffine(const MeshWarpJob& job, int y, AffineRow& row);

// drawRow where KeepsRows holds: every landing is on row y and finite, so
// the row tests fall away, and the segments are drawn by the mesh row kernel
// (row holds the row's landings and columns from LandRowAffine).
void DrawRowAffine(const MeshWarpJob& job, int y, AffineRow& row, Plane16& depth, Plane8& state);

// depth and state W x H, every pixel a hole of depth 0.
void ClearWarp(const MeshWarpJob& job, Plane16& depth, Plane8& state);

}  // namespace view_synthesis::viewsynth::enhanced

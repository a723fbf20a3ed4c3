#pragma once

#include <cstdint>

#include "viewsynth/enhanced/Plane.h"

// Enlarges a depth map decimated by two both ways (its samples are the full
// map's at even rows and columns) back to full size in one 2-D pass, without
// blending across depth steps: each pixel looks at the samples within two
// pixels of it (up to 3 x 3). Where their depths lie within `flatLevels` they
// are one surface and the pixel takes its bilinear value (the rounded mean
// of the samples within one pixel on both axes). At a step the samples are
// split at the middle depth into a near and a far group; each group scores
// the spatial weights of its samples (4, 3, 1 per axis for 0, 1, 2 pixels
// away), the near group winning a tie, and the pixel takes the bilinear
// value of the winner's samples within one pixel (or the weighted mean of
// all its samples when it has none that close). So pixels between a near
// and a far sample join the near surface, as the reference upsampling's
// maximum does, and isolated samples give way to their surroundings.
namespace view_synthesis::viewsynth::enhanced {

struct DepthUpsampleJob {
  const uint8_t* const* low = nullptr;  // Wl x Hl samples; sample (i, j) belongs to pixel (2i, 2j)
  int lowWidth = 0;
  int lowHeight = 0;
  int width = 0;   // W x H, at most 2 Wl x 2 Hl
  int height = 0;
  int flatLevels = 6;
};

// The plain enlargement, pixel by pixel.
void UpsampleDepthPlain(const DepthUpsampleJob& job, Plane8& out);
// The same bytes, rows in parallel, interior pixels without bound checks.
void UpsampleDepth(const DepthUpsampleJob& job, Plane8& out);

}  // namespace view_synthesis::viewsynth::enhanced

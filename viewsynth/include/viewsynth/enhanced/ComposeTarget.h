#pragma once

#include <array>
#include <cstdint>

#include "common/CIYuv.h"
#include "viewsynth/enhanced/Plane.h"

// The last step of an enhanced target: the centre view's colour where the
// depth warp covered the pixel, the residual's in the holes, a soft blend of
// the two across a band beside each hole (instead of a hard mask edge), and
// for pixels neither source supplies the colour of the background side of
// their row (the neighbour whose depth is farther), averaged with the nearest
// supplied pixels of their column on the same surface.
namespace view_synthesis::viewsynth::enhanced {

// Width of the blend band beside a hole, in pixels along the row.
constexpr int kBlendBand = 2;
// A band pixel within this much depth (level * 256) of its hole lies on the hole's surface.
constexpr int kBandSameSurface = 2 * 256;

struct ComposeJob {
  const uint16_t* const* depth = nullptr;  // target depth
  const uint8_t* const* state = nullptr;   // PixelState of the depth warp
  std::array<const uint8_t* const*, 3> view{};
  const uint8_t* const* viewValid = nullptr;
  std::array<const uint8_t* const*, 3> residual{};
  const uint8_t* const* residualValid = nullptr;
  int width = 0;
  int height = 0;
  std::array<int, kBlendBand> blend{};  // residual weights (of 256) at distances 1 ... kBlendBand
  // The same beside a hole on its own surface (the background side of a depth step).
  std::array<int, kBlendBand> blendBackground = {256, 128};
  // Distance along the row to the nearest hole, capped at kBlendBand + 1
  // (written by SelectResidualPixels, read by the composition).
  uint8_t* const* distance = nullptr;
  std::array<uint8_t* const*, 3> out{};  // chroma written on even rows only
};

// Marks the pixels whose residual is worth fetching (select 1): the holes
// (state other than kCovered), the pixels the centre view cannot supply and
// the blend band beside the holes; clears residualValid everywhere and
// writes job.distance.
void SelectResidualPixels(const ComposeJob& job, uint8_t* const* select, uint8_t* const* residualValid);

// The plain composition, pixel by pixel: the centre view (blended with the
// residual in the band where the residual is valid), the residual, or a run
// of missing pixels taking its row's background-side neighbour.
void ComposeTargetPlain(const ComposeJob& job);
// The same bytes: the residual weight of every pixel first, then one blend
// per plane, rows in parallel.
void ComposeTarget(const ComposeJob& job);

// The composed planes as a 4:2:0 picture of their size: luma as it is,
// chroma from the even rows (the ones composed), the rounded mean of each
// pair of columns.
void PlanesToPicture(const std::array<const uint8_t* const*, 3>& planes, CIYuv& output);
// ComposeTarget and PlanesToPicture in one pass, straight into the output
// (job.out is not used): the same bytes without the planes.
void ComposeTargetInto(const ComposeJob& job, CIYuv& output);

}  // namespace view_synthesis::viewsynth::enhanced

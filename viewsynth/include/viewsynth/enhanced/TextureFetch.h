#pragma once

#include <array>
#include <cstdint>

#include "common/dsp/MeshRows.h"

// The texture fetch of the enhanced synthesis: every selected target pixel is
// mapped into a source picture at its fractional depth (MapAtDepth: exact
// where disparity is linear in the level, as between rectified cameras) and
// the source is sampled there, luma with the 4-tap cubic convolution
// (Catmull-Rom) along the row, chroma linearly. The source row is the
// rounded mapped row, as in the reference texture warp.
namespace view_synthesis::viewsynth::enhanced {

// Phases of the fractional position (1/128 pixel) and the precision of the
// filter weights (1/4096).
constexpr int kPhaseBits = dsp::kFetchPhaseBits;
constexpr int kPhases = dsp::kFetchPhases;
constexpr int kWeightBits = dsp::kFetchWeightBits;

struct FetchJob {
  const uint16_t* const* depth = nullptr;         // target depth, level * 256
  const uint8_t* const* select = nullptr;         // only pixels with a non-zero sample are fetched
  const double* const* backward = nullptr;        // 256 homographies target -> source, nine doubles each
  std::array<const uint8_t* const*, 3> planes{};  // Y, U, V rows of the W x H 4:4:4 source
  int width = 0;
  int height = 0;
  bool cubic = true;                  // luma with the cubic filter (else linearly, like chroma)
  // Y, U, V rows of the fetched colour (selected pixels; chroma on even rows
  // only, sampled at even columns and repeated at the odd ones: the output
  // keeps chroma at half resolution).
  std::array<uint8_t* const*, 3> out{};
  uint8_t* const* valid = nullptr;    // selected pixels: 1 fetched, 0 mapped outside the source
};

// The four cubic weights of a phase (sum 1 << kWeightBits), taps x0 - 1 ... x0 + 2.
const std::array<int32_t, 4>& CubicWeights(int phase);

// The plain fetch, pixel by pixel through MapAtDepth.
void FetchTexturePlain(const FetchJob& job);
// The same bytes; where the geometry keeps rows (KeepsRows), positions from
// per-row tables through the fetch row kernel (dsp MeshKernels), rows in
// parallel.
void FetchTexture(const FetchJob& job);

}  // namespace view_synthesis::viewsynth::enhanced

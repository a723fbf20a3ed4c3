#pragma once

#include <cstdint>

// Which residual pixels the side camera actually sees. The residual is
// fetched at every hole of the target through the target's depth; where a
// nearer surface of the target lies in front of the pixel as the side camera
// looks, the fetch would bring that surface's colour into the hole (a gap
// between two near objects that neither camera sees through, say). Such
// pixels are left to the composition's background fill instead.
namespace view_synthesis::viewsynth::enhanced {

// Depths nearer than a pixel's by more than this (level * 256) can hide it.
constexpr int kResidualOccluderMargin = 2 * 256;
// The valid flag of a pixel the centre view supplies whose residual lies
// within kResidualEdgeWindow columns of a nearer surface's (mixed with it).
constexpr uint8_t kResidualNearEdge = 2;
constexpr double kResidualEdgeWindow = 1.5;

struct ResidualVisibilityJob {
  const uint16_t* const* depth = nullptr;   // target depth, level * 256
  const uint8_t* const* state = nullptr;    // PixelState of the depth warp
  const double* const* backward = nullptr;  // 256 homographies target -> side camera, nine doubles each
  int width = 0;
  int height = 0;
  uint8_t* const* valid = nullptr;          // the residual fetch's valid flags, cleared where hidden
};

// For every pixel the residual supplies alone (valid and state other than
// kCovered): it is hidden from the side camera, and its valid flag cleared,
// when a pixel of its row nearer by more than kResidualOccluderMargin maps
// (MapAtDepth) within half a pixel of its own source column. Nearer surfaces
// move further: the candidates lie on the side of the pixel that moves
// towards it (from the homographies of levels 0 and 255 at the picture's
// centre) and within the movement of the row's nearest depth against the
// pixel's (that difference scaled from levels 0 and 255) plus two columns.
// A valid pixel the centre view supplies (kCovered) with a hole on its
// surface within kBlendBand columns (the only ones the composition reads it
// for) gets the flag kResidualNearEdge instead when such a pixel on either
// side maps within kResidualEdgeWindow of its source column. Rows in
// parallel.
void MarkResidualOccluded(const ResidualVisibilityJob& job);

}  // namespace view_synthesis::viewsynth::enhanced

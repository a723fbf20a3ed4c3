#pragma once

#include <cstdint>

#include "common/dsp/MeshRows.h"
#include "viewsynth/enhanced/Plane.h"

// The forward depth warp of the enhanced synthesis: a depth map is carried to
// the target as a mesh of row segments rather than as single samples. Each
// source sample maps to its sub-pixel target position through the
// homography of its level (a depth between two levels: the two positions
// blended by the fraction); two neighbours of a row whose disparities differ
// by at most maxStep pixels lie on one surface and span a segment, whose
// target columns take the depth interpolated between them, so that stretched
// surfaces leave no cracks and the depth keeps fractions of a level. Across
// a larger step no segment is drawn: the gap is a disocclusion. Every sample
// also lands on its rounded position. The nearer depth wins wherever several
// samples or segments land (ties are equal values), so the result does not
// depend on the order of the writes.
namespace view_synthesis::viewsynth::enhanced {

// Target depth: the level times 256 (8 fractional bits), 0 ... 255 * 256.
constexpr int kDepthFractionBits = dsp::kMeshFractionBits;
constexpr int kDepthOne = dsp::kMeshDepthOne;
constexpr int kLevelCount = dsp::kMeshLevels;

// State of a target pixel.
enum PixelState : uint8_t {
  kHole = dsp::kMeshHole,        // nothing landed
  kCovered = dsp::kMeshCovered,  // a sample or segment landed (and the texture's camera sees it)
  kFilled = dsp::kMeshFilled,  // a hole given the background depth (FillHolesFromBackground)
  kHidden = dsp::kMeshHidden,  // covered, but the texture's camera does not see it (MarkVisibility)
};

struct MeshWarpJob {
  const uint8_t* const* levels = nullptr;  // W x H source depth levels, or
  const uint16_t* const* fine = nullptr;   // W x H source depths as level * 256 (used when set)
  const double* const* forward = nullptr;  // 256 homographies source -> target, nine doubles each
  int width = 0;
  int height = 0;
  double perLevel = 0.0;  // disparity change per level in pixels (CameraPairWarper::GetPerLevel)
  double maxStep = 1.0;   // largest disparity step (pixels) that a segment bridges
};

// The source position (u, v) of pixel (x, y) at depth `depth` (level * 256):
// MapPoint through the homography of its level, or, between two levels, the
// positions of both blended by the fraction.
void MapAtDepth(const double* const* homographies, int depth, int x, int y, double& u, double& v);

// Whether every level's homography is finite, has a denominator of exactly 1
// at every pixel of a W x H picture (CameraPairWarper::HasUnitDenominator;
// NormalizeHomography makes h8 1) and keeps every pixel within a quarter row
// of its own row: then every mapped row rounds to the source row, and rows
// can be mapped with per-row tables and warped independently.
bool KeepsRows(const double* const* homographies, int width, int height);

// A homography scaled so that h8 is 1 (the same mapping up to rounding),
// with perspective terms too small to move a position of a W x H picture by
// 1e-15 (the fit's noise) set to 0; one with h8 = 0 or not finite is copied
// as it is.
void NormalizeHomography(const double* h, int width, int height, double* normalized);

// The plain warp, pixel by pixel through MapAtDepth: depth (level * 256) and
// state (kHole or kCovered) of every target pixel.
void WarpDepthMeshPlain(const MeshWarpJob& job, Plane16& depth, Plane8& state);
// The same bytes; where the geometry keeps rows, mapped with per-row tables
// and rows in parallel.
void WarpDepthMesh(const MeshWarpJob& job, Plane16& depth, Plane8& state);

// Every run of holes in a row takes the farther (smaller) of its two
// neighbouring depths (a picture edge counts as the nearest depth, so the
// inside neighbour is taken; a row of holes only becomes 255 * 256); the
// state there becomes kFilled.
void FillHolesFromBackground(Plane16& depth, Plane8& state);

// Where the texture's camera is not the depth map's: which target pixels that
// camera sees. The target depth (covered and filled pixels) is warped as a
// mesh into that camera (`toSource`: the target -> source homographies,
// `perLevel` theirs) into sourceDepth/sourceState (where the geometry keeps
// rows, row by row in parallel, each row's test right after its warp, which
// is all that row's test reads); a pixel is hidden when a
// sample nearer by more than `tolerance` pixels of disparity landed where it
// maps. A covered pixel that is hidden becomes kHidden, a filled one that is
// seen becomes kCovered (the texture's camera supplies it after all). The
// depth is warped rounded to whole levels.
void MarkVisibility(const Plane16& depth, const double* const* toSource, double perLevel, double tolerance,
                    Plane8& state, Plane16& sourceDepth, Plane8& sourceState);
// The test of MarkVisibility alone, against a depth already seen from the
// texture's camera (sourceDepth/sourceState: a mesh warp of that camera's
// view of the scene, kCovered where known).
void TestVisibility(const Plane16& depth, const double* const* toSource, double perLevel, double tolerance,
                    Plane8& state, const Plane16& sourceDepth, const Plane8& sourceState);
void TestVisibilityPlain(const Plane16& depth, const double* const* toSource, double perLevel, double tolerance,
                         Plane8& state, const Plane16& sourceDepth, const Plane8& sourceState);
// The same result in two plain passes: the whole warp, then the test.
void MarkVisibilityPlain(const Plane16& depth, const double* const* toSource, double perLevel, double tolerance,
                         Plane8& state, Plane16& sourceDepth, Plane8& sourceState);

}  // namespace view_synthesis::viewsynth::enhanced

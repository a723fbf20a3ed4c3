#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "common/DepthStepSearch.h"

// The per-pixel kernels of the decoder's texture warp and seam smoothing, on
// plain row tables so that they can be run and checked without cameras.
namespace view_synthesis::viewsynth {

// A target pixel is an occlusion edge when a nearer depth (more than 8 levels
// up) within the disparity reach would hide it: the common depth step search
// with offsets s from maxDisparity down in steps of maxDisparity / 16 while
// s > 0 (at least once), share 0.5, and no minDisparity term searching left.
class OcclusionSearch {
 public:
  static constexpr int kEdgeLevels = 8;  // a depth step of more than this can occlude

  OcclusionSearch(double maxDisparity, double perLevel, double minDisparity);

  // The search at column x of one depth row of `width` samples, looking right
  // (offsets x + s; reach e = perLevel * delta + minDisparity) or left
  // (offsets x - s; reach e = perLevel * delta, no minDisparity term).
  bool IsEdge(const uint8_t* depthRow, int width, int x, bool searchLeft) const {
    return m_search.IsHidden(depthRow, width, x, searchLeft);
  }

  // Marks the edge pixels of a row (edges[x] = 1 or 0), at every column or,
  // with a mask, only where the mask is not 0 (elsewhere 0); the same result
  // as IsEdge, faster (DepthStepSearch::MarkRow).
  void MarkEdges(const uint8_t* depthRow, int width, bool searchLeft, uint8_t* edges,
                 std::vector<uint8_t>& scratch, const uint8_t* maskRow = nullptr) const;

  // The offsets s visited, in order.
  const std::vector<double>& Steps() const { return m_search.Steps(); }

 private:
  DepthStepSearch m_search;
};

// The three planes of a W x H 4:4:4 texture interleaved per pixel: bytes Y, U,
// V, 0 at 4x of each row. A row holds W + 1 pixels, the last a copy of pixel
// W - 1, so that one 8-byte load gives a pixel with its right-hand neighbour
// (the last column's neighbour being itself, as the warp takes it).
class PackedTexture {
 public:
  // Packs the planes; false (and no rows) when memory runs out.
  bool Pack(const std::array<const uint8_t* const*, 3>& planes, int width, int height);
  // Allocates the storage of a W x H texture ahead of the first Pack; false
  // when memory runs out (Pack then tries again).
  bool Reserve(int width, int height);
  // The storage, as Reserve or the last Pack left it.
  uint8_t* Storage() { return m_samples.get(); }
  size_t StorageBytes() const { return m_size; }
  const uint8_t* const* Rows() const { return m_rows.data(); }

 private:
  std::unique_ptr<uint8_t[]> m_samples;
  size_t m_size = 0;
  std::vector<const uint8_t*> m_rows;
};

// One texture warp: for every target pixel, the depth D[y][x] picks the
// backward homography that maps the pixel into the texture; the texture is
// interpolated linearly along the row there. Pixels that map outside the
// texture or are occlusion edges are holes (coverage 0, colour 128).
struct TextureWarpJob {
  const uint8_t* const* depth = nullptr;       // target depth rows, W x H
  std::array<const uint8_t* const*, 3> texture{};  // Y, U, V rows of a W x H 4:4:4 picture
  const uint8_t* const* mask = nullptr;        // optional: pixels with mask 0 are skipped
  const uint8_t* const* packed = nullptr;      // optional: the texture's PackedTexture rows, for a faster fetch
  bool keepSkipped = false;                    // with a mask: skipped pixels keep their colour (not read later)
  const double* const* backward = nullptr;     // 256 homographies, nine doubles each
  int width = 0;
  int height = 0;
  const OcclusionSearch* search = nullptr;
  bool searchLeft = false;
  uint8_t* const* colour = nullptr;    // out: W x H, three samples per pixel (Y, U, V)
  // Out: 255 where a colour was fetched or skipped, else 0, and its complement
  // (255 at holes); either may be null (the warp then keeps the coverage of a
  // row to itself).
  uint8_t* const* coverage = nullptr;
  uint8_t* const* holes = nullptr;
};

// Runs the warp: colour (128, 128, 128) and coverage 255 everywhere first
// (with keepSkipped the colour of skipped pixels stays as it was), then every
// pixel not skipped by the mask is fetched or becomes a hole; the coverage
// and hole rows, where given, get the coverage and 255 - coverage.
void WarpTexture(const TextureWarpJob& job);

// The interpolated sample between row[x0] and row[x1] at fraction f (f may be
// negative just left of column 0): (1 - f) * a + f * b + 0.5 truncated and
// clamped to 0 ... 255.
uint8_t InterpolateSample(const uint8_t* row, int x0, int x1, double f);

// Softens the luma (the first of three samples per pixel) of a W x H picture
// across every step of the mask: where two neighbours differ in the mask and
// their luma by less than 20, both get a [1 2 1] / 4 blend; first down the
// columns (rows 1 ... H-3), then along the rows (columns 1 ... W-3).
void SmoothSeams(uint8_t* const* colourRows, const uint8_t* const* maskRows, int width, int height);

// Copies the three samples of every pixel of a W x H picture whose mask sample
// is not 0 from the source rows to the target rows, one run of set samples at
// a time.
void CopyMaskedPixels(uint8_t* const* targetRows, const uint8_t* const* sourceRows, const uint8_t* const* maskRows,
                      int width, int height);

}  // namespace view_synthesis::viewsynth

/*
 * Builds a packed 4:2:0 depth frame by keeping a regular subset of the rows and columns of one or
 * two depth maps. packDepthFrame checks the sizes, then lets decimateBand write one map over the
 * full height, or two maps stacked as an upper and a lower band. The chroma carries no depth and
 * is set to one neutral value.
 */
#include "depthpack/DepthPacking.h"
#include "common/Check.h"
#include "common/dsp/Dsp.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace view_synthesis::depthpack {

namespace {

// Picture sizes are fixed at initialisation; a mismatch here is a programming error.
constexpr const char* kCheckArea = "depthpack: packing";

// Rows [firstRow, firstRow + rows) of the packed luma from rows 0, rowStep, ...
// of the map, every columnStep-th column.
void decimateBand(const CIYuv& map, int rowStep, int columnStep, int firstRow, int rows, CIYuv& packed) {
  const uint8_t* const* src = map.Rows(0);
  uint8_t** dst = packed.Rows(0);
  const int width = packed.GetWidth();
  // Row j of the band comes from map row rowStep * j: with rowStep 2 and firstRow 540, j = 3 takes
  // map row 6 to packed row 543.
  for (int j = 0; j < rows; ++j) {
    const uint8_t* s = src[rowStep * j];
    uint8_t* d = dst[firstRow + j];
    if (columnStep == 1) {
      std::memcpy(d, s, size_t(width));
      continue;
    }
    if (columnStep == 2) {
      dsp::Kernels().split.evenColumns(s, width, d, nullptr);
      continue;
    }
    for (int k = 0; k < width; ++k) d[k] = s[columnStep * k];
  }
}

}  // namespace

void packDepthFrame(const DepthPackMode& mode, const CIYuv& m1, const CIYuv* m2, CIYuv& packed) {
  const int w = packed.GetWidth();
  const int h = packed.GetHeight();
  const int mapWidth = w * mode.widthDivisor;
  const int mapHeight = h * mode.heightDivisor;
  Check(packed.GetChromaFormat() == kYuv420, kCheckArea, "packed picture must be 420");
  Check(m1.GetWidth() >= mapWidth && m1.GetHeight() >= mapHeight, kCheckArea, "first map too small");

  if (mode.bandCount == 1) {
    decimateBand(m1, mode.rowStep, mode.widthDivisor, 0, h, packed);
  } else {
    Check(m2 && m2->GetWidth() >= mapWidth && m2->GetHeight() >= mapHeight, kCheckArea, "second map missing or too small");
    const int split = h / 2;
    decimateBand(m1, mode.rowStep, mode.widthDivisor, 0, split, packed);
    // The lower band has h - split rows, not split, so an odd height leaves no packed row
    // unwritten.
    decimateBand(*m2, mode.rowStep, mode.widthDivisor, split, h - split, packed);
  }
  std::memset(packed.GetBuffer() + packed.GetLumaSize(), kNeutralChroma, 2 * size_t(packed.GetChromaSize()));
}

}  // namespace view_synthesis::depthpack

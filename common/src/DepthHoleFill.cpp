// The row-wise hole fill of a warped depth picture.
#include <cstring>

#include "common/CameraPairWarper.h"
#include "common/dsp/Baseline.h"
#include "common/Check.h"

namespace view_synthesis {

// Gives each run of holes in a row the smaller of the depths on its two sides and clears its mask.
// With depths 10, ?, ?, 50 and mask 0, 255, 255, 0, both holes become 10. Rows are filled
// independently.
void CameraPairWarper::xFillDepthHoles(uint8_t* const* depthRows, uint8_t* const* maskRows,
                                       int width, int height) {
  for (int y = 0; y < height; ++y) {
    uint8_t* depth = depthRows[y];
    uint8_t* mask = maskRows[y];
    bool open = false;
    int startW = 0;
    uint8_t leftValue = 255;
    auto closeRun = [&](int stopW, uint8_t rightValue) {
      const uint8_t value = leftValue < rightValue ? leftValue : rightValue;
      for (int k = startW; k <= stopW; ++k) {
        depth[k] = value;
        mask[k] = 0;
      }
      open = false;
    };
    for (int x = 0; x < width; ++x) {
      if (!open) {
        // Outside a run only a hole (255) matters: skip eight zero columns at a time.
        while (x + 8 <= width && dsp::EightZeros(mask + x)) x += 8;
        if (x >= width) break;
      }
      if (!open && mask[x] == kHole) {
        open = true;
        startW = x;
        // 255 is the largest sample, so for a run at the row's left edge the minimum falls to the
        // right neighbour alone.
        leftValue = x == 0 ? 255 : depth[x - 1];
      } else if (open && mask[x] == 0) {
        closeRun(x - 1, depth[x]);
      }
    }
    // A run reaching the row's end takes its left value; a row of nothing but holes becomes 255
    // throughout.
    if (open) closeRun(width - 1, 255);
  }
}

void CameraPairWarper::xFillDepthHoles(CIYuv& depth, CIYuv& holeMask) {
  Check(depth.GetWidth() == holeMask.GetWidth() && depth.GetHeight() == holeMask.GetHeight(), "CameraPairWarper",
        "hole fill of pictures of different sizes");
  if (depth.IsEmpty()) return;
  xFillDepthHoles(depth.Rows(0), holeMask.Rows(0), depth.GetWidth(), depth.GetHeight());
}

}  // namespace view_synthesis

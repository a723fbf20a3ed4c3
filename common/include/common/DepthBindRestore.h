#pragma once

#include <array>
#include <memory>

#include "common/CIYuv.h"
#include "common/PageMapping.h"

// Turns one DepthBind frame (4:2:0, the packed depth maps) back into full-size
// depth maps, as every reader of the packed depth does it: either the frame's
// luma is the one map, or the frame is sharpened, converted to 4:4:4, each
// map's band is doubled vertically (twice for quarter-height bands) and its
// odd columns are filled, all with the depth edge threshold and on luma only.
namespace view_synthesis {

// The band a map is read from: the whole frame, its upper or lower half, or
// all of its rows as one band; kNoBand where the map does not exist.
enum DepthBand : int { kWholeFrame = 0, kUpperBand = 1, kLowerBand = 2, kAllRowsBand = 3, kNoBand = -1 };

struct DepthBindLayout {
  bool upsample;                      // false: the frame's luma is map 0, as read
  std::array<int, 2> bands;           // per map: a DepthBand
  bool secondVerticalPass;            // quarter-height bands: bands of H/2 rows, doubled again
};

class DepthBindRestore {
 public:
  // The edge threshold of every filter of the restoration.
  static constexpr int kEdgeThreshold = 5;

  // Pictures for frames of frameHeight x frameWidth and maps of height x width.
  // False when a picture cannot be built.
  bool Init(const DepthBindLayout& layout, int frameHeight, int frameWidth, int height, int width);
  // Restores the maps from one frame of the Init size. False when the 4:4:4
  // conversion refuses the frame.
  bool Restore(const CIYuv& frame);

  // Map m (4:4:4, luma used), or null where the layout has none.
  const CIYuv* Map(int m) const { return m_maps[size_t(m)].get(); }
  // The pictures a restoration writes (for PageList::MapAll).
  void AddPages(PageList& pages);

 private:
  DepthBindLayout m_layout{};
  std::unique_ptr<CIYuv> m_sharpened;  // 4:2:0, frame size
  std::unique_ptr<CIYuv> m_frame444;   // 4:4:4, frame size
  std::array<std::unique_ptr<CIYuv>, 2> m_bands;       // vertical 2x, even columns
  std::array<std::unique_ptr<CIYuv>, 2> m_secondPass;  // second vertical 2x
  std::array<std::unique_ptr<CIYuv>, 2> m_maps;
};

}  // namespace view_synthesis

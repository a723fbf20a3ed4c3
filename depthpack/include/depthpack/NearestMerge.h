#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/CameraPairWarper.h"

// The depth merge as an encoder choice (depthpack's MergeRule key): MEDIAN,
// the standard merge (warps with gap filling, 3 x 3 medians, the mean or
// median of the maps, edge sharpening and the final median of MergeMedian),
// or NEAREST: every sample of every input map is carried to its rounded
// position at the merge camera through the homography of its level, the
// nearest depth winning where several land (a z-buffer, so no map erodes or
// dilates another's edges), and only the positions no sample reached are
// filled, row by row: a gap between two depths within kFlatGapLevels takes
// their linear interpolation (a surface seen at a slant), a wider step the
// farther depth (a disocclusion: the background shows). The readers of
// DepthBind do not see which rule made the map.
namespace view_synthesis::depthpack {

enum class MergeRule { Median, Nearest };

// The value of the MergeRule key before any configuration is read.
constexpr const char* kDefaultMergeRule = "MEDIAN";

// Gaps between depths at most this far apart are interpolated.
constexpr int kFlatGapLevels = 3;

// MEDIAN or NEAREST exactly (case-sensitive, like Mode); false for any other text.
bool ParseMergeRule(const std::string& text, MergeRule* rule);

// One input map of the nearest merge: its W x H rows and the warper that
// carries it to the merge camera (null: the map is the merge camera's own,
// every sample stays where it is).
struct NearestSource {
  const uint8_t* const* rows = nullptr;
  const CameraPairWarper* warper = nullptr;
};

// The nearest merge of the sources into out (W x H rows). `depth` is
// scratch of W x H entries (-1 marks a position no sample reached).
void MergeNearest(const std::vector<NearestSource>& sources, int width, int height, uint8_t* const* out,
                  std::vector<int16_t>& depth);

// The row fill of MergeNearest on one row of W depths (-1: unreached), in
// place: every run of -1 takes the interpolation of its two neighbours when
// they differ by at most kFlatGapLevels (rounded half up), else the smaller
// (farther) one; a run at a picture edge takes its one neighbour; a row
// without any depth becomes 0.
void FillUnreached(int16_t* row, int width);

}  // namespace view_synthesis::depthpack

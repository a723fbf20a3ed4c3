/*
 * Merges depth maps by keeping the highest level that lands on each target position. MergeNearest
 * moves each sample through the homography of its level, or leaves it in place when the source has
 * no warper, and gathers the maxima in a 16-bit buffer. FillUnreached then closes the gaps of each
 * row before it is narrowed to 8 bits.
 */
#include "depthpack/NearestMerge.h"

#include <algorithm>

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

namespace view_synthesis::depthpack {

bool ParseMergeRule(const std::string& text, MergeRule* rule) {
  MergeRule parsed;
  if (text == "MEDIAN") {
    parsed = MergeRule::Median;
  } else if (text == "NEAREST") {
    parsed = MergeRule::Nearest;
  } else {
    return false;
  }
  // The rule is written only for a known text, and a null pointer merely tests the text.
  if (rule) *rule = parsed;
  return true;
}

void FillUnreached(int16_t* row, int width) {
  for (int x = 0; x < width;) {
    if (row[x] >= 0) {
      ++x;
      continue;
    }
    const int start = x;
    while (x < width && row[x] < 0) ++x;
    // The run is maximal, so its neighbours hold real levels; -1 here means that the run touches
    // the picture edge.
    const int left = start > 0 ? row[start - 1] : -1;
    const int right = x < width ? row[x] : -1;
    if (left < 0 && right < 0) {
      std::fill(row + start, row + x, int16_t(0));
    } else if (left < 0 || right < 0) {
      std::fill(row + start, row + x, int16_t(left < 0 ? right : left));
    } else if (std::abs(left - right) <= kFlatGapLevels) {
      // Sample k of the n-long run lies k + 1 of n + 1 steps from the left neighbour.
      const int n = x - start, steps = n + 1;
      for (int k = 0; k < n; ++k) {
        const int weighted = left * (steps - k - 1) + right * (k + 1);
        // Integer rounding to nearest: for left 10, right 11 and n = 2, the weighted sums 31 and
        // 32 over 3 steps give 10 and 11.
        row[start + k] = int16_t((2 * weighted + steps) / (2 * steps));
      }
    } else {
      // Across a larger step the lower level fills the run, so the higher surface does not grow
      // into the gap.
      std::fill(row + start, row + x, int16_t(std::min(left, right)));
    }
  }
}

void MergeNearest(const std::vector<NearestSource>& sources, int width, int height, uint8_t* const* out,
                  std::vector<int16_t>& depth) {
  // -1 lies below every 8-bit level, so a landing of level 0 still counts as reached.
  depth.assign(size_t(width) * size_t(height), int16_t(-1));
  // The landings are gathered source by source and row by row: the maximum
  // does not depend on their order.
  for (const NearestSource& source : sources) {
    for (int y = 0; y < height; ++y) {
      const uint8_t* row = source.rows[y];
      for (int x = 0; x < width; ++x) {
        const int level = row[x];
        int column = x, target = y;
        if (source.warper &&
            !CameraPairWarper::MapRounded(source.warper->GetForwardHomography(level), x, y, column, target))
          continue;
        if (column < 0 || column >= width || target < 0 || target >= height) continue;
        int16_t& d = depth[size_t(target) * size_t(width) + size_t(column)];
        if (level > d) d = int16_t(level);
      }
    }
  }
  tbb::parallel_for(tbb::blocked_range<int>(0, height, 64), [&](const tbb::blocked_range<int>& rows) {
    for (int y = rows.begin(); y < rows.end(); ++y) {
      int16_t* d = depth.data() + size_t(y) * size_t(width);
      FillUnreached(d, width);
      for (int x = 0; x < width; ++x) out[y][x] = uint8_t(d[x]);
    }
  });
}

}  // namespace view_synthesis::depthpack

#include "viewsynth/HoleInpainting.h"

#include <algorithm>

#include <opencv2/core.hpp>
#include <opencv2/photo.hpp>

#include "common/dsp/Dsp.h"

namespace view_synthesis::viewsynth {

namespace {

constexpr double kInpaintRadius = 1.0;
// Regions at least this many empty lines apart never read each other's pixels
// (the reach of one inpainted pixel is two), and their margins stay disjoint.
constexpr int kRegionGap = 8;
// Margin kept around a region: more than the reach, so that the cut-out's
// border (where the inpainting skips and clips neighbours) is never reached.
constexpr int kRegionMargin = 4;
constexpr int kMaxCutDepth = 64;

struct Run {
  int first, last;
};

// Runs of occupied indices separated by at least `gap` unoccupied ones.
std::vector<Run> occupiedRuns(const std::vector<uint8_t>& occupied, int begin, int gap) {
  std::vector<Run> runs;
  int first = -1, last = -1;
  for (int i = 0; i < int(occupied.size()); ++i) {
    if (!occupied[i]) continue;
    const int index = begin + i;
    if (first < 0) {
      first = index;
    } else if (index - last - 1 >= gap) {
      runs.push_back({first, last});
      first = index;
    }
    last = index;
  }
  if (first >= 0) runs.push_back({first, last});
  return runs;
}

void cut(const cv::Mat& mask, const PixelBox& box, int gap, int depth, std::vector<PixelBox>& out) {
  const int columns = box.x1 - box.x0 + 1;
  std::vector<uint8_t> occupied(size_t(box.y1 - box.y0 + 1));
  for (int y = box.y0; y <= box.y1; ++y) {
    const uint8_t* row = mask.ptr<uint8_t>(y) + box.x0;
    occupied[size_t(y - box.y0)] = dsp::Kernels().scan.nextNonZero(row, 0, columns) < columns;
  }
  const std::vector<Run> bands = occupiedRuns(occupied, box.y0, gap);
  for (const Run& band : bands) {
    std::vector<uint8_t> columnOccupied(size_t(columns), 0);
    for (int y = band.first; y <= band.last; ++y) {
      const uint8_t* row = mask.ptr<uint8_t>(y) + box.x0;
      for (int x = 0; x < columns; ++x) columnOccupied[size_t(x)] |= row[x];
    }
    const std::vector<Run> groups = occupiedRuns(columnOccupied, box.x0, gap);
    for (const Run& group : groups) {
      const PixelBox part{group.first, band.first, group.last, band.last};
      const bool unchanged = part.x0 == box.x0 && part.y0 == box.y0 && part.x1 == box.x1 && part.y1 == box.y1;
      if (unchanged || depth >= kMaxCutDepth) {
        out.push_back(part);
      } else {
        cut(mask, part, gap, depth + 1, out);
      }
    }
  }
}

}  // namespace

std::vector<PixelBox> SeparateMaskRegions(const cv::Mat& mask, int gap) {
  std::vector<PixelBox> boxes;
  if (mask.empty()) return boxes;
  cut(mask, PixelBox{0, 0, mask.cols - 1, mask.rows - 1}, gap, 0, boxes);
  return boxes;
}

void InpaintHoles(cv::Mat& image, const cv::Mat& mask) {
  for (const PixelBox& box : SeparateMaskRegions(mask, kRegionGap)) {
    const int x0 = std::max(0, box.x0 - kRegionMargin);
    const int y0 = std::max(0, box.y0 - kRegionMargin);
    const int x1 = std::min(image.cols - 1, box.x1 + kRegionMargin);
    const int y1 = std::min(image.rows - 1, box.y1 + kRegionMargin);
    const cv::Rect area(x0, y0, x1 - x0 + 1, y1 - y0 + 1);
    // The margins of two regions never overlap: each area is read and written
    // by its own call only.
    const cv::Mat source = image(area).clone();
    cv::Mat target = image(area);
    cv::inpaint(source, mask(area), target, kInpaintRadius, cv::INPAINT_NS);
  }
}

}  // namespace view_synthesis::viewsynth

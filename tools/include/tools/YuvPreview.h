#pragma once

#include <opencv2/core.hpp>
#include <string>
#include <vector>

#include "common/CIYuv.h"

namespace view_synthesis::tools {

// 8-bit BGR image of a picture: BT.601 limited-range colour (each chroma
// sample covering its 2 x 2 block), or, with lumaOnly, the Y plane as grey
// exactly as stored (depth maps, masks). The picture must not be empty.
cv::Mat PictureToBgr(const CIYuv& picture, bool lumaOnly);

struct PreviewPanel {
  cv::Mat image;  // 8-bit BGR
  std::string label;
};

// Height of the label bar above each panel, and of each line of the notes below the
// panels; the text is about 14 px high, readable on a sheet shown at its own size.
constexpr int kLabelHeight = 28;
// Blank between panels and around the sheet.
constexpr int kPanelGap = 4;

// Size of the sheet ComposePanels makes of these panels and notes.
cv::Size SheetSize(const std::vector<PreviewPanel>& panels, int columns, bool withLabels,
                   const std::vector<std::string>& notes = {});

// The panels on one sheet, `columns` per row (0: all in one row), each cell
// as large as the largest panel of its column and row, each panel with its
// label above it when withLabels, then each note as text across the sheet,
// wrapped at blanks to the sheet's width. Needs at least one panel.
cv::Mat ComposePanels(const std::vector<PreviewPanel>& panels, int columns, bool withLabels,
                      const std::vector<std::string>& notes = {});

// Scales every panel by one factor (area averaging) so that the sheet of
// `columns` per row is at most maxWidth pixels wide; panels of a narrower
// sheet stay as they are. Each panel keeps at least 1 x 1 pixel.
void FitPanelsToWidth(std::vector<PreviewPanel>& panels, int columns, int maxWidth);

}  // namespace view_synthesis::tools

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
// panels, at text scale 1; the text is then about 14 px high, readable on a sheet shown
// at its own size.
constexpr int kLabelHeight = 28;
// Blank between panels and around the sheet.
constexpr int kPanelGap = 4;
// The screen a sheet is meant to be looked at on, whole.
constexpr int kScreenWidth = 1920;
constexpr int kScreenHeight = 1200;

// Height of the label bars and note lines at a text scale (at least kLabelHeight).
int LabelHeight(double textScale);

// Size of the sheet ComposePanels makes of these panels and notes.
cv::Size SheetSize(const std::vector<PreviewPanel>& panels, int columns, bool withLabels,
                   const std::vector<std::string>& notes = {}, double textScale = 1.0);

// The panels on one sheet, `columns` per row (0: all in one row), each cell
// as large as the largest panel of its column and row, each panel with its
// label above it when withLabels (wrapped at blanks to the panel's width; a
// row's label bars as high as its longest label), then each note as text across the sheet,
// wrapped at blanks to the sheet's width. Text and bars are textScale times
// their size at scale 1. Needs at least one panel.
cv::Mat ComposePanels(const std::vector<PreviewPanel>& panels, int columns, bool withLabels,
                      const std::vector<std::string>& notes = {}, double textScale = 1.0);

// The text scale that keeps labels and notes about 14 px high when the sheet
// is shown shrunk to fit a kScreenWidth x kScreenHeight screen: 1 for a sheet
// that fits, otherwise the factor by which the sheet (with text at that scale)
// is larger than the screen.
double TextScaleFor(const std::vector<PreviewPanel>& panels, int columns, bool withLabels,
                    const std::vector<std::string>& notes = {});

// Scales every panel by one factor (area averaging) so that the sheet of
// `columns` per row is at most maxWidth pixels wide; panels of a narrower
// sheet stay as they are. Each panel keeps at least 1 x 1 pixel.
void FitPanelsToWidth(std::vector<PreviewPanel>& panels, int columns, int maxWidth);

// Scales every panel down by one factor (area averaging) so that the whole
// sheet at text scale 1, label bars and wrapped notes included, is at most
// maxWidth x maxHeight pixels (0: no limit that way); panels of a sheet that
// fits stay as they are. Each panel keeps at least 1 x 1 pixel, so a sheet
// whose text alone is taller than maxHeight stays taller.
void FitPanelsToSheet(std::vector<PreviewPanel>& panels, int columns, bool withLabels,
                      const std::vector<std::string>& notes, int maxWidth, int maxHeight);

}  // namespace view_synthesis::tools

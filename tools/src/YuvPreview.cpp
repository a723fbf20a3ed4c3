/*
 * Converts YUV pictures to BGR images and arranges such images as panels on one sheet, with
 * optional labels and wrapped notes below. SheetSize and ComposePanels both build on GridOf,
 * WrapNotes and NotesHeight, so the size announced is the size drawn; a layout change belongs in
 * those helpers. FitPanelsToWidth shrinks the panels in place and so has to run before either of
 * them.
 */
#include "tools/YuvPreview.h"
#include "common/Check.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <opencv2/imgproc.hpp>

namespace view_synthesis::tools {

namespace {

// Rounds halves up and clamps before the cast, because converting an out-of-range double to
// uint8_t is undefined. 99.5 becomes 100, and -3 becomes 0.
uint8_t ToByte(double v) {
  const double r = std::floor(v + 0.5);
  return r <= 0.0 ? 0 : (r >= 255.0 ? 255 : uint8_t(r));
}

const cv::Scalar kSheetColour(24, 24, 24);
const cv::Scalar kLabelColour(48, 48, 48);
const cv::Scalar kTextColour(240, 240, 240);

}  // namespace

cv::Mat PictureToBgr(const CIYuv& picture, bool lumaOnly) {
  Check(!picture.IsEmpty(), "yuvpng", "empty picture");  // callers read the picture first
  const int h = picture.GetHeight(), w = picture.GetWidth();
  cv::Mat image(h, w, CV_8UC3);
  const uint8_t* const* Y = picture.Rows(0);
  const uint8_t* const* U = picture.Rows(1);
  const uint8_t* const* V = picture.Rows(2);
  const int ch = picture.GetChromaHeight(), cw = picture.GetChromaWidth();
  for (int y = 0; y < h; ++y) {
    uint8_t* out = image.ptr<uint8_t>(y);
    // Odd sizes: the last row or column has no chroma of its own and reuses the last one.
    const int cy = std::min(y / 2, ch - 1);
    for (int x = 0; x < w; ++x) {
      // Grey output copies Y unscaled, so a luma of 16 stays 16 here, while the colour path maps
      // it to 0. Pictures without chroma planes take this path too.
      if (lumaOnly || ch <= 0 || cw <= 0) {
        out[3 * x] = out[3 * x + 1] = out[3 * x + 2] = Y[y][x];
        continue;
      }
      const int cx = std::min(x / 2, cw - 1);
      // BT.601 conversion from limited range: luma 16 to 235 is stretched to 0 to 255, as 1.164383
      // * 219 is about 255. Chroma is centred on 128.
      const double l = 1.164383 * (Y[y][x] - 16.0);
      const double u = U[cy][cx] - 128.0, v = V[cy][cx] - 128.0;
      // OpenCV keeps the channels in the order blue, green, red, so the U term goes into the first
      // byte.
      out[3 * x] = ToByte(l + 2.017232 * u);
      out[3 * x + 1] = ToByte(l - 0.391762 * u - 0.812968 * v);
      out[3 * x + 2] = ToByte(l + 1.596027 * v);
    }
  }
  return image;
}

namespace {

constexpr int kFont = cv::FONT_HERSHEY_SIMPLEX;
constexpr double kFontScale = 0.55;

// Cell sizes of the sheet grid: widths per column, heights per row.
struct SheetGrid {
  int perRow = 0;
  int rows = 0;
  int labelHeight = 0;
  std::vector<int> cellWidth, cellHeight;
  int width = 0, height = 0;
};

SheetGrid GridOf(const std::vector<PreviewPanel>& panels, int columns, bool withLabels) {
  SheetGrid g;
  const int n = int(panels.size());
  // Zero, a negative number or more columns than panels all mean a single row. The row count
  // rounds up: 7 panels in 3 columns give (7 + 2) / 3 = 3 rows. Without panels both counts are 0,
  // which avoids the division.
  g.perRow = columns <= 0 || columns > n ? n : columns;
  g.rows = g.perRow > 0 ? (n + g.perRow - 1) / g.perRow : 0;
  g.labelHeight = withLabels ? kLabelHeight : 0;
  g.cellWidth.assign(size_t(g.perRow), 0);
  g.cellHeight.assign(size_t(g.rows), 0);
  for (int i = 0; i < n; ++i) {
    int& w = g.cellWidth[size_t(i % g.perRow)];
    int& h = g.cellHeight[size_t(i / g.perRow)];
    // A column becomes as wide as its widest panel and a row as high as its tallest, label
    // included.
    w = std::max(w, panels[size_t(i)].image.cols);
    h = std::max(h, panels[size_t(i)].image.rows + g.labelHeight);
  }
  // Starts with one gap and adds one after each cell, so 3 columns have 4 gaps. FitPanelsToWidth
  // relies on this count.
  g.width = kPanelGap;
  g.height = kPanelGap;
  for (int w : g.cellWidth) g.width += w + kPanelGap;
  for (int h : g.cellHeight) g.height += h + kPanelGap;
  return g;
}

int TextWidth(const std::string& text) {
  int baseline = 0;
  // Font, scale and thickness must equal those passed to putText, or the notes would wrap at the
  // wrong place.
  return cv::getTextSize(text, kFont, kFontScale, 1, &baseline).width;
}

// The notes as lines of at most `width` pixels, broken at blanks (a single word
// wider than that stays on its own line).
std::vector<std::string> WrapNotes(const std::vector<std::string>& notes, int width) {
  std::vector<std::string> lines;
  for (const std::string& note : notes) {
    std::string line, word;
    size_t start = 0;
    while (start <= note.size()) {
      size_t end = note.find(' ', start);
      if (end == std::string::npos) end = note.size();
      word = note.substr(start, end - start);
      start = end + 1;
      // Runs of blanks collapse, since each extra blank yields an empty word.
      if (word.empty()) continue;
      const std::string longer = line.empty() ? word : line + " " + word;
      if (!line.empty() && TextWidth(longer) > width) {
        lines.push_back(line);
        line = word;
      } else {
        line = longer;
      }
    }
    // Adds the unfinished last line. An empty note arrives here with an empty line and so becomes
    // a blank row on the sheet.
    lines.push_back(line);
  }
  return lines;
}

int NotesHeight(size_t lines) { return lines == 0 ? 0 : int(lines) * kLabelHeight + kPanelGap; }

}  // namespace

cv::Size SheetSize(const std::vector<PreviewPanel>& panels, int columns, bool withLabels,
                   const std::vector<std::string>& notes) {
  const SheetGrid g = GridOf(panels, columns, withLabels);
  const size_t lines = notes.empty() ? 0 : WrapNotes(notes, g.width - 2 * kPanelGap).size();
  return cv::Size(g.width, g.height + NotesHeight(lines));
}

cv::Mat ComposePanels(const std::vector<PreviewPanel>& panels, int columns, bool withLabels,
                      const std::vector<std::string>& notes) {
  Check(!panels.empty(), "yuvpng", "no panels");
  const SheetGrid g = GridOf(panels, columns, withLabels);
  const std::vector<std::string> lines =
      notes.empty() ? std::vector<std::string>() : WrapNotes(notes, g.width - 2 * kPanelGap);
  const int n = int(panels.size());
  cv::Mat sheet(g.height + NotesHeight(lines.size()), g.width, CV_8UC3, kSheetColour);
  int top = kPanelGap;
  for (int r = 0; r < g.rows; ++r) {
    int left = kPanelGap;
    // The second condition ends a last row that is not full.
    for (int c = 0; c < g.perRow && r * g.perRow + c < n; ++c) {
      const PreviewPanel& p = panels[size_t(r * g.perRow + c)];
      if (g.labelHeight > 0) {
        // A view into the sheet, not a copy, so the fill and the text land on the sheet and long
        // labels are cut off at the panel's width.
        cv::Mat bar = sheet(cv::Rect(left, top, p.image.cols, g.labelHeight));
        bar.setTo(kLabelColour);
        cv::putText(bar, p.label, cv::Point(5, g.labelHeight - 9), kFont, kFontScale, kTextColour, 1,
                    cv::LINE_AA);
      }
      // Panels smaller than their cell sit at its top left; the rest keeps the sheet colour.
      p.image.copyTo(sheet(cv::Rect(left, top + g.labelHeight, p.image.cols, p.image.rows)));
      left += g.cellWidth[size_t(c)] + kPanelGap;
    }
    top += g.cellHeight[size_t(r)] + kPanelGap;
  }
  // At this point top is already past the gap under the last row, which is where the height added
  // by NotesHeight begins.
  for (const std::string& line : lines) {
    cv::putText(sheet, line, cv::Point(kPanelGap + 5, top + kLabelHeight - 9), kFont, kFontScale, kTextColour, 1,
                cv::LINE_AA);
    top += kLabelHeight;
  }
  return sheet;
}

void FitPanelsToWidth(std::vector<PreviewPanel>& panels, int columns, int maxWidth) {
  if (panels.empty()) return;
  // Labels add only height, so the width is the same without them.
  const SheetGrid g = GridOf(panels, columns, false);
  const int gaps = kPanelGap * (g.perRow + 1);
  const int content = g.width - gaps;
  if (g.width <= maxWidth || content <= 0) return;
  // Gaps are not scaled, only the panels. With gaps of 30, a content of 800 and a maxWidth of 430,
  // the factor is 400 / 800 = 0.5. The lower bound of one pixel per column keeps the factor
  // positive when the gaps use up the width.
  const double factor = double(std::max(maxWidth - gaps, g.perRow)) / content;
  for (PreviewPanel& p : panels) {
    // Rounded down, so that the scaled cells never add up to more than the room.
    const int w = std::max(1, int(std::floor(p.image.cols * factor)));
    // cv::resize rejects an empty target size, so neither side may drop to 0.
    const int h = std::max(1, int(std::floor(p.image.rows * factor)));
    cv::Mat scaled;
    cv::resize(p.image, scaled, cv::Size(w, h), 0, 0, cv::INTER_AREA);
    p.image = scaled;
  }
}

}  // namespace view_synthesis::tools

/*
 * Turns YUV pictures into BGR images and lays panels out in a grid on one sheet, with optional
 * label bars above the pictures and wrapped notes below. GridOf is the single source of the
 * layout: SheetSize, ComposePanels and the fitting functions all take their cell sizes from it, so
 * a measured sheet matches the drawn one. Gaps and text keep their size when panels shrink, which
 * is why the fitting functions separate picture pixels from the rest before they compute a factor.
 */
#include "tools/YuvPreview.h"
#include "common/Check.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <opencv2/imgproc.hpp>

namespace view_synthesis::tools {

namespace {

// Rounds to nearest and clamps to 0..255. The limits are tested before the cast because converting
// an out-of-range double to uint8_t is undefined.
uint8_t ToByte(double v) {
  const double r = std::floor(v + 0.5);
  return r <= 0.0 ? 0 : (r >= 255.0 ? 255 : uint8_t(r));
}

const cv::Scalar kSheetColour(24, 24, 24);
const cv::Scalar kLabelColour(48, 48, 48);
const cv::Scalar kTextColour(240, 240, 240);

}  // namespace

// Writes blue, green, red. Luma 16 with chroma 128 gives 0 in each channel, and luma 235 gives
// 1.164383 * 219, which rounds to 255. With lumaOnly the Y byte is copied unstretched, so 16 stays
// 16.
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
      // This test must precede any chroma access: without chroma rows or columns, cy or cx would
      // be -1.
      if (lumaOnly || ch <= 0 || cw <= 0) {
        out[3 * x] = out[3 * x + 1] = out[3 * x + 2] = Y[y][x];
        continue;
      }
      const int cx = std::min(x / 2, cw - 1);
      const double l = 1.164383 * (Y[y][x] - 16.0);
      const double u = U[cy][cx] - 128.0, v = V[cy][cx] - 128.0;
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

// Scaled text: font size, stroke and the baseline's distance from the bottom of its bar.
struct TextStyle {
  double font = kFontScale;
  int thickness = 1;
  int lineHeight = kLabelHeight;
  int descent = 9;
};

// Scales below 1 count as 1. A scale of 2 gives font 1.1, thickness 2 and descent 18.
TextStyle StyleOf(double textScale) {
  const double s = std::max(1.0, textScale);
  TextStyle t;
  t.font = kFontScale * s;
  t.thickness = std::max(1, int(std::lround(s)));
  t.lineHeight = LabelHeight(s);
  t.descent = int(std::lround(9 * s));
  return t;
}

int TextWidth(const std::string& text, const TextStyle& style) {
  int baseline = 0;
  return cv::getTextSize(text, kFont, style.font, style.thickness, &baseline).width;
}

// The notes as lines of at most `width` pixels, broken at blanks (a single word
// wider than that stays on its own line).
std::vector<std::string> WrapNotes(const std::vector<std::string>& notes, int width, const TextStyle& style) {
  std::vector<std::string> lines;
  for (const std::string& note : notes) {
    std::string line, word;
    size_t start = 0;
    // The end is included so that the last word is taken too: start reaches size + 1 after it,
    // which ends the loop.
    while (start <= note.size()) {
      size_t end = note.find(' ', start);
      if (end == std::string::npos) end = note.size();
      word = note.substr(start, end - start);
      start = end + 1;
      // Runs of blanks yield empty words, so they collapse into one blank.
      if (word.empty()) continue;
      const std::string longer = line.empty() ? word : line + " " + word;
      if (!line.empty() && TextWidth(longer, style) > width) {
        lines.push_back(line);
        line = word;
      } else {
        line = longer;
      }
    }
    // Pushed even when empty: every note takes at least one line, so an empty label still gets a
    // bar.
    lines.push_back(line);
  }
  return lines;
}

// Cell sizes of the sheet grid: widths per column, heights per row (label bar included), and
// each panel's label as lines wrapped to the panel's width.
struct SheetGrid {
  int perRow = 0;
  int rows = 0;
  std::vector<int> cellWidth, cellHeight, labelHeight;
  std::vector<std::vector<std::string>> labelLines;
  int width = 0, height = 0;
};

constexpr int kMinLabelWrap = 160;

// font / kFontScale recovers the text scale, so the indent is 5 pixels at scale 1 and 10 at scale
// 2.
int TextIndent(const TextStyle& style) { return int(std::lround(5 * style.font / kFontScale)); }

// withLabels false: no label bars (style unused).
SheetGrid GridOf(const std::vector<PreviewPanel>& panels, int columns, bool withLabels,
                 const TextStyle& style = TextStyle()) {
  SheetGrid g;
  const int n = int(panels.size());
  // Zero, negative or too many columns put all panels in one row.
  g.perRow = columns <= 0 || columns > n ? n : columns;
  // Rounded up: 5 panels in 2 columns need 3 rows. Without panels both counts are 0 and the loops
  // below never divide by perRow.
  g.rows = g.perRow > 0 ? (n + g.perRow - 1) / g.perRow : 0;
  g.cellWidth.assign(size_t(g.perRow), 0);
  g.cellHeight.assign(size_t(g.rows), 0);
  g.labelHeight.assign(size_t(g.rows), 0);
  g.labelLines.resize(size_t(n));
  for (int i = 0; i < n; ++i) {
    if (!withLabels) continue;
    const PreviewPanel& p = panels[size_t(i)];
    // Labels of pictures narrower than kMinLabelWrap stay on one line, cut at the panel's edge.
    const int wrap = std::max(p.image.cols, int(std::lround(kMinLabelWrap * style.font / kFontScale)));
    g.labelLines[size_t(i)] = WrapNotes({p.label}, wrap - 2 * TextIndent(style), style);
    // The tallest label of a row sets the bar height for the whole row, so its pictures start at
    // the same height.
    int& bar = g.labelHeight[size_t(i / g.perRow)];
    bar = std::max(bar, int(g.labelLines[size_t(i)].size()) * style.lineHeight);
  }
  // A second pass, because a cell's height needs the final bar height of its row.
  for (int i = 0; i < n; ++i) {
    int& w = g.cellWidth[size_t(i % g.perRow)];
    int& h = g.cellHeight[size_t(i / g.perRow)];
    w = std::max(w, panels[size_t(i)].image.cols);
    h = std::max(h, panels[size_t(i)].image.rows + g.labelHeight[size_t(i / g.perRow)]);
  }
  // One gap before the first cell and one after each: perRow + 1 across and rows + 1 down. The
  // fitting functions subtract exactly these.
  g.width = kPanelGap;
  g.height = kPanelGap;
  for (int w : g.cellWidth) g.width += w + kPanelGap;
  for (int h : g.cellHeight) g.height += h + kPanelGap;
  return g;
}

int NotesHeight(size_t lines, const TextStyle& style) {
  // The grid already ends in a gap, so the notes add only the one below them.
  return lines == 0 ? 0 : int(lines) * style.lineHeight + kPanelGap;
}

// The panels scaled by factor (rounded down, at least 1 x 1), from the originals.
std::vector<PreviewPanel> Scaled(const std::vector<PreviewPanel>& panels, double factor) {
  // Copies share their pixels with the originals, so each resize below writes into a new image and
  // leaves the originals intact.
  std::vector<PreviewPanel> out = panels;
  for (PreviewPanel& p : out) {
    // Rounded down, so that the scaled cells never add up to more than the room.
    const int w = std::max(1, int(std::floor(p.image.cols * factor)));
    const int h = std::max(1, int(std::floor(p.image.rows * factor)));
    if (w == p.image.cols && h == p.image.rows) continue;
    cv::Mat scaled;
    cv::resize(p.image, scaled, cv::Size(w, h), 0, 0, cv::INTER_AREA);
    p.image = scaled;
  }
  return out;
}

}  // namespace

int LabelHeight(double textScale) {
  return std::max(kLabelHeight, int(std::lround(kLabelHeight * textScale)));
}

cv::Size SheetSize(const std::vector<PreviewPanel>& panels, int columns, bool withLabels,
                   const std::vector<std::string>& notes, double textScale) {
  const TextStyle style = StyleOf(textScale);
  const SheetGrid g = GridOf(panels, columns, withLabels, style);
  // Must wrap to the same width and style as ComposePanels, or the predicted height would differ
  // from the drawn one.
  const size_t lines = notes.empty() ? 0 : WrapNotes(notes, g.width - 2 * kPanelGap, style).size();
  return cv::Size(g.width, g.height + NotesHeight(lines, style));
}

cv::Mat ComposePanels(const std::vector<PreviewPanel>& panels, int columns, bool withLabels,
                      const std::vector<std::string>& notes, double textScale) {
  Check(!panels.empty(), "yuvpng", "no panels");
  const TextStyle style = StyleOf(textScale);
  const SheetGrid g = GridOf(panels, columns, withLabels, style);
  const std::vector<std::string> lines =
      notes.empty() ? std::vector<std::string>() : WrapNotes(notes, g.width - 2 * kPanelGap, style);
  const int n = int(panels.size());
  const int indent = TextIndent(style);
  cv::Mat sheet(g.height + NotesHeight(lines.size(), style), g.width, CV_8UC3, kSheetColour);
  int top = kPanelGap;
  for (int r = 0; r < g.rows; ++r) {
    int left = kPanelGap;
    // The second condition ends a last row that is not full.
    for (int c = 0; c < g.perRow && r * g.perRow + c < n; ++c) {
      const PreviewPanel& p = panels[size_t(r * g.perRow + c)];
      const int barHeight = g.labelHeight[size_t(r)];
      if (barHeight > 0) {
        // A view into the sheet, as wide as the picture: text drawn through it is cut at the
        // panel's edge and cannot reach the neighbour.
        cv::Mat bar = sheet(cv::Rect(left, top, p.image.cols, barHeight));
        bar.setTo(kLabelColour);
        int baseline = style.lineHeight - style.descent;
        for (const std::string& line : g.labelLines[size_t(r * g.perRow + c)]) {
          cv::putText(bar, line, cv::Point(indent, baseline), kFont, style.font, kTextColour, style.thickness,
                      cv::LINE_AA);
          baseline += style.lineHeight;
        }
      }
      // The panel must be CV_8UC3 like the sheet, since copyTo converts no types.
      p.image.copyTo(sheet(cv::Rect(left, top + barHeight, p.image.cols, p.image.rows)));
      // Advances by the column's width, not the panel's, to keep columns aligned below narrower
      // pictures.
      left += g.cellWidth[size_t(c)] + kPanelGap;
    }
    top += g.cellHeight[size_t(r)] + kPanelGap;
  }
  // Here top equals g.height, just past the grid's last gap.
  for (const std::string& line : lines) {
    cv::putText(sheet, line, cv::Point(kPanelGap + indent, top + style.lineHeight - style.descent), kFont,
                style.font, kTextColour, style.thickness, cv::LINE_AA);
    top += style.lineHeight;
  }
  return sheet;
}

double TextScaleFor(const std::vector<PreviewPanel>& panels, int columns, bool withLabels,
                    const std::vector<std::string>& notes) {
  // Larger text makes the sheet larger again; a few rounds settle it.
  double scale = 1.0;
  // Each round measures the sheet at the previous scale. The fixed count bounds the work without a
  // convergence test.
  for (int round = 0; round < 4; ++round) {
    const cv::Size size = SheetSize(panels, columns, withLabels, notes, scale);
    scale = std::max({1.0, double(size.width) / kScreenWidth, double(size.height) / kScreenHeight});
  }
  return scale;
}

void FitPanelsToWidth(std::vector<PreviewPanel>& panels, int columns, int maxWidth) {
  if (panels.empty()) return;
  // Labels can be left out because they never widen a cell.
  const SheetGrid g = GridOf(panels, columns, false);
  const int gaps = kPanelGap * (g.perRow + 1);
  const int content = g.width - gaps;
  if (g.width <= maxWidth || content <= 0) return;
  // Only picture pixels shrink: with 1000 of content, 30 of gaps and a limit of 530, the factor is
  // 0.5. At least one pixel per column remains.
  panels = Scaled(panels, double(std::max(maxWidth - gaps, g.perRow)) / content);
}

void FitPanelsToSheet(std::vector<PreviewPanel>& panels, int columns, bool withLabels,
                      const std::vector<std::string>& notes, int maxWidth, int maxHeight) {
  if (panels.empty()) return;
  const SheetGrid g = GridOf(panels, columns, false);
  const int contentWidth = g.width - kPanelGap * (g.perRow + 1);
  const int contentHeight = g.height - kPanelGap * (g.rows + 1);
  if (contentWidth <= 0 || contentHeight <= 0) return;
  // Always relative to the original panels, also after several rounds.
  double factor = 1.0;
  // A limit of 0 or less means no limit, here and for the height.
  if (maxWidth > 0 && g.width > maxWidth)
    factor = double(std::max(maxWidth - (g.width - contentWidth), g.perRow)) / contentWidth;
  std::vector<PreviewPanel> fitted = factor < 1.0 ? Scaled(panels, factor) : panels;
  // The text's height does not scale with the panels, and a narrower sheet wraps its notes
  // into more lines: shrink until the whole sheet fits (or the panels are down to 1 pixel).
  for (int round = 0; maxHeight > 0 && round < 16; ++round) {
    const int height = SheetSize(fitted, columns, withLabels, notes).height;
    if (height <= maxHeight) break;
    const int pictures = GridOf(fitted, columns, false).height - kPanelGap * (g.rows + 1);
    // What is left for pictures after gaps, labels and notes: height 1200 with 1000 of pictures
    // and a limit of 900 leaves 700, so the factor is multiplied by 0.7.
    const int room = maxHeight - (height - pictures);
    // Each row is down to one pixel, so further shrinking gains nothing.
    if (pictures <= g.rows) break;
    const double next = room <= 0 ? 0.0 : factor * double(room) / pictures;
    // Forces a drop of at least 0.1 percent per round, even when the computed step is tiny.
    factor = std::min(next, factor * 0.999);
    // Scaling from the originals keeps rounding and resampling losses from adding up, so panels is
    // replaced only after the loop.
    fitted = Scaled(panels, factor);
  }
  panels = fitted;
}

}  // namespace view_synthesis::tools

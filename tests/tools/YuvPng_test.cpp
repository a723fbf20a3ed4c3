#include <gtest/gtest.h>

#include <cstdint>
#include <opencv2/core.hpp>
#include <string>
#include <vector>

#include "TestSupport.h"
#include "common/CIYuv.h"
#include "tools/YuvPreview.h"

using namespace view_synthesis;
using namespace view_synthesis::tools;
using testsupport::TempDir;

namespace {

// The uint8_t casts stop bytes of 0x80 and above from being sign-extended where char is signed.
// Bytes 00 00 01 02 give 258. The caller must make sure that at + 3 lies inside the string.
uint32_t bigEndian32(const std::string& s, size_t at) {
  return (uint32_t(uint8_t(s[at])) << 24) | (uint32_t(uint8_t(s[at + 1])) << 16) |
         (uint32_t(uint8_t(s[at + 2])) << 8) | uint32_t(uint8_t(s[at + 3]));
}

uint32_t crc32(const std::string& bytes, size_t at, size_t length) {
  uint32_t crc = 0xffffffffu;
  for (size_t i = at; i < at + length; ++i) {
    crc ^= uint8_t(bytes[i]);
    // 0u - (crc & 1u) is all ones for a set low bit and zero otherwise, so the polynomial is
    // applied only when a 1 is shifted out.
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}

// valid stays false on every early return, although chunks and the size may already hold what was
// read before it.
struct PngLayout {
  bool valid = false;
  uint32_t width = 0, height = 0;
  std::vector<std::string> chunks;
};

// Walks the chunk structure of a PNG file and checks every chunk's CRC.
PngLayout readPngLayout(const std::string& png) {
  PngLayout layout;
  if (png.compare(0, 8, std::string("\x89PNG\r\n\x1a\n", 8)) != 0) return layout;
  size_t at = 8;
  // 12 bytes is the smallest chunk: length, type and CRC of 4 bytes each, with no data.
  while (at + 12 <= png.size()) {
    const uint32_t length = bigEndian32(png, at);
    if (at + 12 + length > png.size()) return layout;
    const std::string type = png.substr(at + 4, 4);
    // The CRC covers type and data but not the length field, hence 4 + length bytes from at + 4.
    // The bounds check above keeps these reads inside the file.
    if (crc32(png, at + 4, 4 + length) != bigEndian32(png, at + 8 + length)) return layout;
    if (type == "IHDR") {
      layout.width = bigEndian32(png, at + 8);
      layout.height = bigEndian32(png, at + 12);
    }
    layout.chunks.push_back(type);
    at += 12 + length;
  }
  // Fewer than 12 leftover bytes end the loop with at short of the size, so trailing data makes
  // the file invalid.
  layout.valid = at == png.size() && !layout.chunks.empty() && layout.chunks.front() == "IHDR" &&
                 layout.chunks.back() == "IEND";
  return layout;
}

cv::Vec3b at(const cv::Mat& m, int row, int col) { return m.at<cv::Vec3b>(row, col); }

TEST(Preview, ConvertsLimitedRangeColourAndShowsLumaAsStored) {
  // Only one chroma sample is set below. The grey expectations rely on a new picture having
  // neutral chroma (128).
  CIYuv p(4, 4, kYuv420);
  const uint8_t luma[4] = {235, 16, 81, 126};
  for (int r = 0; r < 4; ++r) {
    for (int c = 0; c < 4; ++c) p.Row(0, r)[c] = luma[r];
  }
  // Chroma sample (1, 1) covers rows 2-3, columns 2-3: red's U and V there.
  p.Row(1, 1)[1] = 90;
  p.Row(2, 1)[1] = 240;
  const cv::Mat colour = PictureToBgr(p, false);
  EXPECT_EQ(at(colour, 0, 0), cv::Vec3b(255, 255, 255));  // white
  EXPECT_EQ(at(colour, 1, 3), cv::Vec3b(0, 0, 0));        // black
  // Vec3b is in B, G, R order. Red is 1.164 * (81 - 16) + 1.596 * (240 - 128) = 254.4, and the
  // other two fall just below 0 and are clamped.
  EXPECT_EQ(at(colour, 2, 2), cv::Vec3b(0, 0, 254));      // red (Y 81, U 90, V 240)
  EXPECT_EQ(at(colour, 2, 1), cv::Vec3b(76, 76, 76));     // the same Y without chroma
  EXPECT_EQ(at(colour, 3, 0), cv::Vec3b(128, 128, 128));
  const cv::Mat luma1 = PictureToBgr(p, true);
  // Luma mode skips the range expansion: 81 stays 81, where the colour path gives 76.
  EXPECT_EQ(at(luma1, 2, 2), cv::Vec3b(81, 81, 81));
  EXPECT_EQ(at(luma1, 1, 0), cv::Vec3b(16, 16, 16));
}

TEST(Preview, PlacesPanelsOnAGridWithLabelBars) {
  std::vector<PreviewPanel> panels(2);
  panels[0].image = cv::Mat(6, 8, CV_8UC3, cv::Scalar(10, 20, 30));
  panels[0].label = "a";
  panels[1].image = cv::Mat(10, 4, CV_8UC3, cv::Scalar(200, 100, 50));
  panels[1].label = "b";
  const cv::Mat row = ComposePanels(panels, 0, true);
  EXPECT_EQ(row.size(), cv::Size(4 + 8 + 4 + 4 + 4, 4 + 10 + kLabelHeight + 4));
  EXPECT_EQ(row.size(), SheetSize(panels, 0, true));
  EXPECT_EQ(at(row, 4 + kLabelHeight, 4), cv::Vec3b(10, 20, 30));
  EXPECT_EQ(at(row, 4 + kLabelHeight + 9, 16 + 3), cv::Vec3b(200, 100, 50));
  EXPECT_EQ(at(row, 4 + kLabelHeight + 6, 4), cv::Vec3b(24, 24, 24));  // below the shorter panel
  // A label wider than its panel wraps at blanks; the bars of its row grow with it.
  std::vector<PreviewPanel> wide = panels;
  wide[1].image = cv::Mat(10, 200, CV_8UC3, cv::Scalar(200, 100, 50));
  wide[1].label = "a label far too long for a picture of two hundred pixels";
  const cv::Mat wrapped = ComposePanels(wide, 0, true);
  EXPECT_EQ(wrapped.size(), SheetSize(wide, 0, true));
  const int bars = wrapped.rows - (4 + 10 + 4);
  EXPECT_GE(bars, 2 * kLabelHeight);
  EXPECT_EQ(bars % kLabelHeight, 0);
  EXPECT_EQ(at(wrapped, 4 + bars, 4), cv::Vec3b(10, 20, 30));  // the short label's panel sits as low
  const cv::Mat column = ComposePanels(panels, 1, false);
  EXPECT_EQ(column.size(), cv::Size(4 + 8 + 4, 4 + 6 + 4 + 10 + 4));
  EXPECT_EQ(at(column, 4 + 6 + 4, 4), cv::Vec3b(200, 100, 50));
}

TEST(Preview, ScalesPanelsToTheSheetWidthAndWrapsNotesBelowThem) {
  // Two 1024 x 768 panels a row: 2060 px across at their own size.
  std::vector<PreviewPanel> panels(4);
  for (PreviewPanel& p : panels) p.image = cv::Mat(768, 1024, CV_8UC3, cv::Scalar(90, 90, 90));
  panels[3].image = cv::Mat(384, 512, CV_8UC3, cv::Scalar(200, 100, 50));
  FitPanelsToWidth(panels, 2, 1600);
  const int room = 1600 - 3 * kPanelGap;  // 1588 px for two panels
  EXPECT_EQ(panels[0].image.size(), cv::Size(794, 595));  // floor(1024 * 1588 / 2048), floor(768 * ...)
  // One scale, 1588 / 2048, applies to all panels, so the half-size panel stays half as large: 512
  // becomes 397 and 384 becomes 297 (297.75 rounded down).
  EXPECT_EQ(panels[3].image.size(), cv::Size(397, 297));
  EXPECT_LE(SheetSize(panels, 2, true).width, 1600);
  EXPECT_EQ(SheetSize(panels, 2, true).width, 3 * kPanelGap + room);
  EXPECT_EQ(at(panels[3].image, 100, 100), cv::Vec3b(200, 100, 50));  // area averaging keeps flat colours
  std::vector<PreviewPanel> narrow(1);
  narrow[0].image = cv::Mat(6, 8, CV_8UC3);
  FitPanelsToWidth(narrow, 0, 1600);
  EXPECT_EQ(narrow[0].image.size(), cv::Size(8, 6));  // a narrower sheet keeps its size

  const std::vector<std::string> oneLine = {"short note"};
  const std::string words(60, 'x');
  // 243 characters that can break only at three spaces.
  const std::vector<std::string> wrapped = {words + " " + words + " " + words + " " + words};
  const int grid = SheetSize(panels, 2, true).height;
  EXPECT_EQ(SheetSize(panels, 2, true, oneLine).height, grid + kLabelHeight + kPanelGap);
  const cv::Mat sheet = ComposePanels(panels, 2, true, wrapped);
  EXPECT_EQ(sheet.size(), SheetSize(panels, 2, true, wrapped));
  EXPECT_GE(sheet.rows, grid + 2 * kLabelHeight);  // too long for one line of 1600 px
  EXPECT_EQ(sheet.cols, 1600);
}

// Rows of a label bar holding text (any pixel much brighter than the bar).
int inkRows(const cv::Mat& sheet, int top, int height, int width) {
  int first = -1, last = -1;
  for (int r = top; r < top + height; ++r) {
    for (int c = 0; c < width; ++c) {
      if (sheet.at<cv::Vec3b>(r, c)[0] > 140) {
        if (first < 0) first = r;
        last = r;
        break;
      }
    }
  }
  return first < 0 ? 0 : last - first + 1;
}

TEST(Preview, ScalesTheTextWithASheetLargerThanTheScreen) {
  std::vector<PreviewPanel> small(2);
  for (PreviewPanel& p : small) {
    p.image = cv::Mat(192, 256, CV_8UC3, cv::Scalar(0, 0, 0));
    p.label = "target 1 at Tg: 35.12 dB";
  }
  EXPECT_EQ(TextScaleFor(small, 0, true), 1.0);
  const cv::Mat plain = ComposePanels(small, 0, true);
  const int ink = inkRows(plain, kPanelGap, kLabelHeight, 256);
  EXPECT_GE(ink, 14);  // ascenders to descenders
  EXPECT_LT(ink, kLabelHeight);

  // Two 3000 x 1500 panels a row: 6012 px across, about 3.1 screens wide.
  std::vector<PreviewPanel> large = small;
  for (PreviewPanel& p : large) p.image = cv::Mat(1500, 3000, CV_8UC3, cv::Scalar(0, 0, 0));
  const double scale = TextScaleFor(large, 0, true, {"a note"});
  const cv::Size size = SheetSize(large, 0, true, {"a note"}, scale);
  EXPECT_NEAR(scale, double(size.width) / kScreenWidth, 1e-9);
  EXPECT_EQ(size.height, 3 * kPanelGap + 1500 + 2 * LabelHeight(scale));
  const cv::Mat sheet = ComposePanels(large, 0, true, {"a note"}, scale);
  EXPECT_EQ(sheet.size(), size);
  // Shown shrunk to the screen's width, the label is as high as on a sheet that fits.
  const double shown = double(kScreenWidth) / sheet.cols;
  EXPECT_GE(inkRows(sheet, kPanelGap, LabelHeight(scale), 3000) * shown, ink - 1.0);
  EXPECT_GE(LabelHeight(scale) * shown, kLabelHeight - 1.0);
}

TEST(Preview, FitsTheWholeSheetIntoTheScreen) {
  // Four target and ground-truth pairs of 1024 x 768, two pairs a row, with a note.
  const std::vector<std::string> note = {std::string(400, 'n')};
  std::vector<PreviewPanel> wide(8);
  for (PreviewPanel& p : wide) p.image = cv::Mat(768, 1024, CV_8UC3, cv::Scalar(90, 90, 90));
  FitPanelsToSheet(wide, 4, true, note, kScreenWidth, kScreenHeight);
  EXPECT_EQ(wide[0].image.size(), cv::Size(475, 356));  // floor(1024 * 1900 / 4096): width-bound
  // Two rows of pictures and one line of notes (a single word stays on one line).
  EXPECT_EQ(SheetSize(wide, 4, true, note),
            cv::Size(1920, kPanelGap + 2 * (kLabelHeight + 356 + kPanelGap) + kLabelHeight + kPanelGap));
  EXPECT_EQ(TextScaleFor(wide, 4, true, note), 1.0);

  // The same pairs one a row: height-bound, the notes wrapped at the narrower width.
  std::vector<PreviewPanel> tall(8);
  for (PreviewPanel& p : tall) p.image = cv::Mat(768, 1024, CV_8UC3, cv::Scalar(90, 90, 90));
  const std::vector<std::string> words = {"word word word word word word word word word word word word word"};
  FitPanelsToSheet(tall, 2, true, words, kScreenWidth, kScreenHeight);
  const cv::Size size = SheetSize(tall, 2, true, words);
  EXPECT_LE(size.height, kScreenHeight);
  EXPECT_GT(size.height, kScreenHeight - 8);  // rounded down, but not much below
  EXPECT_LT(size.width, 1000);
  EXPECT_NEAR(tall[7].image.cols * 0.75, tall[7].image.rows, 1.0);  // one factor for both sides
  EXPECT_EQ(at(tall[7].image, 10, 10), cv::Vec3b(90, 90, 90));

  std::vector<PreviewPanel> fits(1);
  fits[0].image = cv::Mat(6, 8, CV_8UC3);
  FitPanelsToSheet(fits, 0, true, note, kScreenWidth, kScreenHeight);
  EXPECT_EQ(fits[0].image.size(), cv::Size(8, 6));  // a sheet that fits keeps its size
}

class PngTool : public ::testing::Test {
 protected:
  // Runs the program with the test's own directory as working directory, so bare file names in the
  // arguments refer to files in dir.
  testsupport::RunResult png(const std::string& arguments) {
    return testsupport::run(testsupport::binDir() + "/yuvpng " + arguments, dir.path());
  }
  TempDir dir;
};

TEST_F(PngTool, WritesAValidPngOfTheWholeSheet) {
  // Two frames of 16 x 8 and one of 8 x 4.
  testsupport::writeFile(dir.file("a.yuv"), std::string(192, char(60)) + std::string(192, char(200)));
  testsupport::writeFile(dir.file("b.yuv"), std::string(48, char(128)));
  const auto r =
      png("-o sheet.png --size 16x8 --frame 1 a.yuv --luma --label depth --size 8x4 --frame 0 b.yuv");
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, "yuvpng: 2 picture(s) written to sheet.png\n");
  const PngLayout layout = readPngLayout(testsupport::readFile(dir.file("sheet.png")));
  EXPECT_TRUE(layout.valid);
  EXPECT_EQ(layout.width, uint32_t(4 + 16 + 4 + 8 + 4));
  EXPECT_EQ(layout.height, uint32_t(4 + kLabelHeight + 8 + 4));
  const auto plain = png("-o plain.png --no-labels --columns 1 --size 16x8 a.yuv a.yuv");
  ASSERT_EQ(plain.exitCode, 0) << plain.err;
  const PngLayout stacked = readPngLayout(testsupport::readFile(dir.file("plain.png")));
  EXPECT_TRUE(stacked.valid);
  EXPECT_EQ(stacked.width, uint32_t(4 + 16 + 4));
  EXPECT_EQ(stacked.height, uint32_t(4 + 8 + 4 + 8 + 4));

  // Two 64 x 32 pictures one above the other, fitted into 100 x 110 with their labels: 110 -
  // 3 gaps - 2 label bars leave 42 rows for the two, 21 rows and 42 columns each.
  testsupport::writeFile(dir.file("c.yuv"), std::string(64 * 32 * 3 / 2, char(128)));
  const auto fitted = png("-o boxed.png --columns 1 --max-width 100 --max-height 110 --size 64x32 c.yuv c.yuv");
  ASSERT_EQ(fitted.exitCode, 0) << fitted.err;
  const PngLayout box = readPngLayout(testsupport::readFile(dir.file("boxed.png")));
  EXPECT_TRUE(box.valid);
  EXPECT_EQ(box.width, uint32_t(4 + 42 + 4));
  EXPECT_EQ(box.height, uint32_t(3 * 4 + 2 * (kLabelHeight + 21)));
}

struct BadPng {
  const char* arguments;
  const char* message;
};

TEST_F(PngTool, RejectsBadArgumentsWithExitCode1) {
  testsupport::writeFile(dir.file("a.yuv"), std::string(192, char(60)));
  const BadPng cases[] = {
      {"-o x.png a.yuv", "give --size WxH before the first input"},
      {"-o x.png --size 16x8 --frame 1 a.yuv", "a.yuv has 1 frame of 16x8; there is no frame 1"},
      {"-o x.png --size 16x6 a.yuv", "not a whole number of 16x6 4:2:0 frames"},
      {"-o x.png --size 16x8 missing.yuv", "cannot open missing.yuv"},
      {"--size 16x8 a.yuv", "give the output file with -o OUT.png"},
      {"-o x.jpg --size 16x8 a.yuv", "-o needs a file name ending in .png"},
      {"-o x.png --size 16x8", "give at least one input file"},
      {"-o x.png --size 16x8 --frame -1 a.yuv", "--frame needs a frame number >= 0"},
      {"-o x.png --bright a.yuv", "unknown option --bright"},
      {"-o nofolder/x.png --size 16x8 a.yuv", "cannot write nofolder/x.png"},
      {"-o x.png --max-width 99 --size 16x8 a.yuv", "--max-width needs a number 100 ... 16384"},
      {"-o x.png --max-height 99 --size 16x8 a.yuv", "--max-height needs a number 100 ... 16384"},
  };
  for (const BadPng& c : cases) {
    SCOPED_TRACE(c.arguments);
    const auto r = png(c.arguments);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
  }
  EXPECT_EQ(testsupport::checksum(dir.file("x.png")), "missing");
  const auto help = png("--help");
  EXPECT_EQ(help.exitCode, 0);
  EXPECT_NE(help.out.find("Usage: yuvpng -o OUT.png"), std::string::npos);
}

}  // namespace

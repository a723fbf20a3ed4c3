// yuvpng: writes chosen frames of raw 4:2:0 sequences as one PNG picture,
// side by side with labels, for a person to look at.

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <opencv2/imgcodecs.hpp>
#include <string>
#include <vector>

#include "tools/ArgParse.h"
#include "tools/SequenceFile.h"
#include "tools/YuvPreview.h"

using namespace view_synthesis;
using namespace view_synthesis::tools;

namespace {

// Reads the arguments from left to right as a small script: options change the current settings,
// and each input file is opened, read and converted to a panel at once with the settings in force
// at that point. The order on the command line therefore matters for size, frame, colour mode and
// label, but not for the output name or the layout options. After the loop the panels are scaled
// if a limit was given, then the text scale and sheet size are worked out, and the sheet is
// composed and saved only if its size is acceptable.
const char* const kUsage =
    "Usage: yuvpng -o OUT.png [--columns N] [--no-labels] [--max-width N] [--max-height N]\n"
    "              [--note TEXT]...\n"
    "              {[--size WxH] [--frame N] [--luma | --colour] [--label TEXT]\n"
    "               INPUT.yuv} ...\n"
    "Writes one frame of each raw 4:2:0 input as a PNG picture, several side by side.\n"
    "\n"
    "  -o, --out FILE   the PNG file to write (required)\n"
    "  --columns N      pictures per row (default: all in one row)\n"
    "  --no-labels      no label bar above the pictures\n"
    "  --max-width N    scale all pictures down by one factor so the sheet is at most\n"
    "                   N pixels wide (N >= 100; default: pictures at their own size)\n"
    "  --max-height N   likewise, so the whole sheet, labels and notes included, is at\n"
    "                   most N pixels high (N >= 100)\n"
    "  --note TEXT      a line of text below the pictures, wrapped to the sheet's width\n"
    "                   (repeatable; one paragraph each)\n"
    "Labels and notes are about 14 px high; on a sheet larger than a 1920 x 1200 screen\n"
    "they grow with it, so that they keep that height when the sheet is shown fitted to one.\n"
    "These apply to every input after them, until changed:\n"
    "  --size WxH       picture size of the inputs (required before the first input)\n"
    "  --frame N        frame to show, counted from 0 (default 0)\n"
    "  --luma           show the Y plane as grey, as stored (depth maps, masks)\n"
    "  --colour         show colour, BT.601 limited range (default)\n"
    "This applies to the next input only:\n"
    "  --label TEXT     its label (default: the file name and the frame number)\n"
    "\n"
    "Example: yuvpng -o look.png --size 1024x768 view1.yuv view2.yuv --luma depth2.yuv\n"
    "         --size 512x384 depthbind_QUARTER.yuv\n";

int Fail(const std::string& message) {
  std::fprintf(stderr, "yuvpng: %s\n", message.c_str());
  return 1;
}

// Keeps what follows the last '/', so "out/view1.yuv" becomes "view1.yuv"; a path without a slash
// is returned whole.
std::string BaseName(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Ignores case and wants at least one character before the extension: "a.PNG" passes, a bare
// ".png" does not. The check matters because cv::imwrite chooses the file format from the
// extension.
bool EndsWithPng(const std::string& name) {
  if (name.size() < 5) return false;
  std::string tail = name.substr(name.size() - 4);
  // The cast to unsigned char is required, as std::tolower is undefined for negative values and
  // char may be signed.
  for (char& c : tail) c = char(std::tolower(static_cast<unsigned char>(c)));
  return tail == ".png";
}

constexpr int kMaxSide = 16384;
// 2^28 = 268435456 pixels, just what one picture of the largest size, 16384x16384, holds. It
// bounds both the sum of the inputs and the finished sheet.
constexpr int64_t kMaxSheetPixels = int64_t(1) << 28;

}  // namespace

int main(int argc, char** argv) {
  std::string outPath;
  // Zero means not given, which the parser cannot produce as it starts at 1. The same holds for
  // maxWidth and maxHeight below, whose smallest accepted value is 100.
  int64_t columns = 0;
  bool withLabels = true;
  int width = 0, height = 0;
  int64_t frame = 0;
  bool lumaOnly = false;
  std::string nextLabel;
  // Kept apart from the text so that an explicitly empty --label gives an empty label instead of
  // the default one.
  bool haveLabel = false;
  std::vector<PreviewPanel> panels;
  std::vector<std::string> notes;
  int64_t maxWidth = 0, maxHeight = 0;
  int64_t inputPixels = 0;

  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      std::fputs(kUsage, stdout);
      return 0;
    }
    // Captures i by reference and moves it past the value, so the loop does not see that argument
    // again. At the end of the command line it returns false and leaves v alone.
    auto value = [&](std::string& v) {
      if (i + 1 >= argc) return false;
      v = argv[++i];
      return true;
    };
    std::string v;
    if (arg == "-o" || arg == "--out") {
      if (!value(v) || !EndsWithPng(v)) return Fail(arg + " needs a file name ending in .png");
      outPath = v;
    } else if (arg == "--columns") {
      if (!value(v) || !ParseInteger(v, 1, 1000, columns)) return Fail("--columns needs a number 1 ... 1000");
    } else if (arg == "--max-width") {
      if (!value(v) || !ParseInteger(v, 100, kMaxSide, maxWidth))
        return Fail("--max-width needs a number 100 ... " + std::to_string(kMaxSide));
    } else if (arg == "--max-height") {
      if (!value(v) || !ParseInteger(v, 100, kMaxSide, maxHeight))
        return Fail("--max-height needs a number 100 ... " + std::to_string(kMaxSide));
    } else if (arg == "--note") {
      if (!value(v)) return Fail("--note needs a text");
      notes.push_back(v);
    } else if (arg == "--no-labels") {
      withLabels = false;
    } else if (arg == "--size") {
      if (!value(v) || !ParseSize(v, kMaxSide, width, height)) {
        return Fail("--size needs WxH, each 1 ... " + std::to_string(kMaxSide));
      }
    } else if (arg == "--frame") {
      if (!value(v) || !ParseInteger(v, 0, INT64_MAX, frame))
        return Fail("--frame needs a frame number >= 0");
    } else if (arg == "--luma") {
      lumaOnly = true;
    } else if (arg == "--colour" || arg == "--color") {
      lumaOnly = false;
    } else if (arg == "--label") {
      if (!value(v)) return Fail("--label needs a text");
      nextLabel = v;
      haveLabel = true;
    } else if (arg.size() > 1 && arg[0] == '-') {
      // A lone "-" is not treated as an option; it falls through to the branch for input files.
      return Fail("unknown option " + arg + " (see --help)");
    } else {
      if (width == 0) return Fail("give --size WxH before the first input");
      SequenceReader reader;
      std::string error;
      if (!reader.Open(arg, width, height, error)) return Fail(error);
      // The frame can be checked only now, since the number of frames depends on the file and the
      // current size. Frames count from 0, so a file with 1 frame refuses frame 1.
      if (frame >= reader.FrameCount()) {
        return Fail(arg + " has " + std::to_string(reader.FrameCount()) +
                    (reader.FrameCount() == 1 ? " frame of " : " frames of ") +
                    std::to_string(width) + "x" + std::to_string(height) + "; there is no frame " +
                    std::to_string(frame));
      }
      // The constructor takes height before width, unlike the calls around it. A new picture is
      // made per input because --size may have changed in between.
      CIYuv picture(height, width, kYuv420);
      if (picture.IsEmpty() || !reader.ReadFrame(frame, picture)) return Fail("cannot read " + arg);
      // Counts the pictures at their original size, before any scaling to --max-width or
      // --max-height, and so bounds what the panels hold together. At 1024x768 = 786432 pixels,
      // 341 inputs fit and the next one is refused.
      inputPixels += int64_t(width) * height;
      if (inputPixels > kMaxSheetPixels) return Fail("the pictures are too large for one sheet");
      PreviewPanel panel;
      panel.image = PictureToBgr(picture, lumaOnly);
      panel.label = haveLabel ? nextLabel : BaseName(arg) + " #" + std::to_string(frame);
      panels.push_back(panel);
      // Uses up the label, so the next input gets its default again; size, frame and colour mode
      // stay.
      haveLabel = false;
    }
  }
  if (outPath.empty()) return Fail("give the output file with -o OUT.png (see --help)");
  if (panels.empty()) return Fail("give at least one input file (see --help)");

  // Has to run before the text scale and the sheet size are computed, as both are derived from the
  // panels. The casts are harmless: the parser caps columns at 1000 and both limits at 16384.
  if (maxWidth > 0 || maxHeight > 0)
    FitPanelsToSheet(panels, int(columns), withLabels, notes, int(maxWidth), int(maxHeight));
  const double textScale = TextScaleFor(panels, int(columns), withLabels, notes);
  const cv::Size size = SheetSize(panels, int(columns), withLabels, notes, textScale);
  // The input sum does not cover this case, because pictures of unlike shape leave gaps. A 16384x2
  // and a 2x16384 picture side by side have only 65536 pixels, yet need a sheet of at least
  // 16386x16384, which is over the limit.
  if (int64_t(size.width) * size.height > kMaxSheetPixels) {
    return Fail("the sheet would be " + std::to_string(size.width) + "x" + std::to_string(size.height) +
                " pixels, too large; use --columns");
  }
  try {
    // Gets the same text scale as SheetSize above, so that the size just checked belongs to the
    // sheet drawn here.
    const cv::Mat sheet = ComposePanels(panels, int(columns), withLabels, notes, textScale);
    // OpenCV may signal a failed write by returning false or by throwing; both paths lead to the
    // same message and exit code 1.
    if (!cv::imwrite(outPath, sheet, {cv::IMWRITE_PNG_COMPRESSION, 6}))
      return Fail("cannot write " + outPath);
  } catch (const cv::Exception&) {
    return Fail("cannot write " + outPath);
  }
  std::printf("yuvpng: %zu picture(s) written to %s\n", panels.size(), outPath.c_str());
  return 0;
}

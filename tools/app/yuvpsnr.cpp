// yuvpsnr: PSNR between two raw 4:2:0 sequences, per frame and mean.

#include "tools/YuvPsnr.h"

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "tools/ArgParse.h"
#include "tools/SequenceFile.h"

using namespace view_synthesis;
using namespace view_synthesis::tools;

namespace {

// Compares two sequences frame by frame in a single pass. main collects options and file names
// first and opens files only when the size and both names are known; it then settles the number of
// frames, since the check of the mask's length depends on it. In the loop one frame of each
// sequence and, if given, of the mask is read, CompareFrames measures the planes, and a row is
// printed whose values are kept for the closing line of means.
const char* const kUsage =
    "Usage: yuvpsnr --size WxH [--frames N] [--mask MASK.yuv] A.yuv B.yuv\n"
    "PSNR between two raw 4:2:0 sequences of WxH pictures, per frame and as the mean of\n"
    "the frames, for Y, U, V and YUV weighted 6:1:1 ((6 Y + U + V) / 8 of the planes' PSNR).\n"
    "\n"
    "  --size WxH       picture size of both sequences (required)\n"
    "  --frames N       compare the first N frames (default: all; both must then hold\n"
    "                   the same number of frames)\n"
    "  --mask FILE      raw 4:2:0 WxH sequence of pixels to leave out: a luma sample\n"
    "                   where the mask's Y is not 0, a chroma sample where any pixel of\n"
    "                   its 2x2 block is left out; one frame serves every frame, else\n"
    "                   frame k masks frame k\n"
    "Identical planes give \"inf\"; in means with finite values inf counts as 99 dB.\n"
    "A plane with every sample left out gives \"n/a\" and is skipped by the means.\n"
    "Exit code 0, or 1 with a message on standard error.\n";

int Fail(const std::string& message) {
  std::fprintf(stderr, "yuvpsnr: %s\n", message.c_str());
  return 1;
}

constexpr int kMaxSide = 16384;

}  // namespace

int main(int argc, char** argv) {
  int width = 0, height = 0;
  // -1 means that --frames was not given; ParseInteger accepts 1 and up, so the option cannot set
  // it.
  int64_t frames = -1;
  std::string maskPath;
  std::vector<std::string> inputs;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      std::fputs(kUsage, stdout);
      return 0;
    }
    const bool hasValue = i + 1 < argc;
    if (arg == "--size") {
      if (!hasValue || !ParseSize(argv[++i], kMaxSide, width, height)) {
        return Fail("--size needs WxH, each 1 ... " + std::to_string(kMaxSide));
      }
    } else if (arg == "--frames") {
      if (!hasValue || !ParseInteger(argv[++i], 1, INT64_MAX, frames))
        return Fail("--frames needs a number >= 1");
    } else if (arg == "--mask") {
      if (!hasValue) return Fail("--mask needs a file name");
      maskPath = argv[++i];
    } else if (arg.size() > 1 && arg[0] == '-') {
      return Fail("unknown option " + arg + " (see --help)");
    } else {
      inputs.push_back(arg);
    }
  }
  if (width == 0) return Fail("give the picture size with --size WxH (see --help)");
  if (inputs.size() != 2) return Fail("give exactly two sequence files (see --help)");

  SequenceReader a, b, mask;
  std::string error;
  if (!a.Open(inputs[0], width, height, error) || !b.Open(inputs[1], width, height, error))
    return Fail(error);
  if (frames < 0) {
    // With 30 and 25 frames the program stops here; --frames 25 compares frames 0 ... 24, and
    // --frames 26 is refused in the branch below.
    if (a.FrameCount() != b.FrameCount()) {
      return Fail(inputs[0] + " has " + std::to_string(a.FrameCount()) + " frames and " + inputs[1] +
                  " has " + std::to_string(b.FrameCount()) + "; give --frames N to compare the first N");
    }
    frames = a.FrameCount();
  } else if (frames > a.FrameCount() || frames > b.FrameCount()) {
    return Fail("--frames " + std::to_string(frames) + ": " + inputs[0] + " has " +
                std::to_string(a.FrameCount()) + " frames and " + inputs[1] + " has " +
                std::to_string(b.FrameCount()));
  }
  if (!maskPath.empty()) {
    if (!mask.Open(maskPath, width, height, error)) return Fail(error);
    // A mask of one frame is reused throughout. Otherwise it needs at least as many frames as are
    // compared; surplus frames are not read.
    if (mask.FrameCount() != 1 && mask.FrameCount() < frames) {
      return Fail("the mask " + maskPath + " has " + std::to_string(mask.FrameCount()) +
                  " frames; give one frame or at least " + std::to_string(frames));
    }
  }

  // Allocated once and refilled in the loop. Height comes before width here, unlike in Open.
  CIYuv pictureA(height, width, kYuv420), pictureB(height, width, kYuv420), pictureMask(height, width, kYuv420);
  if (pictureA.IsEmpty() || pictureB.IsEmpty() || pictureMask.IsEmpty()) return Fail("not enough memory");
  std::vector<double> meanY, meanU, meanV, meanYuv;
  std::printf("%-8s %10s %10s %10s %10s\n", "frame", "Y", "U", "V", "YUV");
  for (int64_t f = 0; f < frames; ++f) {
    if (!a.ReadFrame(f, pictureA) || !b.ReadFrame(f, pictureB))
      return Fail("cannot read frame " + std::to_string(f));
    const bool masked = !maskPath.empty();
    if (masked && !mask.ReadFrame(mask.FrameCount() == 1 ? 0 : f, pictureMask)) {
      return Fail("cannot read the mask " + maskPath);
    }
    // Without a mask nullptr is passed, so the unfilled pictureMask does not enter the comparison.
    const FrameError e = CompareFrames(pictureA, pictureB, masked ? &pictureMask : nullptr);
    const double y = PsnrOf(e.planes[0]), u = PsnrOf(e.planes[1]), v = PsnrOf(e.planes[2]);
    // By the weights in the help text, 40 dB for Y, 44 for U and 48 for V give (240 + 44 + 48) / 8
    // = 41.5 dB.
    const double yuv = YuvPsnr(e);
    // %lld asks for long long, while int64_t is plain long on some platforms, hence the cast.
    std::printf("%-8lld %10s %10s %10s %10s\n", static_cast<long long>(f), FormatPsnr(y).c_str(),
                FormatPsnr(u).c_str(), FormatPsnr(v).c_str(), FormatPsnr(yuv).c_str());
    meanY.push_back(y);
    meanU.push_back(u);
    meanV.push_back(v);
    meanYuv.push_back(yuv);
  }
  // The last column averages the YUV values of the frames and does not weight the three means. By
  // the help text's rule for inf, frames of 41 dB and inf average to (41 + 99) / 2 = 70 dB.
  std::printf("%-8s %10s %10s %10s %10s\n", "mean", FormatPsnr(MeanPsnr(meanY, {})).c_str(),
              FormatPsnr(MeanPsnr(meanU, {})).c_str(), FormatPsnr(MeanPsnr(meanV, {})).c_str(),
              FormatPsnr(MeanPsnr(meanYuv, {})).c_str());
  return 0;
}

// yuvpsnr: PSNR between two raw 4:2:0 sequences, per frame and mean; with
// --table also SSIM and IV-PSNR, as a tab-separated table.

#include "tools/YuvPsnr.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <string>
#include <vector>

#include "tools/ArgParse.h"
#include "tools/SequenceFile.h"
#include "tools/YuvQuality.h"

using namespace view_synthesis;
using namespace view_synthesis::tools;

namespace {

// Compares two sequences frame by frame and prints a row as soon as each frame is measured, then a
// row of means. main first parses everything, then opens the files and settles the number of
// frames, and only then checks the mask against that number. The loop reuses one set of pictures
// and collects the unrounded values of every frame for the means. PSNR is computed in both output
// forms, SSIM and IV-PSNR only for the table. NaN marks a value that does not exist and is carried
// through to the output as "n/a".
const char* const kUsage =
    "Usage: yuvpsnr --size WxH [--frames N] [--mask MASK.yuv | --table] A.yuv B.yuv\n"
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
    "  --table          print instead a tab-separated table with SSIM and IV-PSNR:\n"
    "                   frame psnr_y psnr_u psnr_v psnr_yuv ssim_y ssim_yuv ivpsnr,\n"
    "                   one row per frame (from 0), then a row \"mean\" (means over the\n"
    "                   frames); PSNR and IV-PSNR with 4 decimals, SSIM with 6.\n"
    "                   SSIM: 8x8 windows every 4 pixels as in ffmpeg's ssim filter,\n"
    "                   ssim_yuv = (6 Y + U + V) / 8. IV-PSNR: 5x5 search, 4:1:1\n"
    "                   weights, global colour difference up to 3, the lower of both\n"
    "                   directions (definitions in tools/README.md). Not with --mask.\n"
    "Identical planes give \"inf\"; in means with finite values inf counts as 99 dB.\n"
    "A plane with every sample left out gives \"n/a\" and is skipped by the means; so does\n"
    "the SSIM of a plane smaller than 8x8.\n"
    "Exit code 0, or 1 with a message on standard error.\n";

// SSIM with six decimals, "n/a" for NaN.
std::string FormatSsim(double ssim) {
  // Tested first because printf would spell a NaN in its own way, such as "nan", instead of the
  // promised "n/a".
  if (std::isnan(ssim)) return "n/a";
  char text[32];
  std::snprintf(text, sizeof text, "%.6f", ssim);
  return text;
}

// Mean of the frames' values, NaN ones skipped; NaN when none is left.
double MeanOf(const std::vector<double>& values) {
  // Divides by the number of values kept, not by the number of frames: 0.9, NaN and 0.7 give 1.6 /
  // 2 = 0.8. With nothing kept, the NaN result makes FormatSsim print "n/a" in the mean row as
  // well.
  double sum = 0.0;
  int count = 0;
  for (const double v : values) {
    if (std::isnan(v)) continue;
    sum += v;
    ++count;
  }
  return count > 0 ? sum / count : std::numeric_limits<double>::quiet_NaN();
}

int Fail(const std::string& message) {
  std::fprintf(stderr, "yuvpsnr: %s\n", message.c_str());
  return 1;
}

constexpr int kMaxSide = 16384;

}  // namespace

int main(int argc, char** argv) {
  int width = 0, height = 0;
  // -1 stands for "not given"; --frames itself accepts nothing below 1, so the two cannot be
  // confused.
  int64_t frames = -1;
  std::string maskPath;
  bool table = false;
  std::vector<std::string> inputs;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      std::fputs(kUsage, stdout);
      return 0;
    }
    // Worked out before any branch moves i. Every branch that needs a value tests it first, and
    // the short-circuit keeps argv[++i] from being read past the last argument.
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
    } else if (arg == "--table") {
      table = true;
    } else if (arg.size() > 1 && arg[0] == '-') {
      // Arguments of one character, including a lone "-", are taken as file names.
      return Fail("unknown option " + arg + " (see --help)");
    } else {
      inputs.push_back(arg);
    }
  }
  if (width == 0) return Fail("give the picture size with --size WxH (see --help)");
  if (inputs.size() != 2) return Fail("give exactly two sequence files (see --help)");
  // Since this pair is refused, the table branch below can rely on there being no mask, and its
  // PSNR and SSIM columns describe the same pixels.
  if (table && !maskPath.empty()) {
    return Fail("--table does not take --mask: its SSIM and IV-PSNR compare whole pictures "
                "(the masked PSNR is the output without --table)");
  }

  SequenceReader a, b, mask;
  std::string error;
  // B is opened only if A succeeded, so error holds the message of the file that failed.
  if (!a.Open(inputs[0], width, height, error) || !b.Open(inputs[1], width, height, error))
    return Fail(error);
  // Without --frames the lengths must agree: 30 frames against 25 is refused rather than cut short
  // silently, while --frames 25 compares the first 25 of both. From here on frames is no larger
  // than either count, which the reading loop depends on.
  if (frames < 0) {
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
    // Needs the final value of frames, hence its place after the block above. For 10 frames a mask
    // of 1, 10 or 12 frames is accepted and one of 5 is refused.
    if (mask.FrameCount() != 1 && mask.FrameCount() < frames) {
      return Fail("the mask " + maskPath + " has " + std::to_string(mask.FrameCount()) +
                  " frames; give one frame or at least " + std::to_string(frames));
    }
  }

  // Made once and overwritten for each frame. The constructor takes height first, then width.
  CIYuv pictureA(height, width, kYuv420), pictureB(height, width, kYuv420), pictureMask(height, width, kYuv420);
  if (pictureA.IsEmpty() || pictureB.IsEmpty() || pictureMask.IsEmpty()) return Fail("not enough memory");
  // One entry per frame, kept as doubles, so the means do not suffer from the rounding of the
  // printed rows. The last three vectors are filled only with --table.
  std::vector<double> meanY, meanU, meanV, meanYuv, meanSsimY, meanSsimYuv, meanIv;
  if (table) {
    std::printf("frame\tpsnr_y\tpsnr_u\tpsnr_v\tpsnr_yuv\tssim_y\tssim_yuv\tivpsnr\n");
  } else {
    std::printf("%-8s %10s %10s %10s %10s\n", "frame", "Y", "U", "V", "YUV");
  }
  for (int64_t f = 0; f < frames; ++f) {
    if (!a.ReadFrame(f, pictureA) || !b.ReadFrame(f, pictureB))
      return Fail("cannot read frame " + std::to_string(f));
    const bool masked = !maskPath.empty();
    // A mask with a single frame is read at index 0 every time; otherwise the mask frame has the
    // same index as the pictures.
    if (masked && !mask.ReadFrame(mask.FrameCount() == 1 ? 0 : f, pictureMask)) {
      return Fail("cannot read the mask " + maskPath);
    }
    // A null mask pointer means that every sample is compared.
    const FrameError e = CompareFrames(pictureA, pictureB, masked ? &pictureMask : nullptr);
    const double y = PsnrOf(e.planes[0]), u = PsnrOf(e.planes[1]), v = PsnrOf(e.planes[2]);
    // Weights the PSNR values of the planes, not their errors: 40, 42 and 44 dB for Y, U and V
    // give (240 + 42 + 44) / 8 = 40.75 dB.
    const double yuv = YuvPsnr(e);
    if (table) {
      const FrameSsim ssim = CompareSsim(pictureA, pictureB);
      const double ssimYuv = SsimYuv(ssim), iv = IvPsnr(pictureA, pictureB);
      // The strings returned by the format functions are temporaries that live until the end of
      // this full statement, so their c_str() pointers stay valid during the call. The cast makes
      // the 64-bit frame number match %lld on every platform.
      std::printf("%lld\t%s\t%s\t%s\t%s\t%s\t%s\t%s\n", static_cast<long long>(f), FormatPsnr(y).c_str(),
                  FormatPsnr(u).c_str(), FormatPsnr(v).c_str(), FormatPsnr(yuv).c_str(),
                  FormatSsim(ssim.planes[0]).c_str(), FormatSsim(ssimYuv).c_str(), FormatPsnr(iv).c_str());
      meanSsimY.push_back(ssim.planes[0]);
      meanSsimYuv.push_back(ssimYuv);
      meanIv.push_back(iv);
    } else {
      std::printf("%-8lld %10s %10s %10s %10s\n", static_cast<long long>(f), FormatPsnr(y).c_str(),
                  FormatPsnr(u).c_str(), FormatPsnr(v).c_str(), FormatPsnr(yuv).c_str());
    }
    meanY.push_back(y);
    meanU.push_back(u);
    meanV.push_back(v);
    // The YUV mean is taken over these per-frame values and not built from the means of the three
    // planes. The two can differ once a plane is identical in some frame, because of the special
    // rule for "inf".
    meanYuv.push_back(yuv);
  }
  if (table) {
    // IV-PSNR shares MeanPsnr with the PSNR columns since it is also in dB and can be infinite.
    // MeanOf would not do for these: a single "inf" among finite values would make the whole mean
    // infinite. The SSIM columns use it because they only need NaN skipped.
    std::printf("mean\t%s\t%s\t%s\t%s\t%s\t%s\t%s\n", FormatPsnr(MeanPsnr(meanY, {})).c_str(),
                FormatPsnr(MeanPsnr(meanU, {})).c_str(), FormatPsnr(MeanPsnr(meanV, {})).c_str(),
                FormatPsnr(MeanPsnr(meanYuv, {})).c_str(), FormatSsim(MeanOf(meanSsimY)).c_str(),
                FormatSsim(MeanOf(meanSsimYuv)).c_str(), FormatPsnr(MeanPsnr(meanIv, {})).c_str());
    return 0;
  }
  // Uses the same column widths as the header and the frame rows, so the means line up beneath
  // them.
  std::printf("%-8s %10s %10s %10s %10s\n", "mean", FormatPsnr(MeanPsnr(meanY, {})).c_str(),
              FormatPsnr(MeanPsnr(meanU, {})).c_str(), FormatPsnr(MeanPsnr(meanV, {})).c_str(),
              FormatPsnr(MeanPsnr(meanYuv, {})).c_str());
  return 0;
}

/*
 * Tests a planar 8-bit YUV picture class: the plane sizes of each chroma format, refused
 * constructions, raw frame reads and writes, and conversions to 4:4:4 or from interleaved
 * three-channel images. The pictures keep Y, U and V back to back in one buffer, so the tests
 * reach samples either through row pointers or through plain byte offsets. Expected values come
 * from fixed small cases or from the sampling rule recomputed for each pixel. Random inputs use
 * fixed seeds, so a failing case comes back on the next run.
 */
#include "common/CIYuv.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include <opencv2/core.hpp>

#include "TestSupport.h"

using view_synthesis::kYuv400;
using view_synthesis::kYuv420;
using view_synthesis::kYuv422;
using view_synthesis::kYuv444;
using view_synthesis::CIYuv;
using testsupport::TempDir;

namespace {

// One picture geometry with the sizes expected for it. The chroma sizes are per plane, and
// frameSize counts the bytes of all three planes.
struct SizeCase {
  int height, width, format;
  int chromaHeight, chromaWidth, frameSize;
};

class PictureSizes : public ::testing::TestWithParam<SizeCase> {};

TEST_P(PictureSizes, FollowTheFormatTable) {
  const SizeCase c = GetParam();
  CIYuv p(c.height, c.width, c.format);
  EXPECT_EQ(p.GetChromaHeight(), c.chromaHeight);
  EXPECT_EQ(p.GetChromaWidth(), c.chromaWidth);
  EXPECT_EQ(p.GetFrameSize(), c.frameSize);
  // Stops here if there is no storage, because the checks below dereference the buffer.
  ASSERT_FALSE(p.IsEmpty());
  // Row tables point into one buffer in file order.
  EXPECT_EQ(p.Row(0, 0), p.GetBuffer());
  EXPECT_EQ(p.Row(0, c.height - 1), p.GetBuffer() + (c.height - 1) * c.width);
  // The 1 x 1 case has no chroma rows, so asking for row 0 or row chromaHeight - 1 there would
  // index outside the row table.
  if (c.chromaHeight > 0) {
    EXPECT_EQ(p.Row(1, 0), p.GetBuffer() + c.height * c.width);
    // The last V row must end exactly at the end of the frame. For 3 x 5 in 420 that is 15 luma
    // bytes plus 2 for U and 2 for V, 19 in all.
    EXPECT_EQ(p.Row(2, c.chromaHeight - 1) + c.chromaWidth, p.GetBuffer() + c.frameSize);
  }
  // Fresh pictures are black with neutral chroma.
  EXPECT_EQ(p.GetBuffer()[0], 0);
  // The last byte belongs to V when chroma exists and is neutral 128; otherwise it is the last
  // luma byte, which is black.
  EXPECT_EQ(p.GetBuffer()[c.frameSize - 1], c.chromaHeight > 0 && c.chromaWidth > 0 ? 128 : 0);
}

// Odd sizes round chroma down: 3 x 5 gives 1 x 2. Format 400 still stores chroma planes of the 420
// size, so 4 x 8 takes 32 + 2 * 8 = 48 bytes.
INSTANTIATE_TEST_SUITE_P(Formats, PictureSizes,
                         ::testing::Values(SizeCase{768, 1024, 420, 384, 512, 1024 * 768 * 3 / 2},
                                           SizeCase{4, 8, 400, 2, 4, 48},
                                           SizeCase{3, 5, 420, 1, 2, 19},
                                           SizeCase{4, 6, 422, 4, 3, 48},
                                           SizeCase{4, 6, 444, 4, 6, 72},
                                           SizeCase{1, 1, 420, 0, 0, 1}));

TEST(PictureConstruction, RefusesUnknownFormatsAndOversizedOrEmptySizes) {
  testing::internal::CaptureStderr();
  CIYuv unknown(4, 4, 421);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "Unknown chroma sampling\n");
  EXPECT_TRUE(unknown.IsEmpty());
  EXPECT_EQ(unknown.GetChromaFormat(), 0);

  // The luma product alone is 2^32, which is 0 in 32-bit arithmetic, so the size has to be checked
  // in a wider type.
  CIYuv huge(65536, 65536, kYuv420);  // 6 GiB frame: must not wrap to a small buffer
  EXPECT_TRUE(huge.IsEmpty());
  EXPECT_EQ(huge.GetFrameSize(), 0);
  CIYuv zero(0, 16, kYuv420);
  EXPECT_TRUE(zero.IsEmpty());
  CIYuv negative(-2, 16, kYuv420);
  EXPECT_TRUE(negative.IsEmpty());
  EXPECT_FALSE(huge.ReadOneFrame(stdin, 0));

  // The factory hands out only pictures with storage.
  EXPECT_EQ(view_synthesis::MakePicture(65536, 65536, kYuv420), nullptr);
  EXPECT_EQ(view_synthesis::MakePicture(0, 16, kYuv420), nullptr);
  // The message text is checked above; this capture only keeps it out of the test log.
  testing::internal::CaptureStderr();
  EXPECT_EQ(view_synthesis::MakePicture(4, 4, 421), nullptr);
  testing::internal::GetCapturedStderr();
  ASSERT_NE(view_synthesis::MakePicture(4, 6, kYuv444), nullptr);
  EXPECT_EQ(view_synthesis::MakePicture(4, 6, kYuv444)->GetFrameSize(), 72);
  EXPECT_FALSE(huge.WriteOneFrame(stdout));
}

// Builds a recognisable frame: byte i is (frame * 31 + i) modulo 256. Frame 0 starts with 0 and
// frame 1 with 31, so reading the wrong frame shows at the first byte.
std::string frameBytes(int frame, int size) {
  std::string s(size_t(size), '\0');
  for (int i = 0; i < size; ++i) s[size_t(i)] = char((frame * 31 + i) & 0xff);
  return s;
}

TEST(SequenceFiles, ReadFramesByIndexAndSequentiallyAndStopAtTheShortFrame) {
  TempDir dir;
  CIYuv p(4, 8, kYuv400);
  const int n = p.GetFrameSize();
  ASSERT_EQ(n, 48);
  const std::string path = dir.file("seq.yuv");
  // Two whole frames and half a third: 48 + 48 + 24 = 120 bytes.
  testsupport::writeFile(path, frameBytes(0, n) + frameBytes(1, n) + frameBytes(2, n / 2));
  FILE* f = std::fopen(path.c_str(), "rb");
  ASSERT_NE(f, nullptr);
  ASSERT_TRUE(p.ReadOneFrame(f, CIYuv::kNextFrame));
  EXPECT_EQ(std::string(reinterpret_cast<char*>(p.GetBuffer()), size_t(n)), frameBytes(0, n));
  ASSERT_TRUE(p.ReadOneFrame(f, CIYuv::kNextFrame));
  EXPECT_EQ(std::string(reinterpret_cast<char*>(p.GetBuffer()), size_t(n)), frameBytes(1, n));
  // An explicit index is absolute: after two sequential reads the stream stands at byte 96, and
  // index 0 must go back to the start.
  ASSERT_TRUE(p.ReadOneFrame(f, 0));
  EXPECT_EQ(std::string(reinterpret_cast<char*>(p.GetBuffer()), size_t(n)), frameBytes(0, n));

  testing::internal::CaptureStderr();
  // Frame 2 starts inside the file, at byte 96, but only 24 of its 48 bytes exist. A partial frame
  // counts as a failure.
  EXPECT_FALSE(p.ReadOneFrame(f, 2));
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "EOF\n");
  // A frame index far beyond any file (and beyond 32-bit positions) fails the same way.
  testing::internal::CaptureStderr();
  // Cut to 32 bits this index would become -1, so it must stay 64 bits wide all the way to the
  // seek.
  EXPECT_FALSE(p.ReadOneFrame(f, int64_t(4294967295u)));
  // Multiplied by 48 this index exceeds even a 64-bit position, so it must be refused without
  // relying on the overflowed product.
  EXPECT_FALSE(p.ReadOneFrame(f, INT64_MAX / 2));
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "EOF\nEOF\n");
  std::fclose(f);
  EXPECT_FALSE(p.ReadOneFrame(nullptr, 0));
}

TEST(SequenceFiles, WriteAppendsFramesAndReportsAFullDevice) {
  TempDir dir;
  CIYuv p(3, 5, kYuv420);
  // Marks the last luma sample, at byte 2 * 5 + 4 = 14 of the frame, so the file check below can
  // find where luma ends and U begins.
  p.Row(0, 2)[4] = 7;
  const std::string path = dir.file("out.yuv");
  FILE* f = std::fopen(path.c_str(), "wb");
  ASSERT_TRUE(p.WriteOneFrame(f));
  ASSERT_TRUE(p.WriteOneFrame(f));
  std::fclose(f);
  const std::string bytes = testsupport::readFile(path);
  ASSERT_EQ(bytes.size(), 38u);
  EXPECT_EQ(bytes[14], 7);
  // The cast matters where char is signed: the byte 128 would otherwise compare as -128.
  EXPECT_EQ(uint8_t(bytes[15]), 128);

  // On Linux every write to this device fails for lack of space. A 19-byte frame fits in the stdio
  // buffer, so the failure can only be reported if the data is pushed out before WriteOneFrame
  // returns. Where the device cannot be opened, the check is skipped.
  FILE* full = std::fopen("/dev/full", "wb");
  if (full) {
    testing::internal::CaptureStderr();
    EXPECT_FALSE(p.WriteOneFrame(full));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "EOF\n");
    std::fclose(full);
  }
}

TEST(Conversions, ConvertTo444SpreadsChromaPerFormat) {
  CIYuv s420(4, 4, kYuv420), s422(4, 4, kYuv422), s400(4, 4, kYuv400), t(4, 4, kYuv444);
  s420.Row(1, 0)[0] = 90;
  // V sample (1, 1) covers rows 2 to 3 and columns 2 to 3 of the 4:4:4 picture, hence the check at
  // its far corner.
  s420.Row(2, 1)[1] = 33;
  s420.Row(0, 3)[2] = 200;
  ASSERT_TRUE(t.ConvertTo444(s420));
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 2; ++x) EXPECT_EQ(t.Row(1, y)[x], 90);
  EXPECT_EQ(t.Row(1, 0)[2], 128);
  EXPECT_EQ(t.Row(2, 3)[3], 33);
  EXPECT_EQ(t.Row(0, 3)[2], 200);

  // 422 halves only the width, so this sample reaches columns 2 and 3 of row 3 and leaves row 2
  // neutral.
  s422.Row(1, 3)[1] = 17;
  ASSERT_TRUE(t.ConvertTo444(s422));
  EXPECT_EQ(t.Row(1, 3)[2], 17);
  EXPECT_EQ(t.Row(1, 3)[3], 17);
  EXPECT_EQ(t.Row(1, 2)[2], 128);

  // Puts a non-neutral value in the target first, so the 400 conversion passes only if it really
  // writes 128 over old chroma.
  t.Row(1, 0)[0] = 1;
  ASSERT_TRUE(t.ConvertTo444(s400));
  EXPECT_EQ(t.Row(1, 0)[0], 128);

  CIYuv target420(4, 4, kYuv420), other(6, 4, kYuv420);
  // The marker shows that a refused conversion leaves the target's samples alone.
  target420.Row(1, 0)[0] = 5;
  EXPECT_FALSE(target420.ConvertTo444(s420));
  EXPECT_EQ(target420.Row(1, 0)[0], 5);
  EXPECT_FALSE(t.ConvertTo444(other));
}

// A picture one sample wide or high has a chroma plane without columns or rows
// after subsampling; its 4:4:4 chroma is neutral, never taken from the luma
// bytes that lie just before the empty plane.
TEST(Conversions, ChromaPlanesWithoutSamplesGiveNeutralChroma) {
  struct Case {
    int height, width, format;
  };
  // Each case has zero chroma columns or zero chroma rows: 4 x 1 in 420 gives 2 x 0, and 1 x 4
  // gives 0 x 2.
  const Case cases[] = {{4, 1, 420}, {1, 4, 420}, {1, 1, 420}, {5, 1, 422}, {48, 1, 420}, {1, 2, 420}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.height) + "x" + std::to_string(c.width) + " " + std::to_string(c.format));
    CIYuv source(c.height, c.width, c.format), target(c.height, c.width, 444);
    ASSERT_FALSE(source.IsEmpty());
    // Luma is set to 77 so that a luma byte mistaken for chroma shows up as 77 instead of 128.
    for (int y = 0; y < c.height; ++y)
      for (int x = 0; x < c.width; ++x) source.Row(0, y)[x] = 77;
    ASSERT_TRUE(target.ConvertTo444(source));
    for (int p = 1; p < 3; ++p)
      for (int y = 0; y < c.height; ++y)
        for (int x = 0; x < c.width; ++x) ASSERT_EQ(target.Row(p, y)[x], 128) << p << " " << y << " " << x;
    // ConvertTo444FromTop takes 420 sources only, so the 422 case ends here.
    if (c.format != 420) continue;
    CIYuv fromTop(c.height, c.width, 444);
    ASSERT_TRUE(fromTop.ConvertTo444FromTop(source, false));
    for (int p = 1; p < 3; ++p)
      for (int y = 0; y < c.height; ++y)
        for (int x = 0; x < c.width; ++x) ASSERT_EQ(fromTop.Row(p, y)[x], 128) << p << " " << y << " " << x;
  }
}

TEST(Conversions, ConvertTo444MatchesTheSampleRuleOnRandomPicturesOfEverySize) {
  // The rule, sample by sample: target (y, x) takes source chroma
  // (min(y / 2, ch - 1), min(x / 2, cw - 1)) for 420, (y, min(x / 2, cw - 1)) for 422.
  std::mt19937 random(7);
  for (int format : {420, 422}) {
    // The widths lie on both sides of 16, 32, 48 and 64, where a loop working in blocks would
    // switch to its tail.
    for (int width : {1, 2, 3, 15, 31, 32, 33, 34, 47, 64, 67}) {
      for (int height : {1, 2, 5}) {
        CIYuv source(height, width, format);
        for (int i = 0; i < source.GetFrameSize(); ++i) source.GetBuffer()[i] = uint8_t(random());
        CIYuv target(height, width, 444);
        ASSERT_TRUE(target.ConvertTo444(source));
        const int ch = source.GetChromaHeight(), cw = source.GetChromaWidth();
        for (int p = 1; p < 3; ++p) {
          for (int y = 0; y < height; ++y) {
            // With height 5 there are 2 chroma rows, so rows 0 to 4 use 0, 0, 1, 1, 1. With height
            // 1 there are none and sy becomes -1.
            const int sy = format == 420 ? std::min(y / 2, ch - 1) : y;
            for (int x = 0; x < width; ++x) {
              // Both empty-plane tests come before the lookup, since a row or column index of -1
              // would read outside the plane.
              const int expected = sy < 0 || cw == 0 ? 128 : source.Row(p, sy)[std::min(x / 2, cw - 1)];
              ASSERT_EQ(target.Row(p, y)[x], expected)
                  << format << " " << width << "x" << height << " plane " << p << " (" << y << ", " << x << ")";
            }
          }
        }
      }
    }
  }
}

// SetFromImage into 4:2:0 against the rule sample by sample: Y from the
// first channel, U and V the rounded means of 2 x 2 blocks; odd widths, block
// tails and an odd last row (luma only) included. The image is wider than the
// picture, as a caller's may be.
TEST(Conversions, SetFromImage420MatchesTheBlockRule) {
  std::mt19937 random(11);
  {
    for (int width : {1, 2, 3, 4, 5, 6, 7, 8, 9, 15, 16, 17, 31, 32, 33, 34, 35, 64, 65, 66, 67}) {
      for (int height : {1, 2, 3, 4, 5}) {
        // The three extra columns make image rows 9 bytes longer than the picture needs, so code
        // that takes the picture width as the row stride fails.
        cv::Mat image(height, width + 3, CV_8UC3);
        for (int y = 0; y < height; ++y)
          for (int i = 0; i < 3 * (width + 3); ++i) image.ptr<uint8_t>(y)[i] = uint8_t(random());
        CIYuv picture(height, width, kYuv420);
        // Overwrites the initial black and neutral values, so samples that SetFromImage forgets
        // are not hidden by a plausible default.
        for (int i = 0; i < picture.GetFrameSize(); ++i) picture.GetBuffer()[i] = 7;
        picture.SetFromImage(image);
        for (int y = 0; y < height; ++y)
          for (int x = 0; x < width; ++x)
            ASSERT_EQ(picture.Row(0, y)[x], image.ptr<uint8_t>(y)[3 * x]) << width << "x" << height << " Y " << y << "," << x;
        for (int p = 1; p < 3; ++p) {
          // Halving rounds down, so an odd last row or column adds nothing to chroma, and height 1
          // checks luma alone.
          for (int y = 0; y < height / 2; ++y) {
            const uint8_t* r0 = image.ptr<uint8_t>(2 * y);
            const uint8_t* r1 = image.ptr<uint8_t>(2 * y + 1);
            for (int x = 0; x < width / 2; ++x) {
              // A block is two pixels of three bytes wide, and p picks the channel. For x = 1 and
              // p = 2, i is 8, the third channel of pixel 2, and i + 3 is the same channel of
              // pixel 3.
              const int i = 6 * x + p;
              // The bytes are promoted to int before adding, so four samples of 255 sum to 1020
              // without wrapping.
              ASSERT_EQ(picture.Row(p, y)[x], (r0[i] + r0[i + 3] + r1[i] + r1[i + 3] + 2) >> 2)
                  << width << "x" << height << " plane " << p << " " << y << "," << x;
            }
          }
        }
      }
    }
  }
}

TEST(Conversions, ConvertTo444FromTopTakesTheUpperLeftRegion) {
  CIYuv source(8, 8, kYuv420), target(4, 4, kYuv444);
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x) source.Row(0, y)[x] = uint8_t(10 * y + x);
  // U sample (1, 1) covers rows 2 to 3 and columns 2 to 3 of the target.
  source.Row(1, 1)[1] = 77;
  ASSERT_TRUE(target.ConvertTo444FromTop(source, true));
  EXPECT_EQ(target.Row(0, 3)[3], 33);
  EXPECT_EQ(target.Row(1, 2)[3], 77);
  EXPECT_EQ(target.Row(1, 3)[2], 77);
  // With false, a source of 8 rows is refused for a target of 4, while the 4-row source below
  // passes although it is twice as wide.
  EXPECT_FALSE(target.ConvertTo444FromTop(source, false));
  CIYuv same(4, 8, kYuv420);
  EXPECT_TRUE(target.ConvertTo444FromTop(same, false));
  CIYuv not420(8, 8, kYuv444);
  EXPECT_FALSE(target.ConvertTo444FromTop(not420, true));
}

TEST(Conversions, ImagesMapToPlanesWithRoundedChromaAverages) {
  cv::Mat image(2, 2, CV_8UC3);
  const uint8_t u[4] = {1, 2, 3, 4};
  // Pixel i goes to row i / 2, column i % 2, with Y = 100 + i, U = i + 1 and V = 10 * i.
  for (int i = 0; i < 4; ++i) image.at<cv::Vec3b>(i / 2, i % 2) = cv::Vec3b(uint8_t(100 + i), u[i], uint8_t(10 * i));
  CIYuv p420(2, 2, kYuv420), p422(2, 2, kYuv422), p444(2, 2, kYuv444), p400(2, 2, kYuv400);
  p420.SetFromImage(image);
  EXPECT_EQ(p420.Row(0, 1)[1], 103);
  EXPECT_EQ(p420.Row(1, 0)[0], 3);   // (10 + 2) >> 2
  EXPECT_EQ(p420.Row(2, 0)[0], 15);  // (60 + 2) >> 2
  // 422 averages only the two neighbours in a row, so each row keeps its own chroma value.
  p422.SetFromImage(image);
  EXPECT_EQ(p422.Row(1, 0)[0], 2);   // (1 + 2 + 1) / 2
  EXPECT_EQ(p422.Row(1, 1)[0], 4);   // (3 + 4 + 1) / 2
  p444.SetFromImage(image);
  EXPECT_EQ(p444.Row(2, 1)[0], 20);
  p400.SetFromImage(image);
  EXPECT_EQ(p400.Row(0, 0)[1], 101);
  // 400 takes only luma from the image; its chroma planes exist but stay neutral.
  EXPECT_EQ(p400.Row(1, 0)[0], 128);
}

}  // namespace

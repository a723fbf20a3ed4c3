/*
 * Checks that CSubSep unpacks residual and depth pictures from raw 4:2:0 files and synthesizes its
 * targets from them. Each run writes input files to a temporary directory, calls Init, then
 * ReadFrame and, if that succeeds, SynthesizeFrame. The table of modes drives both sides: it
 * shapes the packed input frames and selects the residuals, depth maps and slot count expected
 * back. Other cases cover inputs that end too early, which must give EndOfData, and setups that
 * Init must refuse.
 */
#include "viewsynth/CSubSep.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "TestSupport.h"

using view_synthesis::kYuv420;
namespace {

using testsupport::TempDir;
using view_synthesis::CameraRecord;
using view_synthesis::CIYuv;
using view_synthesis::viewsynth::CSubSep;
using view_synthesis::viewsynth::FrameStatus;
using view_synthesis::viewsynth::kCameraSlots;

// With 16 rows, even the bands of kH / 4 = 4 rows start on an even luma row and hold 2 whole
// chroma rows.
constexpr int kW = 32;
constexpr int kH = 16;
// Must differ from all values in kLeftYuv and kRightYuv, or a read outside a band would pass
// unnoticed.
constexpr int kGarbage = 7;  // written wherever the decoder must not read

// Where the residuals of one side lie in the ResidualsBind frame (luma rows and columns).
struct Band {
  // Half-open ranges: rows row0 to row0 + rows - 1, and likewise for columns.
  int row0, rows, col0, cols;
};

// OneMap fills the frame with the left depth, Stacked puts the left map in the upper half and the
// right one in the lower, Full is a kH x kW map with its own value pattern.
enum class DepthLayout { OneMap, Stacked, Full };

struct ModeCase {
  const char* name;
  int code;
  int views;
  // May be larger than the bands together: QUARTER_L has a 16 x 32 frame with one 8 x 16 band, and
  // the rest is kGarbage.
  int residualRows, residualCols;  // ResidualsBind frame
  Band left, right;                // right.rows == 0: none
  int depthRows, depthCols;        // DepthBind frame
  DepthLayout depth;
};

// The layouts as residualpack and depthpack write them.
const ModeCase kModes[] = {
    {"QUARTER", 3, 2, kH / 2, kW / 2, {0, kH / 2, 0, kW / 2}, {0, 0, 0, 0}, kH / 2, kW / 2, DepthLayout::OneMap},
    {"QUARTER_L", 13, 2, kH, kW, {0, kH / 2, 0, kW / 2}, {0, 0, 0, 0}, kH / 2, kW / 2, DepthLayout::OneMap},
    {"QUARTER_STACK", 4, 3, kH, kW / 2, {0, kH / 2, 0, kW / 2}, {kH / 2, kH / 2, 0, kW / 2}, kH, kW / 2,
     DepthLayout::Stacked},
    {"HALF_QUARTER_STACK", 6, 3, kH, kW / 2, {0, kH / 4, 0, kW / 2}, {kH / 4, kH / 4, 0, kW / 2}, kH / 2, kW / 2,
     DepthLayout::Stacked},
    {"QUARTER_ODD", 7, 3, kH, kW / 2, {0, kH / 2, 0, kW / 2}, {kH / 2, kH / 2, 0, kW / 2}, kH / 2, kW / 2,
     DepthLayout::OneMap},
    {"QUARTER_ODD_L", 8, 3, kH, kW, {0, kH / 2, 0, kW / 2}, {kH / 2, kH / 2, 0, kW / 2}, kH / 2, kW / 2,
     DepthLayout::OneMap},
    {"FULL_ODD_L", 10, 3, kH, kW, {0, kH / 2, 0, kW / 2}, {kH / 2, kH / 2, 0, kW / 2}, kH, kW, DepthLayout::Full},
};

// The six values of both sides are distinct, so a swapped plane or a swapped side fails the
// comparison.
const int kLeftYuv[3] = {60, 100, 110};
const int kRightYuv[3] = {180, 120, 130};
constexpr int kLeftDepth = 70;
constexpr int kRightDepth = 150;

// For QUARTER_STACK the left band covers rows 0 to 7 and the right one 8 to 15, so row 8 belongs
// to the right only.
bool inBand(const Band& b, int row, int col) {
  return b.rows > 0 && row >= b.row0 && row < b.row0 + b.rows && col >= b.col0 && col < b.col0 + b.cols;
}

// One 4:2:0 frame; chroma samples take the value of their upper-left luma position.
std::string residualFrame(const ModeCase& m) {
  CIYuv frame(m.residualRows, m.residualCols, kYuv420);
  for (int p = 0; p < 3; ++p) {
    const int step = p == 0 ? 1 : 2;
    for (int y = 0; y < frame.PlaneHeight(p); ++y)
      for (int x = 0; x < frame.PlaneWidth(p); ++x) {
        // Bands are given in luma units, so chroma positions are scaled up first: in
        // HALF_QUARTER_STACK chroma row 2 stands for luma row 4, the first of the right band.
        const int row = y * step, col = x * step;
        frame.Row(p, y)[x] = uint8_t(inBand(m.left, row, col)    ? kLeftYuv[p]
                                           : inBand(m.right, row, col) ? kRightYuv[p]
                                                                       : kGarbage);
      }
  }
  return std::string(reinterpret_cast<const char*>(frame.GetBuffer()), size_t(frame.GetFrameSize()));
}

// A step of one column changes the value by 7 and one of a row by 29 (modulo 256), so a shifted
// map shows, which a constant one would hide.
uint8_t fullDepthPattern(int y, int x) { return uint8_t((7 * x + 29 * y) % 256); }

// Sets luma only, and the tests compare only the luma of depth maps; the chroma planes are still
// written, to keep the frame at its full 4:2:0 size.
std::string depthFrame(const ModeCase& m) {
  CIYuv frame(m.depthRows, m.depthCols, kYuv420);
  for (int y = 0; y < m.depthRows; ++y)
    for (int x = 0; x < m.depthCols; ++x) {
      uint8_t value = kLeftDepth;
      // With 16 depth rows, rows 8 to 15 get the right value.
      if (m.depth == DepthLayout::Stacked && y >= m.depthRows / 2) value = kRightDepth;
      if (m.depth == DepthLayout::Full) value = fullDepthPattern(y, x);
      frame.Row(0, y)[x] = value;
    }
  return std::string(reinterpret_cast<const char*>(frame.GetBuffer()), size_t(frame.GetFrameSize()));
}

// Luma plus two quarter-size chroma planes: 16 x 32 gives 512 + 2 * 128 = 768 bytes.
std::string constantFrame(int rows, int cols, int value) {
  return std::string(size_t(rows * cols + 2 * (rows / 2) * (cols / 2)), char(value));
}

// A setup valid for the listed modes; tests change single members to get the case they need.
CSubSep::Setup setupFor(int code) {
  CSubSep::Setup setup;
  setup.modeCode = code;
  setup.width = kW;
  setup.height = kH;
  setup.nearDepth = {1000, 1000, 1000};
  setup.farDepth = {4000, 4000, 4000};
  CameraRecord camera;
  camera.K[0][0] = camera.K[1][1] = kW;
  camera.K[2][2] = 1;
  camera.R[0][0] = camera.R[1][1] = camera.R[2][2] = 1;
  // The same record in every slot leaves no parallax, so the differing depths of the modes must
  // not move a pixel of the targets.
  setup.cameras.fill(camera);
  return setup;
}

// A frame as the pipeline runs it: read, then synthesized.
FrameStatus readAndSynthesize(CSubSep& subSep, FILE* view, FILE* res, FILE* depth, uint32_t frame, FILE* nft) {
  // Synthesis runs only on a complete read; otherwise the caller gets the read status itself.
  const FrameStatus read = subSep.ReadFrame(view, res, depth, frame, nft);
  if (read != FrameStatus::Done) return read;
  std::string console;
  return subSep.SynthesizeFrame(console);
}

// ASSERT_EQ leaves only this helper at the first mismatch, so one wrong plane gives one message
// and the calling test goes on.
void expectPlanes(const CIYuv& picture, const int values[3], const char* what) {
  for (int p = 0; p < 3; ++p)
    for (int y = 0; y < picture.PlaneHeight(p); ++y)
      for (int x = 0; x < picture.PlaneWidth(p); ++x)
        ASSERT_EQ(picture.Row(p, y)[x], values[p]) << what << " plane " << p << " at " << y << "," << x;
}

void expectLuma(const CIYuv& picture, int value, const char* what) {
  for (int y = 0; y < picture.GetHeight(); ++y)
    for (int x = 0; x < picture.GetWidth(); ++x)
      ASSERT_EQ(picture.Row(0, y)[x], value) << what << " at " << y << "," << x;
}

// Frame 1 of every input holds the layout; frame 0 something else, so a wrong
// frame size or position shows.
TEST(CSubSep, UnpacksEveryModeFromTheLayoutsThePackersWrite) {
  for (const ModeCase& m : kModes) {
    SCOPED_TRACE(m.name);
    TempDir dir;
    testsupport::writeFile(dir.file("view.yuv"), constantFrame(kH, kW, 33) + constantFrame(kH, kW, 90));
    // Both frames need the same size for frame 1 to start where the reader seeks: for
    // QUARTER_STACK a frame is 256 + 128 = 384 bytes, while a reader assuming 16 x 32 would skip
    // 768 and land at the end of the file.
    testsupport::writeFile(dir.file("res.yuv"), constantFrame(m.residualRows, m.residualCols, 1) + residualFrame(m));
    testsupport::writeFile(dir.file("depth.yuv"), constantFrame(m.depthRows, m.depthCols, 2) + depthFrame(m));

    CSubSep subSep;
    ASSERT_TRUE(subSep.Init(setupFor(m.code)));
    // Checked before the loop over the slots below, which takes its bound from the same count.
    ASSERT_EQ(subSep.GetSlotCount(), m.views == 2 ? 4 : 8);
    FILE* view = std::fopen(dir.file("view.yuv").c_str(), "rb");
    FILE* res = std::fopen(dir.file("res.yuv").c_str(), "rb");
    FILE* depth = std::fopen(dir.file("depth.yuv").c_str(), "rb");
    EXPECT_EQ(readAndSynthesize(subSep, view, res, depth, 1, nullptr), FrameStatus::Done);

    expectPlanes(subSep.GetResidual(0), kLeftYuv, "left residual");
    if (m.views == 3) expectPlanes(subSep.GetResidual(1), kRightYuv, "right residual");
    if (m.depth == DepthLayout::Full) {
      for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x) ASSERT_EQ(subSep.GetDepthMap(0).Row(0, y)[x], fullDepthPattern(y, x));
    } else {
      expectLuma(subSep.GetDepthMap(0), kLeftDepth, "left depth map");
    }
    if (m.views == 3) {
      if (m.depth == DepthLayout::Stacked) {
        expectLuma(subSep.GetDepthMap(1), kRightDepth, "right depth map");
      } else {
        // Compares addresses: the second index must give the same picture object, not an equal
        // copy.
        EXPECT_EQ(&subSep.GetDepthMap(1), &subSep.GetDepthMap(0));  // the centre camera's map
      }
    }
    // All cameras coincide: every target is the centre view.
    const int view444[3] = {90, 90, 90};
    // 90 is the view's frame 1; a target made from frame 0 would show 33.
    for (int slot = 0; slot < subSep.GetSlotCount(); ++slot) expectPlanes(subSep.GetOutput(slot), view444, "target");

    // Frame 2 does not exist in any input: end of data, not a target from stale pictures.
    EXPECT_EQ(readAndSynthesize(subSep, view, res, depth, 2, nullptr), FrameStatus::EndOfData);
    std::fclose(view);
    std::fclose(res);
    std::fclose(depth);
  }
}

TEST(CSubSep, MissingFrameOfAnyInputEndsTheData) {
  const ModeCase& m = kModes[4];  // QUARTER_ODD
  for (int shortInput = 0; shortInput < 3; ++shortInput) {
    TempDir dir;
    std::string view = constantFrame(kH, kW, 90), res = residualFrame(m), depth = depthFrame(m);
    std::string* cut[3] = {&view, &res, &depth};
    // The lost byte is the last V sample, so a frame counts as missing even when its luma is
    // complete, for the depth input too.
    cut[shortInput]->pop_back();  // one byte short
    testsupport::writeFile(dir.file("view.yuv"), view);
    testsupport::writeFile(dir.file("res.yuv"), res);
    testsupport::writeFile(dir.file("depth.yuv"), depth);
    CSubSep subSep;
    ASSERT_TRUE(subSep.Init(setupFor(m.code)));
    FILE* files[3];
    for (int i = 0; i < 3; ++i)
      files[i] = std::fopen(dir.file(i == 0 ? "view.yuv" : i == 1 ? "res.yuv" : "depth.yuv").c_str(), "rb");
    EXPECT_EQ(readAndSynthesize(subSep, files[0], files[1], files[2], 0, nullptr), FrameStatus::EndOfData) << shortInput;
    for (FILE* f : files) std::fclose(f);
  }
}

TEST(CSubSep, IncompleteNftRecordEndsTheData) {
  const ModeCase& m = kModes[0];  // QUARTER
  TempDir dir;
  testsupport::writeFile(dir.file("view.yuv"), constantFrame(kH, kW, 90));
  testsupport::writeFile(dir.file("res.yuv"), residualFrame(m));
  testsupport::writeFile(dir.file("depth.yuv"), depthFrame(m));
  std::string record;
  // 26 values make eight full lines of three and two values of a ninth, so the record breaks off
  // inside a line.
  for (int i = 0; i < 26; ++i) record += i % 3 == 2 ? "0,\n" : "1000,";
  testsupport::writeFile(dir.file("nft.txt"), record);

  CSubSep::Setup setup = setupFor(m.code);
  // Makes the reader take values from the nft file; the three pictures are complete, so only the
  // record can end the data.
  setup.perFrameValueMode = true;
  CSubSep subSep;
  ASSERT_TRUE(subSep.Init(setup));
  FILE* view = std::fopen(dir.file("view.yuv").c_str(), "rb");
  FILE* res = std::fopen(dir.file("res.yuv").c_str(), "rb");
  FILE* depth = std::fopen(dir.file("depth.yuv").c_str(), "rb");
  FILE* nft = std::fopen(dir.file("nft.txt").c_str(), "rb");
  EXPECT_EQ(readAndSynthesize(subSep, view, res, depth, 0, nft), FrameStatus::EndOfData);
  for (FILE* f : {view, res, depth, nft}) std::fclose(f);
}

TEST(CSubSep, RejectsAnUnknownModeAndAnEmptyPicture) {
  CSubSep subSep;
  // Code 5 is not among kModes; the rest of the setup is the one the other tests use successfully.
  EXPECT_FALSE(subSep.Init(setupFor(5)));
  // Mode 3 is accepted at the normal size, so the zero width alone must cause the refusal.
  CSubSep::Setup empty = setupFor(3);
  empty.width = 0;
  EXPECT_FALSE(subSep.Init(empty));
}

}  // namespace

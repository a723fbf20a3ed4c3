// End-to-end runs of build/bin/residualpack on small scenes made here: views
// and DepthBind frames written byte by byte, cameras inline.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "TestSupport.h"

using testsupport::checksum;
using testsupport::readFile;
using testsupport::RunResult;
using testsupport::TempDir;
using testsupport::writeFile;

namespace {

// Both sides divide by four, so the half and quarter heights used by the layouts are whole: 12 and
// 6 rows.
constexpr int kW = 48;
constexpr int kH = 24;

using Sample = std::function<int(int frame, int y, int x)>;

// One 4:2:0 frame of a w x h picture: luma from y, chroma constant.
std::string frame420(int w, int h, const std::function<int(int, int)>& luma, int u = 128, int v = 128) {
  // The planes follow each other as Y, U, V, with luma in row order. Chroma sizes round down, so a
  // 1 x 1 picture is a single luma byte with no chroma. A 48 x 24 frame takes 1152 + 288 + 288 =
  // 1728 bytes.
  std::string bytes;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) bytes.push_back(static_cast<char>(luma(y, x)));
  bytes.append(static_cast<size_t>((w / 2) * (h / 2)), static_cast<char>(u));
  bytes.append(static_cast<size_t>((w / 2) * (h / 2)), static_cast<char>(v));
  return bytes;
}

// Binds the frame number into the luma function, so a picture can change over time. The chroma
// pair is the same for all frames.
std::string sequence(int frames, int w, int h, const Sample& luma, int u = 128, int v = 128) {
  std::string bytes;
  for (int f = 0; f < frames; ++f) bytes += frame420(w, h, [&](int y, int x) { return luma(f, y, x); }, u, v);
  return bytes;
}

// Near surface: a rectangle in the middle; far background elsewhere.
int sceneDepth(int frame, int y, int x) {
  // The rectangle moves two columns per frame: columns 18 to 29 in frame 0, 20 to 31 in frame 1.
  // Two columns remain one column after halving, so depth frames of different numbers differ in
  // the decimated layouts too.
  const int left = 18 + 2 * frame;
  return y >= 6 && y < 18 && x >= left && x < left + 12 ? 255 : 20;
}
// Values stay within 20 to 219, so no sample is 0 or 255. The seed shifts the pattern by 31 per
// view, which gives the three views different samples at the same position.
int textured(int frame, int y, int x, int seed) { return (x * 7 + y * 13 + frame * 5 + seed * 31) % 200 + 20; }

// Writes the name, three intrinsic rows, a line with two zeros and three rows of rotation and
// translation; a blank line ends the entry. The focal length is 100, and the principal point (24,
// 12) is the middle of a 48 x 24 picture. Cameras differ only in their x translation.
std::string cameraEntry(const std::string& name, double x) {
  return name + "\n100 0 24\n0 100 12\n0 0 1\n0.0 0.0\n1 0 0 " + std::to_string(x) + "\n0 1 0 0\n0 0 1 0\n\n";
}

// Decimated DepthBind frames of each layout from the scene depth.
std::string depthBindFor(const std::string& mode, int frames) {
  // Each layout samples the full size depth at the step that fits its decimation. A name without a
  // branch of its own, here QUARTER and QUARTER_ODD, gets the half width, half height frame of the
  // last branch.
  std::string bytes;
  for (int f = 0; f < frames; ++f) {
    if (mode == "FULL_ODD") {
      bytes += frame420(kW, kH, [&](int y, int x) { return sceneDepth(f, y, x); });
    } else if (mode == "QUARTER_STACK") {
      // Two half height pictures one above the other, both with the same depth. Row 13 is row 1 of
      // the lower one and samples scene row 2 * (13 % 12) = 2.
      bytes += frame420(kW / 2, kH, [&](int y, int x) { return sceneDepth(f, 2 * (y % (kH / 2)), 2 * x); });
    } else if (mode == "HALF_QUARTER_STACK") {
      // Each stacked picture has 6 rows and takes every fourth scene row. Row 7 is row 1 of the
      // lower picture and samples scene row 4.
      const int t = (kH / 2) / 2;
      bytes += frame420(kW / 2, kH / 2, [&](int y, int x) { return sceneDepth(f, 4 * (y < t ? y : y - t), 2 * x); });
    } else {
      bytes += frame420(kW / 2, kH / 2, [&](int y, int x) { return sceneDepth(f, 2 * y, 2 * x); });
    }
  }
  return bytes;
}

// The frame size is that of the output, while depthLayout selects the DepthBind input made by
// depthBindFor. The number of views decides how many progress marks a frame prints.
struct ModeCase {
  const char* mode;
  const char* depthLayout;
  int frameWidth, frameHeight;
  int views;
};

// Tests pick entries by index, among them kModes[2], kModes[5] and the whole list in the layout
// cases, so the order must be kept when a mode is added.
const ModeCase kModes[] = {
    {"QUARTER", "QUARTER", kW / 2, kH / 2, 2},
    {"QUARTER_L", "QUARTER", kW, kH, 2},
    {"QUARTER_STACK", "QUARTER_STACK", kW / 2, kH, 3},
    {"HALF_QUARTER_STACK", "HALF_QUARTER_STACK", kW / 2, kH, 3},
    {"QUARTER_ODD", "QUARTER_ODD", kW / 2, kH, 3},
    {"QUARTER_ODD_L", "QUARTER_ODD", kW, kH, 3},
    {"FULL_ODD_L", "FULL_ODD", kW, kH, 3},
};

// Each test gets a directory of its own and a complete, valid set of settings. A test changes
// single keys, and the next run writes them all to run.cfg. Changes stay in force for later runs
// within the same test.
class ResidualPackRun : public ::testing::Test {
 protected:
  void SetUp() override {
    // The side cameras stand at -4 and 4 with the added ones between them and the centre. The
    // camera named far is used only where no side pixel may be predictable.
    writeFile(dir.file("cameras.txt"), cameraEntry("left", -4) + cameraEntry("centre", 0) + cameraEntry("right", 4) +
                                           cameraEntry("addL1", -2) + cameraEntry("addL2", -3) +
                                           cameraEntry("addR1", 2) + cameraEntry("addR2", 3) +
                                           cameraEntry("far", 100000));
    // Three frames although the default run reads two, so tests can ask for a third frame or start
    // at frame 1. The chroma pair differs from view to view.
    writeFile(dir.file("v1.yuv"), sequence(3, kW, kH, [](int f, int y, int x) { return textured(f, y, x, 1); }, 90, 160));
    writeFile(dir.file("v2.yuv"), sequence(3, kW, kH, [](int f, int y, int x) { return textured(f, y, x, 2); }, 100, 150));
    writeFile(dir.file("v3.yuv"), sequence(3, kW, kH, [](int f, int y, int x) { return textured(f, y, x, 3); }, 110, 140));
    // File names are relative because the program runs inside the test directory. AddCameraName3
    // is the outer right camera at 3 and AddCameraName4 the inner one at 2; the per-frame
    // translations of A3 and A4 further down depend on this order.
    settings = {{"SourceWidth", std::to_string(kW)},
                {"SourceHeight", std::to_string(kH)},
                {"TotalNumberOfFrames", "2"},
                {"StartFrame", "0"},
                {"NearestDepthValue1", "100"}, {"FarthestDepthValue1", "1000"},
                {"NearestDepthValue2", "100"}, {"FarthestDepthValue2", "1000"},
                {"NearestDepthValue3", "100"}, {"FarthestDepthValue3", "1000"},
                {"CameraName1", "left"}, {"CameraName2", "centre"}, {"CameraName3", "right"},
                {"VertualCameraName1", "centre"}, {"VertualCameraName2", "centre"},
                {"AddCameraName1", "addL1"}, {"AddCameraName2", "addL2"},
                {"AddCameraName3", "addR2"}, {"AddCameraName4", "addR1"},
                {"CameraParameterFile", "cameras.txt"},
                {"View1", "v1.yuv"}, {"View2", "v2.yuv"}, {"View3", "v3.yuv"},
                {"DepthBind", "db.yuv"}, {"ResidualsBind", "out.yuv"}};
  }

  // Replaces db.yuv with three standard depth frames of the mode's layout. A test that needs other
  // depth frames sets Mode itself, writes db.yuv and calls run() instead.
  RunResult runMode(const ModeCase& c, const std::string& extra = "") {
    settings["Mode"] = c.mode;
    writeFile(dir.file("db.yuv"), depthBindFor(c.depthLayout, 3));
    return run(extra);
  }

  // Rewrites run.cfg from the current settings before every start. The map yields its keys in
  // sorted order, and an empty value leaves the key followed by a blank only.
  RunResult run(const std::string& extra = "") {
    std::string config;
    for (const auto& [key, value] : settings) config += key + " " + value + "\n";
    writeFile(dir.file("run.cfg"), config);
    return testsupport::run(testsupport::binDir() + "/residualpack run.cfg " + extra, dir.path());
  }

  std::string output() { return readFile(dir.file("out.yuv")); }

  TempDir dir;
  std::map<std::string, std::string> settings;
};

// Halves each chroma side separately, which matters for odd sizes: 3 x 5 gives 15 + 2 * (1 * 2) =
// 19 bytes, where w * h * 3 / 2 would give 22.
size_t frameBytes(int w, int h) { return static_cast<size_t>(w) * h + 2 * static_cast<size_t>(w / 2) * (h / 2); }

TEST_F(ResidualPackRun, EveryModeWritesFramesOfItsSizeWithItsProgressMarks) {
  for (const ModeCase& c : kModes) {
    SCOPED_TRACE(c.mode);
    const RunResult r = runMode(c);
    ASSERT_EQ(r.exitCode, 0) << r.out;
    EXPECT_EQ(output().size(), 2 * frameBytes(c.frameWidth, c.frameHeight));
    // Each side view contributes four plus signs, so two-view modes print four and three-view
    // modes eight, followed by two dots.
    const std::string marks = c.views == 3 ? "++++++++.." : "++++..";
    EXPECT_NE(r.out.find("frame number = 0" + marks + "->End ("), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("frame number = 1" + marks + "->End ("), std::string::npos);
    EXPECT_EQ(r.out.find("QRJ: Data files: EOF."), std::string::npos);
    // Searching backwards from position 0 can match only at the very start, so this requires the
    // banner to be the first output.
    EXPECT_EQ(r.out.rfind("QRJ Encode, Version 4.4 for Residuals - MPEG 3DV, Feb 2014 Palvo.\n\n", 0), 0u);
    EXPECT_NE(r.out.find("\nInitialization: "), std::string::npos);
    // The listing: one "Key : value" line per key, 56 in all, Offset empty.
    const std::string listing = r.out.substr(0, r.out.find("\nInitialization: "));
    // The listing was cut off before the initialization line, so a separator printed later cannot
    // be counted. The key with an empty value counts as well, since its separator is still
    // printed.
    size_t lines = 0;
    for (size_t at = listing.find(" : "); at != std::string::npos; at = listing.find(" : ", at + 1)) ++lines;
    EXPECT_EQ(lines, 56u);
    EXPECT_NE(listing.find("\nOffset : \nNearestDepthValue1 : 100.000000\n"), std::string::npos);
    // MaskDilation is not among the settings, so the 8 shown here is the program's own default.
    EXPECT_NE(listing.find("\nMaskDilation : 8\nNumberOfThreads : "), std::string::npos);
    EXPECT_NE(r.out.find("Total: "), std::string::npos);
  }
}

TEST_F(ResidualPackRun, EveryModeMatchesItsRecordedChecksum) {
  for (const ModeCase& c : kModes) {
    SCOPED_TRACE(c.mode);
    ASSERT_EQ(runMode(c).exitCode, 0);
    // Two frames of the standard scene.
    testsupport::ExpectGoldenFile("residualpack", std::string(c.mode) + "/out.yuv", dir.file("out.yuv"));
  }
}

// Planes of one 4:2:0 frame.
struct Frame {
  // Reads samples from the raw bytes without bounds checks, so the size of bytes has to be
  // verified first. In a 48 x 24 frame U starts at byte 1152 and V at 1152 + 288 = 1440. The casts
  // keep values above 127 positive.
  int w, h;
  std::string bytes;
  int y(int row, int col) const { return static_cast<uint8_t>(bytes[row * w + col]); }
  int u(int row, int col) const { return static_cast<uint8_t>(bytes[w * h + row * (w / 2) + col]); }
  int v(int row, int col) const { return static_cast<uint8_t>(bytes[w * h + (w / 2) * (h / 2) + row * (w / 2) + col]); }
};

// Expected Y, U and V of one frame position: which picture it carries.
enum class Area { Left, Right, Fill, Zero, BlendedIntoZero };

// Pairs a mode with a rule that names the expected area for every luma position, given the frame's
// rows and columns.
struct LayoutCase {
  ModeCase mode;
  std::function<Area(int row, int col, int rows, int cols)> area;  // luma position, frame size
};

// Flat pictures make every area one value: the left view is (50, 90, 160), the
// right view (200, 60, 70); the centre view's mean is (101.5, 100, 150),
// truncated to (101, 100, 150) in the fill area. The last data row of
// HALF_QUARTER_STACK is smoothed towards the zero rows below it, whose guide
// is unmarked: Y avg(200, avg(200, 0)) = 150, U and V of its 2 x 2 blocks
// (60 + 60 + 45 + 45 + 2) >> 2 = 53 and (70 + 70 + 53 + 53 + 2) >> 2 = 62.
// Chroma is checked at the lower right sample of each 2 x 2 block.
void expectArea(const Frame& f, Area area, int row, int col) {
  // Indexed by the value of Area, so the rows must stay in the order of its enumerators.
  const int values[5][3] = {{50, 90, 160}, {200, 60, 70}, {101, 100, 150}, {0, 0, 0}, {150, 53, 62}};
  const int* want = values[static_cast<int>(area)];
  // A failed assertion leaves only this helper; the caller's loops go on to the next position.
  ASSERT_EQ(f.y(row, col), want[0]) << "Y at " << row << "," << col;
  // Testing the lower right sample visits each chroma sample once. It also matters for the blended
  // row: luma row 10 is still plain right view, but it shares chroma row 5 with the blended row
  // 11, so chroma must be judged by row 11.
  if (row % 2 == 1 && col % 2 == 1) {
    ASSERT_EQ(f.u(row / 2, col / 2), want[1]) << "U at " << row << "," << col;
    ASSERT_EQ(f.v(row / 2, col / 2), want[2]) << "V at " << row << "," << col;
  }
}

// Takes the directory, settings and SetUp from ResidualPackRun and adds the layout case as
// parameter, so every case starts from fresh files.
class ResidualLayouts : public ResidualPackRun, public ::testing::WithParamInterface<LayoutCase> {};

// Side cameras far away: no side pixel can be predicted, so each residual is
// its whole side view and the layout shows as flat areas.
TEST_P(ResidualLayouts, PlaceEachResidualAndTheFillWhereTheModeSays) {
  const LayoutCase& c = GetParam();
  writeFile(dir.file("v1.yuv"), sequence(1, kW, kH, [](int, int, int) { return 50; }, 90, 160));
  // Half the columns are 101 and half 102, so the mean falls between two integers and a truncated
  // fill differs from a rounded one.
  writeFile(dir.file("v2.yuv"), sequence(1, kW, kH, [](int, int, int x) { return x < kW / 2 ? 101 : 102; }, 100, 150));
  writeFile(dir.file("v3.yuv"), sequence(1, kW, kH, [](int, int, int) { return 200; }, 60, 70));
  // Both outer cameras move to x = 100000. The views were just rewritten with a single frame,
  // which is why the frame count below drops to 1.
  settings["CameraName1"] = "far";
  settings["CameraName3"] = "far";
  settings["TotalNumberOfFrames"] = "1";
  ASSERT_EQ(runMode(c.mode).exitCode, 0);
  const Frame f{c.mode.frameWidth, c.mode.frameHeight, output()};
  // Must hold before the loops, which index into the bytes unchecked.
  ASSERT_EQ(f.bytes.size(), frameBytes(f.w, f.h));
  for (int row = 0; row < f.h; ++row)
    for (int col = 0; col < f.w; ++col) expectArea(f, c.area(row, col, f.h, f.w), row, col);
}

// Each rule is written for the kModes entry beside it. The mode name becomes part of the test
// name, where GoogleTest accepts only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Modes, ResidualLayouts,
    ::testing::Values(
        LayoutCase{kModes[0], [](int, int, int, int) { return Area::Left; }},
        LayoutCase{kModes[1], [](int r, int c, int h, int w) { return r < h / 2 && c < w / 2 ? Area::Left : Area::Fill; }},
        LayoutCase{kModes[2], [](int r, int, int h, int) { return r < h / 2 ? Area::Left : Area::Right; }},
        LayoutCase{kModes[3], [](int r, int, int h, int) {
                     // With 24 rows, rows 0 to 5 are the left view, 6 to 10 the right view, row 11
                     // the blended one and 12 to 23 zero.
                     return r < h / 4       ? Area::Left
                            : r < h / 2 - 1 ? Area::Right
                            : r < h / 2     ? Area::BlendedIntoZero
                                            : Area::Zero;
                   }},
        LayoutCase{kModes[4], [](int r, int, int h, int) { return r < h / 2 ? Area::Left : Area::Right; }},
        LayoutCase{kModes[5], [](int r, int c, int h, int w) {
                     // The column is tested first because the fill takes the right half over the
                     // full height; only the left half is split between the two views.
                     return c >= w / 2 ? Area::Fill : r < h / 2 ? Area::Left : Area::Right;
                   }},
        LayoutCase{kModes[6], [](int r, int c, int h, int w) {
                     return c >= w / 2 ? Area::Fill : r < h / 2 ? Area::Left : Area::Right;
                   }}),
    [](const ::testing::TestParamInfo<LayoutCase>& testInfo) { return std::string(testInfo.param.mode.mode); });

// All cameras at one place: nothing is marked, the data area is the rounded
// fill colour (101.5 -> 102) and the fill area of the _L modes the truncated one.
TEST_F(ResidualPackRun, UnmarkedFramesCarryTheRoundedFillAndTheFillAreaTheTruncatedOne) {
  writeFile(dir.file("v2.yuv"), sequence(1, kW, kH, [](int, int, int x) { return x < kW / 2 ? 101 : 102; }, 100, 150));
  // The virtual cameras already are the centre camera, so after this loop every camera in use has
  // the same position and there is no disparity.
  for (const char* key : {"CameraName1", "CameraName3", "AddCameraName1", "AddCameraName2", "AddCameraName3",
                          "AddCameraName4"}) {
    settings[key] = "centre";
  }
  settings["TotalNumberOfFrames"] = "1";
  ASSERT_EQ(runMode(kModes[5]).exitCode, 0);  // QUARTER_ODD_L
  const Frame f{kW, kH, output()};
  for (int row = 0; row < kH; ++row) {
    for (int col = 0; col < kW; ++col) ASSERT_EQ(f.y(row, col), col < kW / 2 ? 102 : 101) << row << "," << col;
  }
  // One chroma sample from the data area and one from the fill area. The centre view's chroma is
  // constant, so rounding and truncation agree here.
  EXPECT_EQ(f.u(0, 0), 100);
  EXPECT_EQ(f.v(kH / 2 - 1, kW / 2 - 1), 150);
}

// StartFrame 23: the fill colour comes from frame 23 (the first processed),
// then from frame 24; frame 25 keeps frame 24's although its centre view is brighter.
TEST_F(ResidualPackRun, FillColourIsTakenOnTheFirstFrameAndRefreshedOnMultiplesOf24) {
  // The brightness encodes the frame number: frame 23 is 83, frame 24 is 84 and frame 25, the last
  // one read, is 85.
  writeFile(dir.file("v2.yuv"), sequence(26, kW, kH, [](int f, int, int) { return 60 + f; }));
  // The side views are far darker than any possible fill colour, so a side pixel that reached the
  // output would show.
  for (const char* view : {"v1.yuv", "v3.yuv"}) writeFile(dir.file(view), sequence(26, kW, kH, [](int, int, int) { return 9; }));
  for (const char* key : {"CameraName1", "CameraName3", "AddCameraName1", "AddCameraName2", "AddCameraName3",
                          "AddCameraName4"}) {
    settings[key] = "centre";
  }
  settings["Mode"] = "QUARTER_L";
  settings["StartFrame"] = "23";
  settings["TotalNumberOfFrames"] = "3";
  // The run starts at frame 23, so DepthBind needs 26 frames as well. That rules out runMode,
  // which would write only three.
  writeFile(dir.file("db.yuv"), depthBindFor("QUARTER", 26));
  ASSERT_EQ(run().exitCode, 0);
  const std::string out = output();
  ASSERT_EQ(out.size(), 3 * frameBytes(kW, kH));
  const int fill[3] = {60 + 23, 60 + 24, 60 + 24};
  for (int k = 0; k < 3; ++k) {
    // Output frames are numbered from 0 whatever StartFrame is, so source frame 24 is found at k =
    // 1, byte 1728.
    const Frame f{kW, kH, out.substr(k * frameBytes(kW, kH), frameBytes(kW, kH))};
    EXPECT_EQ(f.y(0, 0), fill[k]) << "frame " << 23 + k;             // data area: unmarked
    EXPECT_EQ(f.y(kH - 1, kW - 1), fill[k]) << "frame " << 23 + k;   // fill area
  }
}

TEST_F(ResidualPackRun, OffsetYesPairsTheFirstViewFrameWithDepthBindFrameZero) {
  settings["Mode"] = "QUARTER_ODD";
  settings["StartFrame"] = "1";
  settings["TotalNumberOfFrames"] = "1";
  const std::string d0 = depthBindFor("QUARTER_ODD", 1);
  // Depth frame 1 alone, obtained by cutting frame 0 off a sequence of two.
  const std::string d1 = depthBindFor("QUARTER_ODD", 2).substr(d0.size());
  // With equal depth frames both settings of Offset would give the same output and the test would
  // prove nothing.
  ASSERT_NE(d0, d1);

  writeFile(dir.file("db.yuv"), d0 + d1);
  // View frame 1 is paired with d0 here and with d1 when Offset is NO. The output is copied after
  // each run because the next one overwrites it.
  settings["Offset"] = "YES";
  ASSERT_EQ(run().exitCode, 0);
  const std::string withOffset = output();
  settings["Offset"] = "NO";
  ASSERT_EQ(run().exitCode, 0);
  const std::string withoutOffset = output();
  settings["Offset"] = "";
  ASSERT_EQ(run().exitCode, 0);
  EXPECT_EQ(output(), withoutOffset);  // empty is NO

  // Offset is still empty, which counts as NO, so view frame 1 now meets d0 through the ordinary
  // pairing and must reproduce the result of YES.
  writeFile(dir.file("db.yuv"), d1 + d0);  // frame 1 is now d0
  ASSERT_EQ(run().exitCode, 0);
  EXPECT_EQ(output(), withOffset);
  EXPECT_NE(withOffset, withoutOffset);
}

// Per-frame values equal to the configured ranges and the camera file's
// translations give the same frames as the fixed ranges.
TEST_F(ResidualPackRun, PerFrameValuesEqualToTheFixedOnesGiveTheSameFramesWithVMarks) {
  const ModeCase& mode = kModes[2];  // QUARTER_STACK
  ASSERT_EQ(runMode(mode).exitCode, 0);
  const std::string fixed = output();

  // The suffixes follow the configuration keys: 1 to 3 are the views, V1 and V2 the virtual
  // cameras, A1 to A4 the added ones. Each value repeats the x translation of the camera
  // configured for that key.
  const std::map<std::string, double> translation = {{"1", -4}, {"2", 0}, {"3", 4}, {"V1", 0}, {"V2", 0},
                                                     {"A1", -2}, {"A2", -3}, {"A3", 3}, {"A4", 2}};
  for (const auto& [suffix, x] : translation) {
    for (const char* prefix : {"Near", "Far", "Trans"}) {
      const std::string key = std::string(prefix) + suffix;
      // std::to_string prints the translation with six decimals, just as cameraEntry does, so both
      // sources hold the same text. The file gets two equal lines, one for each frame of the run.
      const std::string value = key.rfind("Near", 0) == 0 ? "100" : key.rfind("Far", 0) == 0 ? "1000" : std::to_string(x);
      writeFile(dir.file(key + ".txt"), value + "\n" + value + "\n");
      settings[key] = key + ".txt";
    }
  }
  // Removes the fixed range of view 1, so the equal output below has to come from the per-frame
  // values.
  for (const char* key : {"NearestDepthValue1", "FarthestDepthValue1"}) settings[key] = "0";
  const RunResult r = runMode(mode);
  ASSERT_EQ(r.exitCode, 0) << r.out;
  EXPECT_EQ(output(), fixed);
  // With per-frame values a V is printed before the four plus signs of each side view.
  EXPECT_NE(r.out.find("frame number = 0 V ++++ V ++++..->End"), std::string::npos) << r.out;

  // Values for two frames only: the third frame ends the data.
  settings["TotalNumberOfFrames"] = "3";
  // The value files hold two entries, so frame 2 finds none. This counts as a normal end of data
  // with exit code 0, and the two finished frames stay in the output.
  const RunResult shorter = run();
  EXPECT_EQ(shorter.exitCode, 0);
  EXPECT_NE(shorter.out.find("frame number = 2\nQRJ: Data files: EOF.\n"), std::string::npos) << shorter.out;
  EXPECT_EQ(output(), fixed);

  // A later entry that is no number is an error, not the end of the data.
  writeFile(dir.file("NearA2.txt"), "100\nabc\n");
  // The first entry is valid, so the run gets through frame 0 and fails at frame 1. The expected
  // code differs from the one for an unreadable first entry.
  const RunResult garbled = run();
  EXPECT_EQ(garbled.exitCode, -65);
  EXPECT_NE(garbled.out.find("frame number = 1\nQRJ: ERR: Per-frame value file \"NearA2.txt\", NearA2: \"abc\" is "
                             "not a finite number.\n\nQRJ: Data files: EOF.\n"),
            std::string::npos)
      << garbled.out;
  // Restores the file so that the next failure can come only from TransA3.
  writeFile(dir.file("NearA2.txt"), "100\n100\n");

  // A first number that cannot be read names the key and the file.
  writeFile(dir.file("TransA3.txt"), "x12\n");
  const RunResult bad = run();
  EXPECT_EQ(bad.exitCode, -60);
  EXPECT_NE(bad.out.find("QRJ: ERR: Per-frame value file \"TransA3.txt\", TransA3: \"x12\" is not a finite number.\n"),
            std::string::npos)
      << bad.out;
  // First entries are read before the initialization line is printed, so a bad one stops the run
  // ahead of any frame.
  EXPECT_EQ(bad.out.find("Initialization"), std::string::npos);
}

TEST_F(ResidualPackRun, AMissingViewOrDepthFrameEndsTheDataWithoutAFrameFromStalePictures) {
  for (const char* shortFile : {"v3.yuv", "db.yuv"}) {
    SCOPED_TRACE(shortFile);
    settings["TotalNumberOfFrames"] = "3";
    settings["Mode"] = "QUARTER_ODD";
    writeFile(dir.file("db.yuv"), depthBindFor("QUARTER_ODD", 3));
    // Kept for restoring the file at the end of the round, so that just one file is short at a
    // time.
    const std::string full = readFile(dir.file(shortFile));
    // The third view frame one byte short; DepthBind, which must hold whole
    // frames, without its third frame.
    const size_t cut = shortFile == std::string("db.yuv") ? full.size() / 3 : 1;
    writeFile(dir.file(shortFile), full.substr(0, full.size() - cut));
    const RunResult r = run();
    EXPECT_EQ(r.exitCode, 0);
    // The total still follows the message, so the run finishes in the ordinary way instead of
    // aborting.
    EXPECT_NE(r.out.find("frame number = 2\nQRJ: Data files: EOF.\nTotal: "), std::string::npos) << r.out;
    EXPECT_NE(r.err.find("EOF\n"), std::string::npos);
    // Two frames of 24 x 24 with 864 bytes each: the frame that lacked input adds nothing to the
    // file.
    EXPECT_EQ(output().size(), 2 * frameBytes(kW / 2, kH));
    writeFile(dir.file(shortFile), full);
  }
}

// The changes are laid over valid settings, and message needs to occur only somewhere in the
// output.
struct FailureCase {
  const char* name;
  std::map<std::string, std::string> changes;
  int exitCode;
  const char* message;
};

class ResidualPackFailures : public ResidualPackRun, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(ResidualPackFailures, PrintTheirMessageAndExitWithTheirCode) {
  const FailureCase& c = GetParam();
  writeFile(dir.file("db.yuv"), depthBindFor("QUARTER_ODD", 3));
  settings["Mode"] = "QUARTER_ODD";
  // Applied after Mode has been set, so a case can replace the mode too.
  for (const auto& [key, value] : c.changes) settings[key] = value;
  const RunResult r = run();
  EXPECT_EQ(r.exitCode, c.exitCode) << r.out;
  EXPECT_NE(r.out.find(c.message), std::string::npos) << r.out;
}

// Rejected configuration values end with -21, file errors with -60 and camera errors with -10. The
// MaskDilation cases use 9 and -1, the nearest values outside the accepted 0 to 8.
INSTANTIATE_TEST_SUITE_P(
    Cases, ResidualPackFailures,
    ::testing::Values(
        FailureCase{"MisspeltMode", {{"Mode", "QUARTER_STAK"}}, -21, "QRJ: ERR: Config parameter: Mode: ->QUARTER_STAK<- Unknown.\n"},
        FailureCase{"LowerCaseOffset", {{"Offset", "yes"}}, -21, "QRJ: ERR: Config parameter: Offset: ->yes<- Unknown.\n\n"},
        FailureCase{"MaskDilationBeyondEight", {{"MaskDilation", "9"}}, -21, "QRJ: ERR: Config parameter: MaskDilation: ->9<- Unknown (0 to 8).\n\n"},
        FailureCase{"NegativeMaskDilation", {{"MaskDilation", "-1"}}, -21, "QRJ: ERR: Config parameter: MaskDilation: ->-1<- Unknown (0 to 8).\n\n"},
        FailureCase{"OddWidth", {{"SourceWidth", "47"}}, -21, "QRJ: ERR: Config parameter: SourceWidth or SourceHeight Odd, No even."},
        FailureCase{"MissingView2", {{"View2", "none.yuv"}}, -60, "QRJ: ERR: File Open: Not specify files, or File path/IO error.\n"},
        FailureCase{"MissingView3", {{"View3", "none.yuv"}}, -60, "QRJ: ERR: 3 view files: Not specify files, or File path/IO error.\n"},
        FailureCase{"NoOutputDirectory", {{"ResidualsBind", "no/such/dir/out.yuv"}}, -60, "QRJ: ERR: File Close ERR.\n"},
        FailureCase{"UnknownCamera", {{"AddCameraName3", "nowhere"}}, -10, "QRJ: ERR: Camera ID, not found in the camera parameter file: nowhere\n"},
        FailureCase{"NoCameraFile", {{"CameraParameterFile", "none.txt"}}, -10, "QRJ: ERR: Camera parameter file: Not specify files, or File path/IO error.\n"}),
    [](const ::testing::TestParamInfo<FailureCase>& testInfo) { return std::string(testInfo.param.name); });

TEST_F(ResidualPackRun, AMissingRightViewLeavesTheCreatedOutputEmpty) {
  writeFile(dir.file("db.yuv"), depthBindFor("QUARTER_ODD", 3));
  settings["Mode"] = "QUARTER_ODD";
  settings["View3"] = "none.yuv";
  ASSERT_EQ(run().exitCode, -60);
  // The run fails over the right view before any frame data has been written.
  EXPECT_EQ(readFile(dir.file("out.yuv")), "");
}

TEST_F(ResidualPackRun, TwoViewModesNeedNeitherTheRightCamerasNorTheRightView) {
  writeFile(dir.file("db.yuv"), depthBindFor("QUARTER", 3));
  settings["Mode"] = "QUARTER_L";
  // In a three-view mode an unknown camera name ends the run with -10. The names are therefore
  // left invalid on purpose, to show that a two-view mode does not look them up.
  for (const char* key : {"CameraName3", "VertualCameraName2", "AddCameraName3", "AddCameraName4"}) settings[key] = "nowhere";
  settings["View3"] = "none.yuv";
  const RunResult r = run();
  EXPECT_EQ(r.exitCode, 0) << r.out;
  EXPECT_EQ(output().size(), 2 * frameBytes(kW, kH));
}

// Pictures down to 2 x 2 (half and quarter sizes of 1 and 0 rows) run every
// mode without reading or writing outside a picture.
TEST_F(ResidualPackRun, TinyPicturesRunEveryMode) {
  struct Size {
    int w, h;
  };
  // The sizes are even because odd ones are rejected. Halving gives 1 x 1, 2 x 3 and 3 x 5, so the
  // later steps still meet odd sizes, and a quarter of 2 rows is 0.
  for (const Size size : {Size{2, 2}, Size{4, 6}, Size{6, 10}}) {
    settings["SourceWidth"] = std::to_string(size.w);
    settings["SourceHeight"] = std::to_string(size.h);
    settings["TotalNumberOfFrames"] = "1";
    for (const char* view : {"v1.yuv", "v2.yuv", "v3.yuv"}) {
      // Diagonal stripes of 40, 70 and 100, so neighbouring samples differ even in a 2 x 2
      // picture.
      writeFile(dir.file(view), sequence(1, size.w, size.h, [](int, int y, int x) { return 40 + 30 * ((x + y) % 3); }));
    }
    for (const ModeCase& c : kModes) {
      SCOPED_TRACE(std::string(c.mode) + " " + std::to_string(size.w) + "x" + std::to_string(size.h));
      const std::string layout = c.depthLayout;
      // Repeats the size rules of depthBindFor for an arbitrary picture size: only FULL_ODD keeps
      // the full width, and QUARTER_STACK keeps the full height as well.
      const int dw = layout == "FULL_ODD" ? size.w : size.w / 2;
      const int dh = layout == "FULL_ODD" || layout == "QUARTER_STACK" ? size.h : size.h / 2;
      writeFile(dir.file("db.yuv"), sequence(1, dw, dh, [](int, int y, int x) { return (x * 97 + y * 31) % 256; }));
      settings["Mode"] = c.mode;
      // Calls run() because runMode would overwrite db.yuv with the depth of the 48 x 24 scene.
      const RunResult r = run();
      ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
      // The output is full width for the _L modes and half width for the others. Only plain
      // QUARTER halves the height too, so at 2 x 2 its frame is a single byte.
      const int fw = layout == "FULL_ODD" || std::string(c.mode).find("_L") != std::string::npos ? size.w : size.w / 2;
      const int fh = c.views == 2 && std::string(c.mode) == "QUARTER" ? size.h / 2 : size.h;
      EXPECT_EQ(output().size(), frameBytes(fw, fh));
    }
  }
}

TEST(ResidualPackUsage, WithoutAConfigurationFileListsEveryKeyAndExitsMinusTen) {
  TempDir dir;
  const RunResult r = testsupport::run(testsupport::binDir() + "/residualpack", dir.path());
  EXPECT_EQ(r.exitCode, -10);
  // Compared as a prefix, so nothing may be printed ahead of the banner. The spellings in this and
  // the following texts belong to the expected output and must match it byte for byte.
  const std::string head = "QRJ Encode, Version 4.4 for Residuals - MPEG 3DV, Feb 2014 Palvo.\n\n\n"
                           "QRJ: ERR: Config file name required.\n  Config files parameter set:\n    Mode\n    SourceWidth\n";
  EXPECT_EQ(r.out.substr(0, head.size()), head);
  EXPECT_NE(r.out.find("    TransA4\n    View1\n    View2\n    View3\n    DepthBind\n    ResidualsBind\n    MaskDilation\n    NumberOfThreads\n\n"
                       "      Mode: QUARTER / QUATER_L or QUARTER_ODD / QUARTER_ODD_L / FULL_ODD_L.\n"),
            std::string::npos);
  EXPECT_NE(r.out.find("        With postfix _L mode is for Half hight/width depth map \n"
                       "                                               with full size output.\n\n"
                       "      QRJ standard: 2views = QUATER_L, 3views(ATM) = QUARTER_ODD_L, 3views(HTM) = FULL_ODD_L.\n"
                       "      File/Position ID 1,2,3.. is LEFT:1 to RIGHT:3.\n"),
            std::string::npos);
  size_t keys = 0;
  for (size_t at = r.out.find("\n    "); at != std::string::npos; at = r.out.find("\n    ", at + 1)) {
    // Keys are indented by exactly four spaces and the explanatory lines by more, so a fifth space
    // marks a line that is not a key.
    if (r.out[at + 5] != ' ') ++keys;
  }
  EXPECT_EQ(keys, 56u);
}

}  // namespace

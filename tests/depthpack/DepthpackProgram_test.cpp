// End-to-end tests of build/bin/depthpack on a small synthetic scene written
// by the test itself: three cameras on a line, two merge cameras between
// them, three frames of depth maps with a background rising row by row and two boxes
// that move from frame to frame.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdlib>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "TestSupport.h"
#include "depthpack/CSubMix.h"
#include "depthpack/DepthPackModes.h"
#include "CameraFixtures.h"

namespace view_synthesis::depthpack {
namespace {

using testsupport::checksum;
using testsupport::maskTimes;
using testsupport::readFile;
using testsupport::RunResult;
using testsupport::TempDir;
using testsupport::writeFile;

constexpr int W = 64;
constexpr int H = 48;
constexpr int kFrames = 3;
constexpr double kFocal = 60.0;
constexpr double kNear = 100.0;
constexpr double kFar = 1000.0;
constexpr int kFrameBytes = W * H * 3 / 2;

// Camera x positions: left, centre, right, left merge, right merge.
constexpr double kCameraX[kCameraSlots] = {-12.0, 0.0, 12.0, -6.0, 6.0};
const char* const kCameraNames[kCameraSlots] = {"left", "centre", "right", "midleft", "midright"};

CameraRecord cameraRecord(int slot) {
  return testsupport::PinholeCamera(kFocal, W / 2, H / 2, kCameraX[slot]);
}

std::string cameraFile() {
  std::string text;
  for (int slot = 0; slot < kCameraSlots; ++slot) {
    char entry[256];
    std::snprintf(entry, sizeof entry, "%s\n60 0 32\n0 60 24\n0 0 1\n0 0\n1 0 0 %g\n0 1 0 0\n0 0 1 0\n\n",
                  kCameraNames[slot], kCameraX[slot]);
    text += entry;
  }
  return text;
}

double depthOfLevel(int level) { return 1.0 / (level * (1.0 / kNear - 1.0 / kFar) / 255.0 + 1.0 / kFar); }

// Depth frame n as camera x sees it: a background whose level grows with the
// row (the same for every camera on the line), and two boxes placed in
// centre-camera columns and shifted by the camera's disparity at their level;
// the nearest sample wins.
std::string depthFrame(double cameraX, int n) {
  struct Box { int level, top, bottom, left, right; };
  const Box boxes[] = {{200, 10, 30, 20 + 2 * n, 36 + 2 * n}, {120, 28, 44, 40 - 3 * n, 52 - 3 * n}};
  std::string frame(size_t(kFrameBytes), char(128));
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) {
      int level = 20 + 2 * y;
      for (const Box& b : boxes) {
        const double centreX = x + kFocal * cameraX / depthOfLevel(b.level);
        if (y >= b.top && y < b.bottom && centreX >= b.left && centreX < b.right && b.level > level) level = b.level;
      }
      frame[size_t(y * W + x)] = char(level);
    }
  return frame;
}

std::string depthSequence(int slot, int frames = kFrames) {
  std::string bytes;
  for (int n = 0; n < frames; ++n) bytes += depthFrame(kCameraX[slot], n);
  return bytes;
}

struct Mode {
  const char* name;
  int w, h;
  // Packed luma (j, k) comes from {map 0 = M1 / 1 = M2, row, column}.
  std::function<std::array<int, 3>(int j, int k)> source;
};

// The golden list tests/goldens/depthpack.txt holds DepthBind of each mode
// (StartFrame 1, two frames), recorded from this implementation after its
// layouts, frame pairing and closeness to the true depth were checked by this
// file and its merge rules by the unit tests; identical in Release and
// sanitizer builds. It guards every byte against later changes (an
// optimisation must not move them).
const Mode kModes[] = {
    {"QUARTER", W / 2, H / 2, [](int j, int k) { return std::array<int, 3>{0, 2 * j, 2 * k}; }},
    {"QUARTER_STACK", W / 2, H,
     [](int j, int k) {
       return j < H / 2 ? std::array<int, 3>{0, 2 * j, 2 * k} : std::array<int, 3>{1, 2 * (j - H / 2), 2 * k};
     }},
    {"HALF_QUARTER_STACK", W / 2, H / 2,
     [](int j, int k) {
       const int t = (H / 2) / 2;
       return j < t ? std::array<int, 3>{0, 4 * j, 2 * k} : std::array<int, 3>{1, 4 * (j - t), 2 * k};
     }},
    {"QUARTER_ODD", W / 2, H / 2, [](int j, int k) { return std::array<int, 3>{0, 2 * j, 2 * k}; }},
    {"FULL_ODD", W, H, [](int j, int k) { return std::array<int, 3>{0, j, k}; }},
};

class Scene {
 public:
  Scene() {
    writeFile(dir.file("cameras.txt"), cameraFile());
    for (int slot = 0; slot < kDepthInputs; ++slot) writeFile(dir.file(depthName(slot)), depthSequence(slot));
  }

  static std::string depthName(int slot) { return std::string("depth_") + kCameraNames[slot] + ".yuv"; }

  // A configuration for `mode` naming every camera and file, fixed ranges;
  // extra lines are appended (a later key wins).
  std::string config(const std::string& mode, const std::string& extra = "") const {
    std::string text = "# depthpack test scene\nMode " + mode + "\nSourceWidth 64\nSourceHeight 48\n";
    text += "TotalNumberOfFrames 2\nStartFrame 1\n";
    for (int c = 1; c <= 3; ++c)
      text += "NearestDepthValue" + std::to_string(c) + " 100\nFarthestDepthValue" + std::to_string(c) + " 1000\n";
    const char* nameKeys[] = {"CameraName1", "CameraName2", "CameraName3", "VertualCameraName1", "VertualCameraName2"};
    for (int slot = 0; slot < kCameraSlots; ++slot) {
      // The odd modes merge at the centre camera.
      const bool odd = mode.find("ODD") != std::string::npos;
      text += std::string(nameKeys[slot]) + " " + (odd && slot == kMergeCamera1 ? "centre" : kCameraNames[slot]) + "\n";
    }
    text += "CameraParameterFile cameras.txt\n";
    for (int slot = 0; slot < kDepthInputs; ++slot)
      text += "Depth" + std::to_string(slot + 1) + " " + depthName(slot) + "\n";
    text += "DepthBind pack.yuv\n" + extra;
    return text;
  }

  RunResult run(const std::string& configText, const std::string& overrides = "") const {
    writeFile(dir.file("run.cfg"), configText);
    return testsupport::run(testsupport::binDir() + "/depthpack run.cfg " + overrides, dir.path());
  }

  std::string file(const std::string& name) const { return dir.file(name); }

  TempDir dir;
};

// The merged maps of input frame n, formed in this process by the library.
std::vector<std::vector<uint8_t>> mergedMaps(const Scene& scene, const DepthPackMode& mode, bool oddMergeAtCentre,
                                             uint32_t frame) {
  CameraRecord records[kCameraSlots];
  const CameraRecord* cameras[kCameraSlots];
  for (int slot = 0; slot < kCameraSlots; ++slot) {
    records[slot] = cameraRecord(oddMergeAtCentre && slot == kMergeCamera1 ? kCamera2 : slot);
    cameras[slot] = &records[slot];
  }
  const double nears[3] = {kNear, kNear, mode.views == 3 ? kNear : 0.0};
  const double fars[3] = {kFar, kFar, mode.views == 3 ? kFar : 0.0};
  CSubMix subMix;
  EXPECT_TRUE(subMix.Init(mode, false, W, H, nears, fars, cameras));
  FILE* files[kDepthInputs] = {};
  for (int i = 0; i < kDepthInputs; ++i) files[i] = std::fopen(scene.file(Scene::depthName(i)).c_str(), "rb");
  EXPECT_TRUE(subMix.ReadInputs(files, frame));
  for (FILE* f : files) std::fclose(f);
  const CameraFrameValues values[kCameraSlots];
  EXPECT_TRUE(subMix.Merge(values));
  std::vector<std::vector<uint8_t>> maps;
  for (int m = 0; m < mode.engineCount; ++m) {
    const CIYuv& map = subMix.GetMergedMap(m);
    maps.emplace_back(map.GetBuffer(), map.GetBuffer() + map.GetLumaSize());
  }
  return maps;
}

// Share of the packed samples within 4 levels of the true depth at the merge
// camera of their band (the same decimation applied to the true map).
double shareNearTruth(const Mode& m, const DepthPackMode& mode, const char* frame, int n) {
  const bool odd = mode.centreUnwarped;
  const std::string truth[2] = {depthFrame(kCameraX[odd ? kCamera2 : kMergeCamera1], n),
                                depthFrame(kCameraX[kMergeCamera2], n)};
  int near = 0;
  for (int j = 0; j < m.h; ++j)
    for (int k = 0; k < m.w; ++k) {
      const auto src = m.source(j, k);
      const int expected = uint8_t(truth[src[0]][size_t(src[1] * W + src[2])]);
      if (std::abs(uint8_t(frame[j * m.w + k]) - expected) <= 4) ++near;
    }
  return double(near) / (m.w * m.h);
}

bool allBytesAre(const std::string& bytes, char value) {
  return bytes.find_first_not_of(value) == std::string::npos;
}

TEST(DepthpackProgram, EveryModePacksItsMergedMapsInItsLayout) {
  const Scene scene;
  for (const Mode& m : kModes) {
    SCOPED_TRACE(m.name);
    const RunResult r = scene.run(scene.config(m.name));
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("frame number = 1..->End ("), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("frame number = 2..->End ("), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("frame number = 3"), std::string::npos);

    const size_t packedBytes = size_t(m.w * m.h + 2 * (m.w / 2) * (m.h / 2));
    const std::string bind = readFile(scene.file("pack.yuv"));
    const std::string dummy = readFile(scene.file("Dummypack.yuv"));
    ASSERT_EQ(bind.size(), 2 * packedBytes);
    ASSERT_EQ(dummy.size(), 2 * packedBytes);
    EXPECT_TRUE(allBytesAre(dummy, char(128)));

    const DepthPackMode& mode = *findDepthPackMode(m.name);
    for (int f = 0; f < 2; ++f) {
      const auto maps = mergedMaps(scene, mode, mode.centreUnwarped, uint32_t(1 + f));
      const char* frame = bind.data() + size_t(f) * packedBytes;
      for (int j = 0; j < m.h; ++j)
        for (int k = 0; k < m.w; ++k) {
          const auto src = m.source(j, k);
          ASSERT_EQ(uint8_t(frame[j * m.w + k]), maps[size_t(src[0])][size_t(src[1] * W + src[2])])
              << "frame " << f << " row " << j << " column " << k;
        }
      EXPECT_TRUE(allBytesAre(std::string(frame + m.w * m.h, frame + packedBytes), char(128)));
      // Only edges of the boxes may miss: a band taken from the wrong camera
      // or a map warped the wrong way would miss far more.
      EXPECT_GE(shareNearTruth(m, mode, frame, 1 + f), 0.95) << "frame " << f;
    }
    testsupport::ExpectGoldenFile("depthpack", std::string(m.name) + "/pack.yuv", scene.file("pack.yuv"));
  }
}


void writeValues(const Scene& scene, const std::string& name, const std::string& numbers) {
  writeFile(scene.file(name), numbers);
}

// Per-frame value files for every slot, each holding `frames` copies of the
// scene's fixed ranges and camera translations (the first merge camera at the
// centre camera in the odd modes); returns the configuration lines.
std::string valueFiles(const Scene& scene, int frames, bool odd = false) {
  const char* suffixes[kCameraSlots] = {"1", "2", "3", "V1", "V2"};
  std::string lines = "NearestDepthValue1 0\nFarthestDepthValue1 0\n";
  for (int slot = 0; slot < kCameraSlots; ++slot) {
    std::string nears, fars, trans;
    for (int f = 0; f < frames; ++f) {
      nears += "100\n";
      fars += "1000\n";
      trans += std::to_string(kCameraX[odd && slot == kMergeCamera1 ? kCamera2 : slot]) + "\n";
    }
    const std::string s = suffixes[slot];
    writeValues(scene, "near" + s + ".txt", nears);
    writeValues(scene, "far" + s + ".txt", fars);
    writeValues(scene, "trans" + s + ".txt", trans);
    lines += "Near" + s + " near" + s + ".txt\nFar" + s + " far" + s + ".txt\nTrans" + s + " trans" + s + ".txt\n";
  }
  return lines;
}

TEST(DepthpackProgram, PrintsBannerSettingsProgressAndTiming) {
  const Scene scene;
  const RunResult r = scene.run(scene.config("QUARTER"));
  ASSERT_EQ(r.exitCode, 0) << r.out;
  const std::string expected =
      "QRJ Encoder, Version 4.0 for Depth - MPEG 3DV, Feb 2014 Palvo.\n\n"
      "Mode : QUARTER\nSourceWidth : 64\nSourceHeight : 48\nTotalNumberOfFrames : 2\nStartFrame : 1\n"
      "NearestDepthValue1 : 100.000000\nFarthestDepthValue1 : 1000.000000\n"
      "NearestDepthValue2 : 100.000000\nFarthestDepthValue2 : 1000.000000\n"
      "NearestDepthValue3 : 100.000000\nFarthestDepthValue3 : 1000.000000\n"
      "CameraName1 : left\nCameraName2 : centre\nCameraName3 : right\n"
      "VertualCameraName1 : midleft\nVertualCameraName2 : midright\nCameraParameterFile : cameras.txt\n"
      "Near1 : \nFar1 : \nTrans1 : \nNear2 : \nFar2 : \nTrans2 : \nNear3 : \nFar3 : \nTrans3 : \n"
      "NearV1 : \nFarV1 : \nTransV1 : \nNearV2 : \nFarV2 : \nTransV2 : \n"
      "Depth1 : depth_left.yuv\nDepth2 : depth_centre.yuv\nDepth3 : depth_right.yuv\nDepthBind : pack.yuv\n"
      "NumberOfThreads : 0\n"
      "\nInitialization: T sec\n"
      "frame number = 1..->End (T sec)\n"
      "frame number = 2..->End (T sec)\n"
      "Total: T sec\n";
  EXPECT_EQ(maskTimes(r.out), expected);
  EXPECT_EQ(r.err, "");
}

TEST(DepthpackProgram, FrameZeroOfTheOutputsBelongsToStartFrame) {
  const Scene scene;
  ASSERT_EQ(scene.run(scene.config("QUARTER_STACK"), "StartFrame=0 TotalNumberOfFrames=3").exitCode, 0);
  const std::string all = readFile(scene.file("pack.yuv"));
  ASSERT_EQ(scene.run(scene.config("QUARTER_STACK"), "StartFrame=2 TotalNumberOfFrames=1").exitCode, 0);
  const std::string last = readFile(scene.file("pack.yuv"));
  const size_t frameBytes = all.size() / 3;
  ASSERT_EQ(last.size(), frameBytes);
  EXPECT_EQ(last, all.substr(2 * frameBytes));
  EXPECT_NE(all.substr(0, frameBytes), all.substr(frameBytes, frameBytes));  // the frames differ
}

TEST(DepthpackProgram, AMissingInputFrameEndsTheRunWithTheCompleteFramesOnly) {
  const Scene scene;
  // Depth3 holds two and a half frames; five frames are asked for from frame 0.
  writeFile(scene.file(Scene::depthName(2)), depthSequence(2, 3).substr(0, size_t(kFrameBytes * 5 / 2)));
  const RunResult r = scene.run(scene.config("QUARTER_ODD"), "StartFrame=0 TotalNumberOfFrames=5");
  EXPECT_EQ(r.exitCode, 0);
  // Said up front: the odd size, and how many frames the run will process.
  EXPECT_EQ(r.err,
            "warning: Depth3 (depth_right.yuv) is 11520 bytes, 2 frames of 4608 bytes and 2304 bytes more: are "
            "SourceWidth, SourceHeight and Mode right?\n"
            "note: Depth3 (depth_right.yuv) holds 2 frames from frame 0 on: the run processes 2 of 5 frames.\nEOF\n");
  EXPECT_NE(maskTimes(r.out).find("frame number = 1..->End (T sec)\nframe number = 2\nQRJ: Data files: EOF.\nTotal: "),
            std::string::npos)
      << r.out;
  const size_t packedBytes = (W / 2) * (H / 2) * 3 / 2;
  EXPECT_EQ(readFile(scene.file("pack.yuv")).size(), 2 * packedBytes);
  EXPECT_EQ(readFile(scene.file("Dummypack.yuv")).size(), 2 * packedBytes);

  // QUARTER reads no third depth map: a missing Depth3 changes nothing.
  const RunResult quarter = scene.run(scene.config("QUARTER", "Depth3 no_such_file.yuv\n"), "StartFrame=0 TotalNumberOfFrames=3");
  EXPECT_EQ(quarter.exitCode, 0) << quarter.out;
  EXPECT_EQ(readFile(scene.file("pack.yuv")).size(), 3 * packedBytes);
}

TEST(DepthpackProgram, TheDummyNameTakesDummyInFrontOfTheFileName) {
  const Scene scene;
  ASSERT_EQ(std::system(("mkdir '" + scene.file("out") + "'").c_str()), 0);
  const RunResult r = scene.run(scene.config("FULL_ODD", "DepthBind out/pack.yuv\n"));
  ASSERT_EQ(r.exitCode, 0) << r.out;
  EXPECT_EQ(readFile(scene.file("out/Dummypack.yuv")).size(), size_t(2 * kFrameBytes));
  EXPECT_EQ(readFile(scene.file("out/pack.yuv")).size(), size_t(2 * kFrameBytes));
}

TEST(DepthpackProgram, FileErrorsStopBeforeTheFirstFrameWithTheirMessage) {
  const std::string inputMessage = "Depak: ERR: Not specify files, or File path/IO error.\n";
  const std::string outputMessage = "Depak: ERR: Not specify output file, or File path/IO error.\n";
  struct Case {
    std::string name, mode, extra;
    std::string message;
    std::string named;    // the line after it that names the file and the reason
    bool outputsCreated;  // an output the failed run created stays only if it holds something
  };
  const Case cases[] = {
      {"missing Depth2", "QUARTER", "Depth2 none.yuv\n", inputMessage, "Depth2 none.yuv: No such file or directory",
       false},
      {"missing Depth3", "QUARTER_ODD", "Depth3 none.yuv\n", inputMessage,
       "Depth3 none.yuv: No such file or directory", false},
      {"empty Depth1 name", "QUARTER", "Depth1\n", inputMessage, "Depth1 : no file name given", false},
      {"DepthBind in a missing folder", "QUARTER", "DepthBind nofolder/pack.yuv\n", outputMessage,
       "DepthBind nofolder/pack.yuv: No such file or directory (its folder)", false},
      {"no DepthBind", "QUARTER", "DepthBind\n", outputMessage, "DepthBind : no file name given", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Scene scene;
    const RunResult r = scene.run(scene.config(c.mode, c.extra));
    EXPECT_EQ(r.exitCode, -60);
    const std::string end = c.message + "Depak: ERR: File: " + c.named + "\n";
    ASSERT_GE(r.out.size(), end.size());
    EXPECT_EQ(r.out.substr(r.out.size() - end.size()), end);
    EXPECT_EQ(r.out.find("Initialization"), std::string::npos);
    EXPECT_EQ(checksum(scene.file("pack.yuv")), c.outputsCreated ? testsupport::checksumBytes("") : "missing");
  }
}

TEST(DepthpackProgram, WriteFailuresEndTheRunWithMinus66) {
  for (const char* failing : {"pack.yuv", "Dummypack.yuv"}) {
    SCOPED_TRACE(failing);
    const Scene scene;
    ASSERT_EQ(std::system(("ln -s /dev/full '" + scene.file(failing) + "'").c_str()), 0);
    const RunResult r = scene.run(scene.config("QUARTER"));
    EXPECT_EQ(r.exitCode, -66);
    EXPECT_NE(r.out.find("frame number = 1.\nQRJ: Data files: EOF.\nTotal: "), std::string::npos) << r.out;
  }
}

TEST(DepthpackProgram, PerFrameValuesEqualToTheFixedSettingsGiveTheSameFrames) {
  const Scene scene;
  ASSERT_EQ(scene.run(scene.config("QUARTER_STACK")).exitCode, 0);
  const std::string fixed = readFile(scene.file("pack.yuv"));
  const RunResult r = scene.run(scene.config("QUARTER_STACK", valueFiles(scene, 2)));
  ASSERT_EQ(r.exitCode, 0) << r.out;
  EXPECT_EQ(readFile(scene.file("pack.yuv")), fixed);
}

TEST(DepthpackProgram, PerFrameValuesAreReadFromTheirStartWhateverStartFrame) {
  const Scene scene;
  ASSERT_EQ(scene.run(scene.config("QUARTER_ODD")).exitCode, 0);  // frames 1 and 2
  const std::string fixed = readFile(scene.file("pack.yuv"));
  const std::string lines = valueFiles(scene, 2, true);
  // The second frame's right camera moves: only the second output frame changes.
  writeValues(scene, "trans3.txt", "12\n20\n");
  const RunResult r = scene.run(scene.config("QUARTER_ODD", lines));
  ASSERT_EQ(r.exitCode, 0) << r.out;
  const std::string moved = readFile(scene.file("pack.yuv"));
  const size_t frameBytes = fixed.size() / 2;
  ASSERT_EQ(moved.size(), fixed.size());
  EXPECT_EQ(moved.substr(0, frameBytes), fixed.substr(0, frameBytes));
  EXPECT_NE(moved.substr(frameBytes), fixed.substr(frameBytes));
}

TEST(DepthpackProgram, PerFrameValueFilesEndOrBreakTheRun) {
  struct Case {
    std::string name, mode, file, content;
    int exitCode;
    std::string output;  // expected in the console output
    int frames;          // written
  };
  const Case cases[] = {
      {"values for one frame of two", "QUARTER_STACK", "farV2.txt", "1000\n", 0,
       "frame number = 2\nQRJ: Data files: EOF.\n", 1},
      {"empty first file", "QUARTER", "near1.txt", "", -60,
       "Depak: ERR: Per-frame value file \"near1.txt\", Near1: first value not readable.\n", 0},
      {"first value not a number", "QUARTER_ODD", "far2.txt", "abc\n", -60,
       "Depak: ERR: Per-frame value file \"far2.txt\", Far2: \"abc\" is not a finite number.\n", 0},
      {"empty translation file", "QUARTER_ODD", "trans3.txt", "  \n", -60,
       "Depak: ERR: Per-frame value file \"trans3.txt\", Trans3: first value not readable.\n", 0},
      {"second value not a number", "FULL_ODD", "transV1.txt", "0\n12x\n", -65,
       "frame number = 2\nDepak: ERR: Per-frame value file \"transV1.txt\", TransV1: \"12x\" is not a finite "
       "number.\n\nQRJ: Data files: EOF.\n",
       1},
      {"infinite value", "QUARTER", "trans2.txt", "0 inf\n", -65, "Trans2: \"inf\" is not a finite number.\n", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Scene scene;
    const std::string lines = valueFiles(scene, 2);
    writeValues(scene, c.file, c.content);
    const RunResult r = scene.run(scene.config(c.mode, lines));
    EXPECT_EQ(r.exitCode, c.exitCode);
    EXPECT_NE(r.out.find(c.output), std::string::npos) << r.out;
    const DepthPackMode& mode = *findDepthPackMode(c.mode);
    const size_t packedBytes = size_t(packedWidth(mode, W) * packedHeight(mode, H) * 3 / 2);
    EXPECT_EQ(readFile(scene.file("pack.yuv")).size(), size_t(c.frames) * packedBytes);
  }
}

TEST(DepthpackProgram, AMissingValueFileOfCameraThreeLeavesEmptyOutputs) {
  const Scene scene;
  const std::string lines = valueFiles(scene, 2);
  std::remove(scene.file("trans3.txt").c_str());
  const RunResult r = scene.run(scene.config("QUARTER_ODD", lines));
  EXPECT_EQ(r.exitCode, -60);
  EXPECT_NE(r.out.find("Depak: ERR: Not specify files, or File path/IO error.\n"), std::string::npos);
  EXPECT_EQ(readFile(scene.file("pack.yuv")), "");
  EXPECT_EQ(readFile(scene.file("Dummypack.yuv")), "");
  EXPECT_EQ(checksum(scene.file("pack.yuv")), checksum(scene.file("Dummypack.yuv")));
}

TEST(DepthpackProgram, QuarterNeedsNeitherTheThirdCameraNorItsValueFiles) {
  const Scene scene;
  const std::string lines = valueFiles(scene, 2);
  for (const char* name : {"near3.txt", "far3.txt", "trans3.txt", "nearV2.txt", "farV2.txt", "transV2.txt"})
    std::remove(scene.file(name).c_str());
  const RunResult r = scene.run(scene.config("QUARTER", lines + "CameraName3\nVertualCameraName2\nDepth3\n"));
  EXPECT_EQ(r.exitCode, 0) << r.out;
  EXPECT_EQ(readFile(scene.file("pack.yuv")).size(), size_t(2 * (W / 2) * (H / 2) * 3 / 2));
}

TEST(DepthpackProgram, SettingsAndCameraErrorsEndWithTheirCodes) {
  struct Case {
    std::string name, mode, extra, arguments;
    int exitCode;
    std::string output;
  };
  const Case cases[] = {
      {"second merge camera missing", "QUARTER_STACK", "VertualCameraName2 nowhere\n", "", -10,
       "Depak: ERR: Camera ID, not found in the camera parameter file: nowhere\n"},
      {"second merge camera not needed", "QUARTER_ODD", "VertualCameraName2 nowhere\n", "", 0, "Total: "},
      {"camera file missing", "QUARTER", "CameraParameterFile none.txt\n", "", -10,
       "Depak: ERR: Camera parameter file: Not specify files, or File path/IO error.\n"},
      {"mode in lower case", "quarter", "", "", -21,
       "Depak: ERR: Config parameter: Mode: ->quarter<- Unknown.\nDepak: ERR: Config parameter: Mode: the modes are "
       "QUARTER, QUARTER_STACK, HALF_QUARTER_STACK, QUARTER_ODD, FULL_ODD (did you mean QUARTER?).\n\n"},
      {"unknown mode is named before the cameras are looked up", "QUARTER_STAK", "VertualCameraName2 nowhere\n", "",
       -21, "Depak: ERR: Config parameter: Mode: ->QUARTER_STAK<- Unknown.\n"},
      {"odd width", "QUARTER", "", "SourceWidth=63", -21,
       "Depak: ERR: Config parameter: SourceWidth or SourceHeight Odd, No even.\n\n"},
      {"mixed ranges", "QUARTER_ODD", "NearestDepthValue3 -5\n", "", -21,
       "Depak: ERR: Config parameter: NearestDepthValue and FarthestDepthValue  Mixed positive and negative.\n\n"},
      {"override beats the file", "QUARTER", "", "Mode=FULL_ODD VertualCameraName1=centre TotalNumberOfFrames=1", 0,
       "Mode : FULL_ODD\n"},
      {"negative thread count", "QUARTER", "NumberOfThreads -2\n", "", -21,
       "Depak: ERR: Config parameter: NumberOfThreads out of range (0 = every core, 1 ... 1024).\n\n"},
      {"thread count on the command line", "QUARTER", "", "NumberOfThreads=3", 0, "NumberOfThreads : 3\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Scene scene;
    const RunResult r = scene.run(scene.config(c.mode, c.extra), c.arguments);
    EXPECT_EQ(r.exitCode, c.exitCode);
    EXPECT_NE(r.out.find(c.output), std::string::npos) << r.out;
  }
}

TEST(DepthpackProgram, WithoutAConfigurationFileItPrintsTheUsage) {
  const RunResult r = testsupport::run(testsupport::binDir() + "/depthpack");
  EXPECT_EQ(r.exitCode, -10);
  std::string keys;
  for (const char* key :
       {"Mode", "SourceWidth", "SourceHeight", "TotalNumberOfFrames", "StartFrame", "NearestDepthValue1",
        "FarthestDepthValue1", "NearestDepthValue2", "FarthestDepthValue2", "NearestDepthValue3",
        "FarthestDepthValue3", "CameraName1", "CameraName2", "CameraName3", "VertualCameraName1",
        "VertualCameraName2", "CameraParameterFile", "Near1", "Far1", "Trans1", "Near2", "Far2", "Trans2", "Near3",
        "Far3", "Trans3", "NearV1", "FarV1", "TransV1", "NearV2", "FarV2", "TransV2", "Depth1", "Depth2", "Depth3",
        "DepthBind", "NumberOfThreads"})
    keys += std::string("    ") + key + "\n";
  EXPECT_EQ(r.out,
            "QRJ Encoder, Version 4.0 for Depth - MPEG 3DV, Feb 2014 Palvo.\n\n"
            "\nDepak: ERR: Config file name required.\n  Config files parameter set:\n" +
                keys +
                "\n      Mode: QUARTER or QUARTER_ODD / QUARTER_STACK / HALF_QUARTER_STACK.\n"
                "      QUARTER mode is for 2 View setting.\n"
                "      FULL_ODD / QUARTER_ODD / QUARTER_STACK / HALF_QUARTER_STACK mode is for 3 View setting.\n"
                "      File/Position ID 1,2,3 is LEFT:1 to RIGHT:3.\n");
}

TEST(DepthpackProgram, SampleConfigurationsRunOnTheMiddleburyScene) {
  const std::string missing = testsupport::missingSampleData(
      {"middlebury2005-moebius/cameras.txt", "middlebury2005-moebius/moebius_depth_cam1_456x368.yuv",
       "middlebury2005-moebius/moebius_depth_cam3_456x368.yuv",
       "middlebury2005-moebius/moebius_depth_cam5_456x368.yuv"});
  ASSERT_TRUE(missing.empty()) << missing;
  const TempDir out;
  const std::pair<std::string, size_t> samples[] = {
      {"moebius_QUARTER", 228 * 184 * 3 / 2},
      {"moebius_QUARTER_ODD", 228 * 184 * 3 / 2},
      {"moebius_FULL_ODD", 456 * 368 * 3 / 2},
      {"moebius_QUARTER_STACK", 228 * 368 * 3 / 2},
      {"moebius_HALF_QUARTER_STACK", 228 * 184 * 3 / 2},
      {"moebius_QUARTER_STACK_values", 228 * 368 * 3 / 2},
  };
  for (const auto& [name, frameBytes] : samples) {
    SCOPED_TRACE(name);
    const RunResult r = testsupport::run(testsupport::binDir() + "/depthpack depthpack/cfg/" + name +
                                             ".cfg DepthBind=" + out.file(name + ".yuv"),
                                         testsupport::sourceDir());
    EXPECT_EQ(r.exitCode, 0) << r.out;
    EXPECT_EQ(readFile(out.file(name + ".yuv")).size(), frameBytes);
    EXPECT_EQ(readFile(out.file("Dummy" + name + ".yuv")).size(), frameBytes);
  }
  // The value files repeat the fixed ranges and the camera file's translations.
  EXPECT_EQ(checksum(out.file("moebius_QUARTER_STACK_values.yuv")), checksum(out.file("moebius_QUARTER_STACK.yuv")));
}

// The generated scene of the scene tool, with its own configuration files:
// every band must lie close to the true depth at the camera it belongs to
// (target3 and target7 are the merge cameras, cam2 the odd modes' one). A band
// taken from the other merge camera matches only about 85 % of the samples.
TEST(DepthpackProgram, GeneratedSceneGivesTheTrueDepthOfEachBandsCamera) {
  const std::string mkscene = testsupport::binDir() + "/mkscene";
  ASSERT_NE(checksum(mkscene), "missing") << mkscene << " is not built";
  const TempDir dir;
  constexpr int SW = 192, SH = 144, frames = 2;
  ASSERT_EQ(testsupport::run(mkscene + " --size 192x144 --frames 2 --out scene", dir.path()).exitCode, 0);
  const std::string folder = dir.file("scene");
  auto luma = [&](const std::string& name, int w, int h, int frame) {
    const std::string bytes = readFile(folder + "/" + name);
    const size_t frameBytes = size_t(w * h + 2 * (w / 2) * (h / 2));
    EXPECT_GE(bytes.size(), (size_t(frame) + 1) * frameBytes) << name;
    return bytes.substr(size_t(frame) * frameBytes, size_t(w * h));
  };
  struct Band { int map, rowStep; const char* truth; };
  struct Case { const char* mode; std::vector<Band> bands; };
  const Case cases[] = {
      {"QUARTER", {{0, 2, "truthdepth3.yuv"}}},
      {"QUARTER_STACK", {{0, 2, "truthdepth3.yuv"}, {1, 2, "truthdepth7.yuv"}}},
      {"HALF_QUARTER_STACK", {{0, 4, "truthdepth3.yuv"}, {1, 4, "truthdepth7.yuv"}}},
      {"QUARTER_ODD", {{0, 2, "depth2.yuv"}}},
      {"FULL_ODD", {{0, 1, "depth2.yuv"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    const RunResult r = testsupport::run(testsupport::binDir() + "/depthpack depthpack_" + std::string(c.mode) + ".cfg",
                                         folder);
    ASSERT_EQ(r.exitCode, 0) << r.out;
    const DepthPackMode& mode = *findDepthPackMode(c.mode);
    const int w = packedWidth(mode, SW), h = packedHeight(mode, SH);
    const std::string bind = "depthbind_" + std::string(c.mode) + ".yuv";
    const size_t frameBytes = size_t(w * h + 2 * (w / 2) * (h / 2));
    EXPECT_EQ(readFile(folder + "/" + bind).size(), frames * frameBytes);
    const std::string dummy = readFile(folder + "/Dummy" + bind);
    EXPECT_EQ(dummy.size(), frames * frameBytes);
    EXPECT_TRUE(allBytesAre(dummy, char(128)));
    for (int f = 0; f < frames; ++f) {
      const std::string packed = luma(bind, w, h, f);
      const int bandRows = h / int(c.bands.size());
      for (const Band& band : c.bands) {
        const std::string truth = luma(band.truth, SW, SH, f);
        int near = 0;
        for (int j = 0; j < bandRows; ++j)
          for (int k = 0; k < w; ++k) {
            const int got = uint8_t(packed[size_t((band.map * bandRows + j) * w + k)]);
            const int expected = uint8_t(truth[size_t(band.rowStep * j * SW + mode.widthDivisor * k)]);
            if (std::abs(got - expected) <= 4) ++near;
          }
        EXPECT_GE(double(near) / (bandRows * w), 0.93) << "frame " << f << " band " << band.map;
      }
    }
  }
}

}  // namespace
}  // namespace view_synthesis::depthpack

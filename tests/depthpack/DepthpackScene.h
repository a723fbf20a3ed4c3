#pragma once

// The small synthetic scene of depthpack's end-to-end tests: three cameras on
// a line, two merge cameras between them, three frames of depth maps with a
// background rising row by row and two boxes that move from frame to frame.

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "CameraFixtures.h"
#include "TestSupport.h"
#include "depthpack/CSubMix.h"
#include "depthpack/DepthPackModes.h"

namespace view_synthesis::depthpack::testscene {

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

inline CameraRecord cameraRecord(int slot) {
  return testsupport::PinholeCamera(kFocal, W / 2, H / 2, kCameraX[slot]);
}

inline std::string cameraFile() {
  std::string text;
  for (int slot = 0; slot < kCameraSlots; ++slot) {
    char entry[256];
    std::snprintf(entry, sizeof entry, "%s\n60 0 32\n0 60 24\n0 0 1\n0 0\n1 0 0 %g\n0 1 0 0\n0 0 1 0\n\n",
                  kCameraNames[slot], kCameraX[slot]);
    text += entry;
  }
  return text;
}

inline double depthOfLevel(int level) { return 1.0 / (level * (1.0 / kNear - 1.0 / kFar) / 255.0 + 1.0 / kFar); }

// Depth frame n as camera x sees it: a background whose level grows with the
// row (the same for every camera on the line), and two boxes placed in
// centre-camera columns and shifted by the camera's disparity at their level;
// the nearest sample wins.
inline std::string depthFrame(double cameraX, int n) {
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

inline std::string depthSequence(int slot, int frames = kFrames) {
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
inline const Mode kModes[] = {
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
inline std::vector<std::vector<uint8_t>> mergedMaps(const Scene& scene, const DepthPackMode& mode, bool oddMergeAtCentre,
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
inline double shareNearTruth(const Mode& m, const DepthPackMode& mode, const char* frame, int n) {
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

inline bool allBytesAre(const std::string& bytes, char value) {
  return bytes.find_first_not_of(value) == std::string::npos;
}

void writeValues(const Scene& scene, const std::string& name, const std::string& numbers) {
  writeFile(scene.file(name), numbers);
}

// Per-frame value files for every slot, each holding `frames` copies of the
// scene's fixed ranges and camera translations (the first merge camera at the
// centre camera in the odd modes); returns the configuration lines.
inline std::string valueFiles(const Scene& scene, int frames, bool odd = false) {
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

}  // namespace view_synthesis::depthpack::testscene

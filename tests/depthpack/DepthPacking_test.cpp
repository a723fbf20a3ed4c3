/*
 * Checks the samples packDepthFrame writes and the mode table that describes each layout. The
 * packing tests fill one or two maps with a known ramp, pack them, and compare each packed luma
 * sample with the map sample its position should come from. The first takes those positions from
 * hand-written formulas; the second recomputes them from the mode's own rowStep and bandCount over
 * many widths. The mode tests pin the table's order and codes, the lookups by name and code, the
 * camera slots a mode text needs and the cameras each merge engine works on.
 */
#include "depthpack/DepthPacking.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <functional>
#include <string>

namespace view_synthesis::depthpack {
namespace {

// Distinct samples so that a wrong row, column or map shows at once.
void fillMap(CIYuv& map, int base) {
  // The sum wraps modulo 256, yet neighbours in a row still differ by 1 and neighbouring rows by
  // 11. With base 150, row 7 and column 133 give 360, stored as 104.
  for (int y = 0; y < map.GetHeight(); ++y)
    for (int x = 0; x < map.GetWidth(); ++x) map.Row(0, y)[x] = uint8_t(base + 11 * y + x);
}

struct LayoutCase {
  std::string mode;
  int W, H;          // depth map size
  int w, h;          // expected packed size
  // Expected packed luma at (j, k), written from the layout table: {map, row, column}.
  std::function<std::array<int, 3>(int j, int k)> source;
};

TEST(DepthPacking, EveryModePlacesTheDecimatedMapsAsItsLayoutSays) {
  const LayoutCase cases[] = {
      {"QUARTER", 16, 12, 8, 6, [](int j, int k) { return std::array<int, 3>{1, 2 * j, 2 * k}; }},
      {"QUARTER_ODD", 16, 12, 8, 6, [](int j, int k) { return std::array<int, 3>{1, 2 * j, 2 * k}; }},
      {"FULL_ODD", 16, 12, 16, 12, [](int j, int k) { return std::array<int, 3>{1, j, k}; }},
      {"QUARTER_STACK", 16, 12, 8, 12,
       [](int j, int k) { return j < 6 ? std::array<int, 3>{1, 2 * j, 2 * k} : std::array<int, 3>{2, 2 * (j - 6), 2 * k}; }},
      {"HALF_QUARTER_STACK", 16, 12, 8, 6,
       [](int j, int k) { return j < 3 ? std::array<int, 3>{1, 4 * j, 2 * k} : std::array<int, 3>{2, 4 * (j - 3), 2 * k}; }},
      // H/2 odd: t = (H/2)/2 = 2 rows of M1, then three rows of M2 (rows 0, 4, 8).
      {"HALF_QUARTER_STACK", 8, 10, 4, 5,
       [](int j, int k) { return j < 2 ? std::array<int, 3>{1, 4 * j, 2 * k} : std::array<int, 3>{2, 4 * (j - 2), 2 * k}; }},
  };
  for (const LayoutCase& c : cases) {
    SCOPED_TRACE(c.mode + " " + std::to_string(c.W) + "x" + std::to_string(c.H));
    const DepthPackMode* mode = findDepthPackMode(c.mode);
    ASSERT_NE(mode, nullptr);
    // The sizes are asserted, not just expected, because the packed buffer and the loops below are
    // sized from c.w and c.h.
    ASSERT_EQ(packedWidth(*mode, c.W), c.w);
    ASSERT_EQ(packedHeight(*mode, c.H), c.h);
    CIYuv m1(c.H, c.W, kYuv444), m2(c.H, c.W, kYuv444);
    fillMap(m1, 0);
    fillMap(m2, 100);
    CIYuv packed(c.h, c.w, kYuv420);
    // Bytes that the packer leaves alone keep the 7, so chroma it failed to write cannot pass for
    // the 128 checked at the end.
    std::memset(packed.GetBuffer(), 7, size_t(packed.GetFrameSize()));
    // A one-band mode gets a null second map, so packing it must not touch M2.
    packDepthFrame(*mode, m1, mode->bandCount == 2 ? &m2 : nullptr, packed);
    for (int j = 0; j < c.h; ++j)
      for (int k = 0; k < c.w; ++k) {
        const auto src = c.source(j, k);
        const CIYuv& map = src[0] == 1 ? m1 : m2;
        // In QUARTER_STACK, packed row 7, column 3 comes from M2 row 2, column 6, which holds 100
        // + 22 + 6 = 128.
        ASSERT_EQ(packed.Row(0, j)[k], map.Row(0, src[1])[src[2]]) << "row " << j << " column " << k;
      }
    for (int i = packed.GetLumaSize(); i < packed.GetFrameSize(); ++i) ASSERT_EQ(packed.GetBuffer()[i], 128);
  }
}

TEST(DepthPacking, DecimatesEveryPackedWidthAroundTheSixteenSampleBlocks) {
  // Packed widths below, at and past the vector blocks of the even-column
  // decimation, odd ones included; the map is the decimation's plain reading.
  for (const char* name : {"QUARTER_ODD", "QUARTER_STACK"}) {
    const DepthPackMode* mode = findDepthPackMode(name);
    ASSERT_NE(mode, nullptr);
    for (int w : {1, 2, 3, 4, 5, 6, 7, 8, 9, 15, 16, 17, 31, 32, 33, 34, 35, 64, 65, 66, 67}) {
      SCOPED_TRACE(std::string(name) + " packed width " + std::to_string(w));
      // Eight rows give four packed rows in QUARTER_ODD and two bands of four in QUARTER_STACK.
      const int W = 2 * w, H = 8;
      CIYuv m1(H, W, kYuv444), m2(H, W, kYuv444);
      fillMap(m1, 3);
      fillMap(m2, 150);
      CIYuv packed(packedHeight(*mode, H), packedWidth(*mode, W), kYuv420);
      packDepthFrame(*mode, m1, &m2, packed);
      // With one band the split is the whole packed height, so every row is expected from m1
      // although m2 is passed too.
      const int split = packed.GetHeight() / (mode->bandCount == 2 ? 2 : 1);
      for (int j = 0; j < packed.GetHeight(); ++j)
        for (int k = 0; k < w; ++k) {
          const CIYuv& map = j < split ? m1 : m2;
          // Rows count from the start of their band: in QUARTER_STACK packed row 5 is row 1 of the
          // second band and comes from m2 row 2.
          const int row = mode->rowStep * (j < split ? j : j - split);
          ASSERT_EQ(packed.Row(0, j)[k], map.Row(0, row)[2 * k]) << "row " << j << " column " << k;
        }
    }
  }
}

TEST(DepthPackModes, TableHoldsTheFiveModesWithTheirCodesInCheckOrder) {
  const char* names[] = {"QUARTER", "QUARTER_STACK", "HALF_QUARTER_STACK", "QUARTER_ODD", "FULL_ODD"};
  const int codes[] = {3, 4, 6, 7, 9};
  for (int i = 0; i < 5; ++i) {
    EXPECT_STREQ(depthPackModes()[size_t(i)].name, names[i]);
    EXPECT_EQ(depthPackModes()[size_t(i)].code, codes[i]);
    // Comparing addresses shows that the lookup returns the table's own entry and not a copy.
    EXPECT_EQ(&depthPackModeByCode(codes[i]), &depthPackModes()[size_t(i)]);
  }
  // Names match in full and in their exact case; a known name with a suffix is not accepted.
  EXPECT_EQ(findDepthPackMode("quarter"), nullptr);
  EXPECT_EQ(findDepthPackMode("QUARTER_L"), nullptr);
  EXPECT_EQ(findDepthPackMode(""), nullptr);
}

TEST(DepthPackModes, CameraSlotsLookedUpFollowTheModeText) {
  // slots: camera 1, 2, 3, merge camera 1, merge camera 2
  const std::pair<std::string, std::array<bool, 5>> cases[] = {
      {"QUARTER", {true, true, false, true, false}},
      {"QUARTER_ODD", {true, true, true, true, false}},
      {"FULL_ODD", {true, true, true, true, false}},
      {"QUARTER_STACK", {true, true, true, true, true}},
      {"HALF_QUARTER_STACK", {true, true, true, true, true}},
      {"SOMETHING_ELSE", {true, true, true, true, true}},
      {"", {true, true, true, true, true}},
  };
  // A text that names no mode uses all five slots, so every camera is still looked up for it.
  for (const auto& [text, slots] : cases)
    for (int s = 0; s < kCameraSlots; ++s) EXPECT_EQ(modeUsesSlot(text, s), slots[size_t(s)]) << text << " slot " << s;
}

TEST(DepthPackModes, EnginesWarpTheInputsOfTheirRoles) {
  // A and B are the pair an engine merges from and C the remaining camera. The second engine of a
  // stacked mode shifts the pair to cameras 2 and 3 and leaves camera 1 as C; the odd modes pair
  // the outer cameras and keep the centre one as C.
  struct Roles { std::string mode; int engine, a, b, c, merge; bool centreUnwarped, twoView; };
  const Roles cases[] = {
      {"QUARTER", 0, kCamera1, kCamera2, kNoCamera, kMergeCamera1, false, true},
      {"QUARTER_ODD", 0, kCamera1, kCamera3, kCamera2, kMergeCamera1, true, false},
      {"FULL_ODD", 0, kCamera1, kCamera3, kCamera2, kMergeCamera1, true, false},
      {"QUARTER_STACK", 0, kCamera1, kCamera2, kCamera3, kMergeCamera1, false, false},
      {"QUARTER_STACK", 1, kCamera2, kCamera3, kCamera1, kMergeCamera2, false, false},
      {"HALF_QUARTER_STACK", 0, kCamera1, kCamera2, kCamera3, kMergeCamera1, false, false},
      {"HALF_QUARTER_STACK", 1, kCamera2, kCamera3, kCamera1, kMergeCamera2, false, false},
  };
  for (const Roles& r : cases) {
    const DepthPackMode& mode = *findDepthPackMode(r.mode);
    const MergeRoles& e = mode.engines[r.engine];
    EXPECT_EQ(e.sourceA, r.a) << r.mode;
    EXPECT_EQ(e.sourceB, r.b) << r.mode;
    EXPECT_EQ(e.sourceC, r.c) << r.mode;
    EXPECT_EQ(e.mergeSlot, r.merge) << r.mode;
    EXPECT_EQ(mode.centreUnwarped, r.centreUnwarped) << r.mode;
    EXPECT_EQ(mode.twoView(), r.twoView) << r.mode;
    // Each engine's merged map fills one band, so the two counts must agree.
    EXPECT_EQ(mode.engineCount, mode.bandCount) << r.mode;
  }
}

}  // namespace
}  // namespace view_synthesis::depthpack

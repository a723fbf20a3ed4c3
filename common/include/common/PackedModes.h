#pragma once

#include <array>
#include <cstddef>
#include <cstdio>
#include <string_view>

// The modes of the three programs and the packed formats they meet on, as one
// table: depthpack's modes, each writing one DepthBind format, and the modes of
// residualpack and viewsynth, each reading the DepthBind of one depthpack mode
// and writing (residualpack) or reading (viewsynth) one ResidualsBind format.
// The programs add their camera roles and processing choices to these rows;
// mkscene writes its configuration files from them; the scripts read the table
// through --list-modes (PrintModeTable).
namespace view_synthesis {

// Where the depth maps of a mode are seen from, which decides the camera roles:
// the two-view modes (targets 1-4), the odd modes (the centre camera) and the
// stack modes (one map per side, at the cameras of targets 3 and 7).
enum class ModeGroup { TwoView, Odd, Stack };

// "two", "odd", "stack".
constexpr const char* GroupName(ModeGroup group) {
  return group == ModeGroup::TwoView ? "two" : group == ModeGroup::Odd ? "odd" : "stack";
}

// A packed picture for W x H source pictures: the frame is (W / frameWidthDivisor)
// x (H / frameHeightDivisor); its data region, from the top-left corner, is
// (W / dataWidthDivisor) x (H / dataHeightDivisor) and holds `bands` bands one
// above the other (band 1 from row 0). Band row j takes source row RowStep() * j.
// What lies outside the data region is the writer's fill.
struct PackedLayout {
  int frameWidthDivisor;
  int frameHeightDivisor;
  int dataWidthDivisor;
  int dataHeightDivisor;
  int bands;

  constexpr int RowStep() const { return dataHeightDivisor * bands; }
  constexpr int FrameWidth(int width) const { return width / frameWidthDivisor; }
  constexpr int FrameHeight(int height) const { return height / frameHeightDivisor; }
};

// A depthpack mode and the DepthBind it writes: its merged depth maps, decimated,
// in the luma, one per band (M1, and M2 below it in the stack modes); band column
// k takes merged-map column dataWidthDivisor * k. The frame is the data region.
struct DepthBindFormat {
  const char* mode;
  int code;
  int views;  // depth maps read: cameras 1, 2 (and 3)
  ModeGroup group;
  PackedLayout layout;
};

// A residualpack/viewsynth mode: the depthpack mode whose DepthBind it reads,
// and its ResidualsBind: the reduced residuals of the left side (band 1) and, in
// three-view modes, the right side (band 2), W/2 wide.
struct ReaderMode {
  const char* mode;
  int code;
  const char* depthBind;  // the depthpack mode writing the DepthBind it reads
  PackedLayout residualsBind;
};

inline constexpr std::array<DepthBindFormat, 5> kDepthBindFormats{{
    // mode, code, views, group, {frame W/., H/., data W/., H/., bands}
    {"QUARTER", 3, 2, ModeGroup::TwoView, {2, 2, 2, 2, 1}},
    {"QUARTER_STACK", 4, 3, ModeGroup::Stack, {2, 1, 2, 1, 2}},
    {"HALF_QUARTER_STACK", 6, 3, ModeGroup::Stack, {2, 2, 2, 2, 2}},
    {"QUARTER_ODD", 7, 3, ModeGroup::Odd, {2, 2, 2, 2, 1}},
    {"FULL_ODD", 9, 3, ModeGroup::Odd, {1, 1, 1, 1, 1}},
}};

// The _L modes write a W x H frame with the half-width residual picture in it.
inline constexpr std::array<ReaderMode, 7> kReaderModes{{
    // mode, code, DepthBind of, {frame W/., H/., data W/., H/., bands}
    {"QUARTER", 3, "QUARTER", {2, 2, 2, 2, 1}},
    {"QUARTER_L", 13, "QUARTER", {1, 1, 2, 2, 1}},
    {"QUARTER_STACK", 4, "QUARTER_STACK", {2, 1, 2, 1, 2}},
    {"HALF_QUARTER_STACK", 6, "HALF_QUARTER_STACK", {2, 1, 2, 2, 2}},
    {"QUARTER_ODD", 7, "QUARTER_ODD", {2, 1, 2, 1, 2}},
    {"QUARTER_ODD_L", 8, "QUARTER_ODD", {1, 1, 2, 1, 2}},
    {"FULL_ODD_L", 10, "FULL_ODD", {1, 1, 2, 1, 2}},
}};

// The row of the depthpack mode called exactly `name`, or the table's size.
// Lookups in the compile-time checks go by index: a sanitizer build does not
// take a table address compared with nullptr as a constant.
constexpr size_t DepthBindFormatIndex(std::string_view name) {
  size_t i = 0;
  while (i < kDepthBindFormats.size() && name != kDepthBindFormats[i].mode) ++i;
  return i;
}

// The row of the residualpack/viewsynth mode called exactly `name`, or the table's size.
constexpr size_t ReaderModeIndex(std::string_view name) {
  size_t i = 0;
  while (i < kReaderModes.size() && name != kReaderModes[i].mode) ++i;
  return i;
}

// The depthpack mode called exactly `name`, or nullptr.
constexpr const DepthBindFormat* FindDepthBindFormat(std::string_view name) {
  const size_t i = DepthBindFormatIndex(name);
  return i < kDepthBindFormats.size() ? &kDepthBindFormats[i] : nullptr;
}

// The residualpack/viewsynth mode called exactly `name`, or nullptr.
constexpr const ReaderMode* FindReaderMode(std::string_view name) {
  const size_t i = ReaderModeIndex(name);
  return i < kReaderModes.size() ? &kReaderModes[i] : nullptr;
}

// The DepthBind a reader mode reads (the table's own checks guarantee it exists).
constexpr const DepthBindFormat& DepthBindOf(const ReaderMode& mode) {
  return kDepthBindFormats[DepthBindFormatIndex(mode.depthBind)];
}

// The option that prints the table.
inline constexpr const char* kListModesOption = "--list-modes";

// Prints the table on out: a header line, then one line per mode of each
// program, fields separated by tabs (columns in PackedModes.cpp). False when
// writing failed.
bool PrintModeTable(FILE* out);

// Whether the first argument is kListModesOption (further arguments are not read).
bool IsModeListRequest(int argc, char** argv);
// The table on standard output; the exit status: 0, or 1 (with a line on
// standard error) when it could not be written.
int ListModes();

}  // namespace view_synthesis

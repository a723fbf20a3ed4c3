#include "common/PackedModes.h"

#include <string>

namespace view_synthesis {

namespace {

constexpr bool Halves(int divisor) { return divisor == 1 || divisor == 2; }

constexpr bool LayoutIsSound(const PackedLayout& l) {
  return Halves(l.frameWidthDivisor) && Halves(l.frameHeightDivisor) && Halves(l.dataWidthDivisor) &&
         Halves(l.dataHeightDivisor) && l.dataWidthDivisor >= l.frameWidthDivisor &&
         l.dataHeightDivisor >= l.frameHeightDivisor && (l.bands == 1 || l.bands == 2);
}

// Names and codes are unique in each list, and a name both lists hold has the
// same code in both (the programs' Mode texts and codes agree).
constexpr bool NamesAndCodesAgree() {
  for (size_t i = 0; i < kDepthBindFormats.size(); ++i)
    for (size_t j = i + 1; j < kDepthBindFormats.size(); ++j)
      if (std::string_view(kDepthBindFormats[i].mode) == kDepthBindFormats[j].mode ||
          kDepthBindFormats[i].code == kDepthBindFormats[j].code)
        return false;
  for (size_t i = 0; i < kReaderModes.size(); ++i)
    for (size_t j = i + 1; j < kReaderModes.size(); ++j)
      if (std::string_view(kReaderModes[i].mode) == kReaderModes[j].mode ||
          kReaderModes[i].code == kReaderModes[j].code)
        return false;
  for (const DepthBindFormat& f : kDepthBindFormats)
    for (const ReaderMode& m : kReaderModes)
      if ((std::string_view(f.mode) == m.mode) != (f.code == m.code)) return false;
  return true;
}
static_assert(NamesAndCodesAgree(), "a mode name or code is used twice, or differently by the programs");

// A DepthBind frame is its data; two bands (one map per side) in the stack modes only.
constexpr bool DepthBindFormatsAreSound() {
  for (const DepthBindFormat& f : kDepthBindFormats) {
    const PackedLayout& l = f.layout;
    if (!LayoutIsSound(l) || l.frameWidthDivisor != l.dataWidthDivisor ||
        l.frameHeightDivisor != l.dataHeightDivisor || (l.bands == 2) != (f.group == ModeGroup::Stack) ||
        (f.views == 2) != (f.group == ModeGroup::TwoView) || (f.views != 2 && f.views != 3))
      return false;
  }
  return true;
}
static_assert(DepthBindFormatsAreSound(), "a DepthBind format does not fit its group");

// Every reader mode reads the DepthBind of a depthpack mode; its residuals are
// W/2 wide, one band (the left side) in the two-view modes, two otherwise.
constexpr bool ReaderModesAreSound() {
  for (const ReaderMode& m : kReaderModes) {
    if (DepthBindFormatIndex(m.depthBind) == kDepthBindFormats.size()) return false;
    const PackedLayout& l = m.residualsBind;
    if (!LayoutIsSound(l) || l.dataWidthDivisor != 2 || (l.bands == 1) != (DepthBindOf(m).views == 2)) return false;
  }
  return true;
}
static_assert(ReaderModesAreSound(), "a reader mode names no depthpack mode or has a residual layout of no group");

// "W", "W/2" ... for a dimension called `full` divided by `divisor`.
std::string Share(char full, int divisor) {
  return divisor == 1 ? std::string(1, full) : std::string(1, full) + "/" + std::to_string(divisor);
}

std::string DepthBindColumns(const DepthBindFormat& f) {
  const PackedLayout& l = f.layout;
  return std::to_string(f.views) + "\t" + GroupName(f.group) + "\t" + f.mode + "\t" + Share('W', l.frameWidthDivisor) +
         "\t" + Share('H', l.frameHeightDivisor) + "\t" + std::to_string(l.bands) + "\t" + std::to_string(l.RowStep());
}

}  // namespace

// Columns: the programs having the mode, its Mode text and code, views read and
// group; the depthpack mode writing the DepthBind, its frame size (W and H the
// source size), bands and the merged-map rows between band rows; the
// ResidualsBind frame size, the size of its data region, its bands (left, and
// right below it) and the view rows between band rows ("-" for depthpack).
bool PrintModeTable(FILE* out) {
  std::string text =
      "programs\tmode\tcode\tviews\tgroup\tdepthbind\tdepthbind_width\tdepthbind_height\tdepthbind_bands\t"
      "depthbind_row_step\tresidualsbind_width\tresidualsbind_height\tresiduals_width\tresiduals_height\t"
      "residuals_bands\tresiduals_row_step\n";
  for (const DepthBindFormat& f : kDepthBindFormats) {
    text += std::string("depthpack\t") + f.mode + "\t" + std::to_string(f.code) + "\t" + DepthBindColumns(f) +
            "\t-\t-\t-\t-\t-\t-\n";
  }
  for (const ReaderMode& m : kReaderModes) {
    const PackedLayout& l = m.residualsBind;
    text += std::string("residualpack,viewsynth\t") + m.mode + "\t" + std::to_string(m.code) + "\t" +
            DepthBindColumns(DepthBindOf(m)) + "\t" + Share('W', l.frameWidthDivisor) + "\t" +
            Share('H', l.frameHeightDivisor) + "\t" + Share('W', l.dataWidthDivisor) + "\t" +
            Share('H', l.dataHeightDivisor) + "\t" + std::to_string(l.bands) + "\t" + std::to_string(l.RowStep()) +
            "\n";
  }
  return std::fputs(text.c_str(), out) >= 0 && std::fflush(out) == 0;
}

bool IsModeListRequest(int argc, char** argv) {
  return argc >= 2 && argv != nullptr && argv[1] != nullptr && std::string_view(argv[1]) == kListModesOption;
}

int ListModes() {
  if (PrintModeTable(stdout)) return 0;
  std::fprintf(stderr, "cannot write the mode table to standard output\n");
  return 1;
}

}  // namespace view_synthesis

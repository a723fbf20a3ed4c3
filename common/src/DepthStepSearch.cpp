#include "common/DepthStepSearch.h"

#include <cmath>
#include <cstring>

#include "common/dsp/Dsp.h"

namespace view_synthesis {

namespace {

// Below 2^31 a double has at least 22 fraction bits, so x + s and x - s
// round to the neighbouring integer only when the fraction of s lies within
// 2^-22 of it; such offsets (and huge or non-finite ones) are added in doubles.
constexpr double kFractionMargin = 1.0 / 4194304.0;
constexpr double kLargestShift = 1073741824.0;
// Rows at least this wide (x + s could pass 2^31) are searched in doubles throughout.
constexpr int kShiftWidthLimit = 1 << 30;
// Beyond this every column of a row is within reach.
constexpr double kUnboundedReach = 1.0e9;

}  // namespace

DepthStepSearch::DepthStepSearch(const DepthStepRule& rule, const DisparityTerms& terms) : m_rule(rule) {
  const double step = terms.maxDisparity / rule.divisions;
  double s = terms.maxDisparity;
  for (;;) {
    m_steps.push_back(s);
    const double next = s - step;
    // A step too small to change s would never end the walk; repeating an
    // offset would not change the result either.
    if (!(next > 0) || !(next < s) || m_steps.size() == size_t(kMaxSteps)) break;
    s = next;
  }

  for (const double v : m_steps) m_shifts.push_back(xShiftOf(v));

  // Every visited column lies within m_windowReach of x; -1 when the offsets are not finite.
  const double maxDisparity = terms.maxDisparity;
  if (std::isfinite(maxDisparity) && maxDisparity >= 0) {
    m_windowReach = maxDisparity < kUnboundedReach ? static_cast<int>(std::floor(maxDisparity)) + 1
                                                   : static_cast<int>(kUnboundedReach);
  }

  for (int delta = 0; delta < kLevels; ++delta) {
    const double reach = terms.perLevel * static_cast<double>(delta) + terms.minDisparity;
    m_reach[0][delta] = reach;
    m_reach[1][delta] = rule.leftReachWithoutMinimum ? terms.perLevel * static_cast<double>(delta) : reach;
    m_requiredRise[delta] = rule.share * static_cast<double>(delta);
    // A rise d (a whole number of levels) reaches r exactly when d >= ceil(r);
    // rises lie within -255 ... 255, and none reaches NaN.
    const double r = m_requiredRise[delta];
    const int needRise = r <= -255.0 ? -255 : r <= 255.0 ? static_cast<int>(std::ceil(r)) : 256;
    for (int side = 0; side < 2; ++side) m_probes[side][delta] = {xShiftOf(m_reach[side][delta]), needRise};
  }
  // Per direction and offset, the deltas whose reach passes the offset, as
  // the deltas from one on among those over the threshold (-1 where they are
  // not of that form).
  const int lowest = rule.nearerThreshold < 0 ? 0 : rule.nearerThreshold + 1;
  for (int side = 0; side < 2; ++side) {
    for (const double offset : m_steps) {
      int from = kLevels;
      bool ordered = true;
      for (int delta = lowest; delta < kLevels; ++delta) {
        const bool beyond = m_reach[side][delta] > offset;
        if (beyond && from == kLevels) from = delta;
        ordered = ordered && beyond == (from != kLevels);
      }
      m_beyondFrom[side].push_back(ordered ? from : -1);
    }
  }
}

dsp::StepShift DepthStepSearch::xShiftOf(double v) {
  const double whole = std::floor(v);
  const double fraction = v - whole;
  dsp::StepShift shift{false, 0, 0, v >= 0.0 && v < kLargestShift ? static_cast<int>(whole) : -1};
  shift.exact = v >= 0.0 && v < kLargestShift &&
                (fraction == 0.0 || (fraction >= kFractionMargin && fraction <= 1.0 - kFractionMargin));
  if (shift.exact) {
    shift.floorShift = static_cast<int>(whole);
    shift.ceilShift = static_cast<int>(std::ceil(v));
  }
  return shift;
}

bool DepthStepSearch::IsHidden(const uint8_t* depthRow, int width, int x, bool searchLeft) const {
  const int here = depthRow[x];
  const double xd = x;
  const double* reach = m_reach[searchLeft ? 1 : 0];
  for (const double s : m_steps) {
    const int o = dsp::StepColumnOf(searchLeft ? xd - s : xd + s, width);
    if (o < 0) continue;
    const int delta = depthRow[o] - here;
    if (delta <= m_rule.nearerThreshold) continue;
    const double e = reach[delta];
    if (e > s) return true;
    const int q = dsp::StepColumnOf(searchLeft ? xd - e : xd + e, width);
    if (q >= 0 && static_cast<double>(depthRow[q] - here) >= m_requiredRise[delta]) return true;
  }
  return false;
}

dsp::StepSearchPlan DepthStepSearch::Plan(bool searchLeft) const {
  const int side = searchLeft ? 1 : 0;
  return {searchLeft,        m_rule.nearerThreshold,   int(m_steps.size()), m_steps.data(),
          m_shifts.data(),   m_beyondFrom[side].data(), m_reach[side],       m_probes[side]};
}

// nearest[x] := the largest sample among the search columns of x (0 where
// none lies in the row), for the columns first <= x < last.
void DepthStepSearch::xNearestInReach(const uint8_t* depthRow, int width, bool searchLeft, int first, int last,
                                      uint8_t* nearest) const {
  const auto maxInto = dsp::Kernels().stepSearch.maxInto;
  const dsp::StepSearchPlan plan = Plan(searchLeft);
  std::memset(nearest + first, 0, static_cast<size_t>(last - first));
  for (int k = 0; k < int(m_steps.size()); ++k) {
    const dsp::StepShift& shift = m_shifts[size_t(k)];
    if (!shift.exact) {
      for (int x = first; x < last; ++x) {
        const int o = dsp::StepColumn(plan, k, x, width);
        if (o >= 0 && depthRow[o] > nearest[x]) nearest[x] = depthRow[o];
      }
    } else if (!searchLeft) {
      const int end = width - shift.floorShift < last ? width - shift.floorShift : last;
      if (first < end) maxInto(nearest + first, depthRow + first + shift.floorShift, end - first);
    } else {
      const int s = shift.ceilShift;
      const int begin = s > first ? s : first;
      if (begin < last) maxInto(nearest + begin, depthRow + begin - s, last - begin);
      const int edge = s - 1;
      if (shift.floorShift != s && edge >= first && edge < last && depthRow[0] > nearest[edge]) {
        nearest[edge] = depthRow[0];
      }
    }
  }
}

int DepthStepSearch::xWindowPasses(int width) const {
  if (m_windowReach < 0) return -1;
  const int length = (m_windowReach < width ? m_windowReach : width) + 1;
  int passes = 0;
  for (int span = 1; 2 * span <= length; span *= 2) ++passes;
  return passes;
}

// Every column the search visits at x lies in [x, x + L] (right) or
// [max(0, x - L), x] (left). The window maxima come from the row padded with
// L zeros on both sides (zeros never raise a maximum), by doubling: after the
// passes, entry i holds the maximum of `span` entries from i, and a window of
// L + 1 entries is the maximum of two such spans, read at first[x] and second[x].
void DepthStepSearch::xWindowMaxima(const uint8_t* depthRow, int width, bool searchLeft,
                                    std::vector<uint8_t>& scratch, const uint8_t*& first,
                                    const uint8_t*& second) const {
  const int reach = m_windowReach < width ? m_windowReach : width;
  const int length = reach + 1;
  const size_t pad = size_t(reach);
  const size_t used = pad + size_t(width) + pad + 16;  // every start the passes compute, and more
  // Entries past the padded row are zeros; the passes may read or write them
  // up to a vector past `used` and the spans past that.
  const size_t total = used + size_t(length) + 64;
  if (scratch.size() < total) scratch.resize(total);
  uint8_t* maxima = scratch.data();
  std::memset(maxima, 0, pad);
  std::memcpy(maxima + pad, depthRow, size_t(width));
  std::memset(maxima + pad + size_t(width), 0, total - pad - size_t(width));
  const int span = dsp::Kernels().stepSearch.windowPasses(maxima, used, length);
  // The window of x starts at padded index x (left: x - L) or x + L (right: x).
  first = maxima + (searchLeft ? 0 : pad);
  second = first + (length - span);
}

// The first pass bounds what the search can meet: the nearest sample among
// the search columns (one pass per offset), or among all columns within
// reach (a few doubling passes), whichever takes fewer passes. The
// candidates it leaves are the same pixels or more, never fewer. The bound
// at x is max(first[x], second[x]).
void DepthStepSearch::xPrefilter(const uint8_t* depthRow, int width, bool searchLeft, int begin, int end,
                                 std::vector<uint8_t>& scratch, const uint8_t*& first,
                                 const uint8_t*& second) const {
  const int windowPasses = xWindowPasses(width);
  if (windowPasses >= 0 && windowPasses + 1 < int(m_steps.size())) {
    xWindowMaxima(depthRow, width, searchLeft, scratch, first, second);
    return;
  }
  if (scratch.size() < size_t(width)) scratch.resize(size_t(width));
  xNearestInReach(depthRow, width, searchLeft, begin, end, scratch.data());
  first = second = scratch.data();
}

void DepthStepSearch::MarkRow(const uint8_t* depthRow, int width, bool searchLeft, uint8_t mark, uint8_t* marks,
                              std::vector<uint8_t>& scratch, const uint8_t* maskRow) const {
  if (width <= 0) return;
  if (width >= kShiftWidthLimit) {
    for (int x = 0; x < width; ++x)
      marks[x] = (!maskRow || maskRow[x]) && IsHidden(depthRow, width, x, searchLeft) ? mark : 0;
    return;
  }
  // With a mask only the columns from the first to the last masked one are tested.
  int begin = 0, end = width;
  if (maskRow) {
    while (begin < width && maskRow[begin] == 0) ++begin;
    while (end > begin && maskRow[end - 1] == 0) --end;
    std::memset(marks, 0, static_cast<size_t>(width));
  }
  const uint8_t* first = nullptr;
  const uint8_t* second = nullptr;
  xPrefilter(depthRow, width, searchLeft, begin, end, scratch, first, second);
  dsp::Kernels().stepSearch.markRow(Plan(searchLeft), depthRow, width, mark, marks, maskRow, first, second, begin,
                                    end);
}

}  // namespace view_synthesis

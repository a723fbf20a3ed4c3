#include "common/DepthStepSearch.h"

#include <cmath>
#include <cstring>

#include "common/Simd.h"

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

// Column of a position truncated toward zero, or -1 when outside 0 .. width-1
// (NaN and infinities included). trunc(v) lies in [0, width) exactly when
// -1 < v < width.
inline int columnOf(double value, int width) {
  return value > -1.0 && value < static_cast<double>(width) ? static_cast<int>(value) : -1;
}

// target[i] := max(target[i], source[i]) for i < count; maxInto's tail.
void maxIntoScalar(uint8_t* target, const uint8_t* source, int count) {
  for (int i = 0; i < count; ++i) target[i] = source[i] > target[i] ? source[i] : target[i];
}

void maxInto(uint8_t* target, const uint8_t* source, int count) {
  int i = 0;
  for (; i + 16 <= count; i += 16) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(target + i));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(source + i));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(target + i), _mm_max_epu8(a, b));
  }
  maxIntoScalar(target + i, source + i, count - i);
}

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

  for (const double v : m_steps) {
    const double whole = std::floor(v);
    const double fraction = v - whole;
    Shift shift{false, 0, 0};
    shift.exact = v >= 0.0 && v < kLargestShift &&
                  (fraction == 0.0 || (fraction >= kFractionMargin && fraction <= 1.0 - kFractionMargin));
    if (shift.exact) {
      shift.floorShift = static_cast<int>(whole);
      shift.ceilShift = static_cast<int>(std::ceil(v));
    }
    m_shifts.push_back(shift);
  }
  m_allExact = true;
  for (const Shift& shift : m_shifts) {
    m_allExact = m_allExact && shift.exact;
    m_columnShift[0].push_back(shift.floorShift);
    m_columnShift[1].push_back(-shift.ceilShift);
    m_belowZeroIsZero.push_back(shift.floorShift != shift.ceilShift ? 1 : 0);
  }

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
  }
}

bool DepthStepSearch::IsHidden(const uint8_t* depthRow, int width, int x, bool searchLeft) const {
  const int here = depthRow[x];
  const double xd = x;
  const double* reach = m_reach[searchLeft ? 1 : 0];
  for (const double s : m_steps) {
    const int o = columnOf(searchLeft ? xd - s : xd + s, width);
    if (o < 0) continue;
    const int delta = depthRow[o] - here;
    if (delta <= m_rule.nearerThreshold) continue;
    const double e = reach[delta];
    if (e > s) return true;
    const int q = columnOf(searchLeft ? xd - e : xd + e, width);
    if (q >= 0 && static_cast<double>(depthRow[q] - here) >= m_requiredRise[delta]) return true;
  }
  return false;
}

// Column of search offset k from pixel x, or negative outside the row: with
// the exact integer shifts where the offset has them, else in doubles.
int DepthStepSearch::xColumn(int k, int x, int width, bool searchLeft) const {
  const Shift& shift = m_shifts[size_t(k)];
  if (!shift.exact) {
    const double xd = x;
    return columnOf(searchLeft ? xd - m_steps[size_t(k)] : xd + m_steps[size_t(k)], width);
  }
  if (!searchLeft) {
    const int o = x + shift.floorShift;
    return o < width ? o : -1;
  }
  const int o = x - shift.ceilShift;
  // x - s in (-1, 0) truncates to column 0.
  if (o == -1 && shift.floorShift != shift.ceilShift) return 0;
  return o;
}

// The test of search offset k once a step delta > threshold levels nearer was met there.
bool DepthStepSearch::xHiddenAtStep(const uint8_t* depthRow, int width, int x, int here, int delta, int k,
                                    bool searchLeft) const {
  const double e = m_reach[searchLeft ? 1 : 0][delta];
  if (e > m_steps[size_t(k)]) return true;
  const double xd = x;
  const int q = columnOf(searchLeft ? xd - e : xd + e, width);
  return q >= 0 && static_cast<double>(depthRow[q] - here) >= m_requiredRise[delta];
}

// nearest[x] := the largest sample among the search columns of x (0 where
// none lies in the row), for the columns first <= x < last.
void DepthStepSearch::xNearestInReach(const uint8_t* depthRow, int width, bool searchLeft, int first, int last,
                                      uint8_t* nearest) const {
  std::memset(nearest + first, 0, static_cast<size_t>(last - first));
  for (int k = 0; k < int(m_steps.size()); ++k) {
    const Shift& shift = m_shifts[size_t(k)];
    if (!shift.exact) {
      for (int x = first; x < last; ++x) {
        const int o = xColumn(k, x, width, searchLeft);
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
  scratch.assign(used + size_t(length) + 32, 0);
  uint8_t* maxima = scratch.data();
  std::memcpy(maxima + pad, depthRow, size_t(width));
  int span = 1;
  for (; 2 * span <= length; span *= 2) {
    // In place, ascending: entry i + span is still the previous pass's when read.
    for (size_t i = 0; i < used; i += 16) {
      const __m128i here = _mm_loadu_si128(reinterpret_cast<const __m128i*>(maxima + i));
      const __m128i there = _mm_loadu_si128(reinterpret_cast<const __m128i*>(maxima + i + size_t(span)));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(maxima + i), _mm_max_epu8(here, there));
    }
  }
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

namespace {

// Whether none of the sixteen pixels from x has a bound more than threshold above its depth.
inline bool noneRises(const uint8_t* first, const uint8_t* second, const uint8_t* depthRow, int x, int threshold) {
  const __m128i nearest = _mm_max_epu8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(first + x)),
                                       _mm_loadu_si128(reinterpret_cast<const __m128i*>(second + x)));
  const __m128i rise =
      _mm_subs_epu8(_mm_subs_epu8(nearest, _mm_loadu_si128(reinterpret_cast<const __m128i*>(depthRow + x))),
                    _mm_set1_epi8(char(threshold)));
  return _mm_movemask_epi8(_mm_cmpeq_epi8(rise, _mm_setzero_si128())) == 0xFFFF;
}

}  // namespace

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
  const int threshold = m_rule.nearerThreshold;
  const int steps = int(m_steps.size());
  // Where every offset is a whole shift, the column of offset k is x + add[k],
  // and -1 stands for column 0 where x - s lies in (-1, 0).
  const int* add = m_allExact ? m_columnShift[searchLeft ? 1 : 0].data() : nullptr;
  const uint8_t* belowZeroIsZero = m_belowZeroIsZero.data();
  auto hiddenAt = [&](int x, int here) {
    for (int k = 0; k < steps; ++k) {
      int o;
      if (add) {
        o = x + add[k];
        if (o >= width) continue;
        if (o < 0) {
          if (o != -1 || !searchLeft || !belowZeroIsZero[k]) continue;
          o = 0;
        }
      } else {
        o = xColumn(k, x, width, searchLeft);
        if (o < 0) continue;
      }
      const int delta = depthRow[o] - here;
      if (delta > threshold && xHiddenAtStep(depthRow, width, x, here, delta, k, searchLeft)) return true;
    }
    return false;
  };
  // Blocks whose every search column lies inside the row test the offsets
  // sixteen pixels at a time (the columns of offset k for pixels x ... x + 15
  // are contiguous); a pixel is hidden when any offset hides it, so the order
  // in which offsets are found does not matter.
  int lowestAdd = 0, highestAdd = 0;
  if (add) {
    for (int k = 0; k < steps; ++k) {
      lowestAdd = add[k] < lowestAdd ? add[k] : lowestAdd;
      highestAdd = add[k] > highestAdd ? add[k] : highestAdd;
    }
  }
  const __m128i threshold16 = _mm_set1_epi8(char(threshold));
  for (int start = begin; start < end; start += 16) {
    const int stop = start + 16 <= end ? start + 16 : end;
    if (stop - start == 16 && noneRises(first, second, depthRow, start, threshold)) {
      std::memset(marks + start, 0, 16);
      continue;
    }
    if (add && stop - start == 16 && start + lowestAdd >= 0 && start + 15 + highestAdd < width) {
      unsigned pending = 0;
      for (int i = 0; i < 16; ++i) {
        const int x = start + i;
        const int nearest = first[x] > second[x] ? first[x] : second[x];
        if ((!maskRow || maskRow[x] != 0) && nearest - depthRow[x] > threshold) pending |= 1u << i;
        marks[x] = 0;
      }
      const __m128i here = _mm_loadu_si128(reinterpret_cast<const __m128i*>(depthRow + start));
      for (int k = 0; k < steps && pending != 0; ++k) {
        const uint8_t* at = depthRow + start + add[k];
        const __m128i rise = _mm_subs_epu8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(at)), here);
        const unsigned risen =
            ~unsigned(_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_subs_epu8(rise, threshold16), _mm_setzero_si128()))) &
            pending;
        for (unsigned bits = risen; bits != 0; bits &= bits - 1) {
          const int i = __builtin_ctz(bits);
          const int x = start + i;
          const int delta = at[i] - depthRow[x];
          if (xHiddenAtStep(depthRow, width, x, depthRow[x], delta, k, searchLeft)) {
            marks[x] = mark;
            pending &= ~(1u << i);
          }
        }
      }
      continue;
    }
    for (int x = start; x < stop; ++x) {
      const int here = depthRow[x];
      const int nearest = first[x] > second[x] ? first[x] : second[x];
      marks[x] = (!maskRow || maskRow[x] != 0) && nearest - here > threshold && hiddenAt(x, here) ? mark : 0;
    }
  }
}

}  // namespace view_synthesis

#include "common/DepthStepSearch.h"

#include <cmath>
#include <cstring>

#include <immintrin.h>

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

DepthStepSearch::Shift DepthStepSearch::xShiftOf(double v) {
  const double whole = std::floor(v);
  const double fraction = v - whole;
  Shift shift{false, 0, 0, v >= 0.0 && v < kLargestShift ? static_cast<int>(whole) : -1};
  shift.exact = v >= 0.0 && v < kLargestShift &&
                (fraction == 0.0 || (fraction >= kFractionMargin && fraction <= 1.0 - kFractionMargin));
  if (shift.exact) {
    shift.floorShift = static_cast<int>(whole);
    shift.ceilShift = static_cast<int>(std::ceil(v));
  }
  return shift;
}

// The column trunc(x +- v) of an exact shift of v, or negative outside the row.
inline int DepthStepSearch::xShiftedColumn(const Shift& shift, int x, int width, bool searchLeft) {
  if (!searchLeft) {
    const int o = x + shift.floorShift;
    return o < width ? o : -1;
  }
  const int o = x - shift.ceilShift;
  // x - v in (-1, 0) truncates to column 0.
  if (o == -1 && shift.floorShift != shift.ceilShift) return 0;
  return o;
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
inline int DepthStepSearch::xColumn(int k, int x, int width, bool searchLeft) const {
  const Shift& shift = m_shifts[size_t(k)];
  if (!shift.exact) {
    const double xd = x;
    return columnOf(searchLeft ? xd - m_steps[size_t(k)] : xd + m_steps[size_t(k)], width);
  }
  return xShiftedColumn(shift, x, width, searchLeft);
}

// The test of search offset k once a step delta > threshold levels nearer was met there.
// The probe at the reach e of a step delta > threshold levels nearer: whether
// the column trunc(x +- e) rises by at least share * delta.
inline bool DepthStepSearch::xProbeRises(const uint8_t* depthRow, int width, int x, int here, int delta,
                                         bool searchLeft) const {
  const int side = searchLeft ? 1 : 0;
  const Probe& probe = m_probes[side][delta];
  int q;
  if (probe.shift.exact) {
    q = xShiftedColumn(probe.shift, x, width, searchLeft);
  } else {
    const double xd = x;
    const double e = m_reach[side][delta];
    q = columnOf(searchLeft ? xd - e : xd + e, width);
  }
  return q >= 0 && depthRow[q] - here >= probe.needRise;
}

inline bool DepthStepSearch::xHiddenAtStep(const uint8_t* depthRow, int width, int x, int here, int delta, int k,
                                           bool searchLeft) const {
  if (m_reach[searchLeft ? 1 : 0][delta] > m_steps[size_t(k)]) return true;
  return xProbeRises(depthRow, width, x, here, delta, searchLeft);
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

namespace {

// The doubling passes of xWindowMaxima over entries 0 ... used - 1 (and up to
// a vector more): in place, ascending, so entry i + span is still the
// previous pass's when read. Returns the last span.
int windowPasses(uint8_t* maxima, size_t used, int length) {
  int span = 1;
  for (; 2 * span <= length; span *= 2) {
    for (size_t i = 0; i < used; i += 16) {
      const __m128i here = _mm_loadu_si128(reinterpret_cast<const __m128i*>(maxima + i));
      const __m128i there = _mm_loadu_si128(reinterpret_cast<const __m128i*>(maxima + i + size_t(span)));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(maxima + i), _mm_max_epu8(here, there));
    }
  }
  return span;
}

__attribute__((target("avx2"))) int windowPassesAvx2(uint8_t* maxima, size_t used, int length) {
  int span = 1;
  for (; 2 * span <= length; span *= 2) {
    for (size_t i = 0; i < used; i += 32) {
      const __m256i here = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(maxima + i));
      const __m256i there = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(maxima + i + size_t(span)));
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(maxima + i), _mm256_max_epu8(here, there));
    }
  }
  return span;
}

}  // namespace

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
  const int span = simd::UseAvx2() ? windowPassesAvx2(maxima, used, length) : windowPasses(maxima, used, length);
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

// The columns of offset k for the `count` pixels from start, when they are
// one shift of the pixels and lie inside the row: column = x + shift. An
// exact offset has the same shift everywhere. Otherwise trunc(x +- s) - x
// changes with the spacing of doubles near x, monotonically along the row
// while x +- s stays above 0 (searching left: x > trunc(s)), so equal shifts
// at both ends of the block hold for every pixel between them.
inline bool DepthStepSearch::xBlockShift(int k, int start, int count, int width, bool searchLeft, int& shift) const {
  const Shift& step = m_shifts[size_t(k)];
  const int last = start + count - 1;
  if (step.exact) {
    shift = searchLeft ? -step.ceilShift : step.floorShift;
    return start + shift >= 0 && last + shift < width;
  }
  if (step.whole < 0 || (searchLeft && start <= step.whole)) return false;
  const int firstColumn = xColumn(k, start, width, searchLeft);
  const int lastColumn = xColumn(k, last, width, searchLeft);
  if (firstColumn < 0 || lastColumn < 0 || lastColumn - firstColumn != count - 1) return false;
  shift = firstColumn - start;
  return true;
}

namespace {

inline __m128i load16(const uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }

// Bit i set where sample i of `there` exceeds sample i of `here` by more than threshold.
inline unsigned risesOver(__m128i there, __m128i here, __m128i threshold) {
  const __m128i rise = _mm_subs_epu8(_mm_subs_epu8(there, here), threshold);
  return ~unsigned(_mm_movemask_epi8(_mm_cmpeq_epi8(rise, _mm_setzero_si128()))) & 0xFFFFu;
}

// Whether none of the sixteen pixels from x has a bound more than threshold above its depth.
inline bool noneRises(const uint8_t* first, const uint8_t* second, const uint8_t* depthRow, int x, __m128i threshold) {
  const __m128i nearest = _mm_max_epu8(load16(first + x), load16(second + x));
  return risesOver(nearest, load16(depthRow + x), threshold) == 0;
}

__attribute__((target("avx2"))) inline bool noneRisesAvx2(const uint8_t* first, const uint8_t* second,
                                                          const uint8_t* depthRow, int x, __m256i threshold) {
  const __m256i nearest = _mm256_max_epu8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(first + x)),
                                          _mm256_loadu_si256(reinterpret_cast<const __m256i*>(second + x)));
  const __m256i rise = _mm256_subs_epu8(
      _mm256_subs_epu8(nearest, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(depthRow + x))), threshold);
  return _mm256_testz_si256(rise, rise) != 0;
}

// The first 32-pixel block from start (in steps of 32, at most end - 32)
// where some pixel's bound rises more than threshold above its depth; its
// skipped predecessors get marks 0.
__attribute__((target("avx2"))) int nextRisingBlockAvx2(const uint8_t* first, const uint8_t* second,
                                                        const uint8_t* depthRow, int start, int end, int threshold,
                                                        uint8_t* marks) {
  const __m256i threshold32 = _mm256_set1_epi8(char(threshold));
  while (start + 32 <= end && noneRisesAvx2(first, second, depthRow, start, threshold32)) {
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(marks + start), _mm256_setzero_si256());
    start += 32;
  }
  return start;
}

// Bit i set where sample i of `there` minus sample i of `here` is at least
// need (a whole number; rises lie within -255 ... 255).
inline unsigned risesAtLeast(__m128i there, __m128i here, int need) {
  if (need > 255) return 0;
  if (need <= -255) return 0xFFFFu;
  if (need >= 1) {
    const __m128i rise = _mm_subs_epu8(there, here);
    return unsigned(_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_max_epu8(rise, _mm_set1_epi8(char(need))), rise)));
  }
  const __m128i fall = _mm_subs_epu8(here, there);
  return unsigned(_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_min_epu8(fall, _mm_set1_epi8(char(-need))), fall)));
}

__attribute__((target("avx2"))) inline __m256i load32(const uint8_t* p) {
  return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}

__attribute__((target("avx2"))) inline uint32_t risesOver32(__m256i there, __m256i here, __m256i threshold) {
  const __m256i rise = _mm256_subs_epu8(_mm256_subs_epu8(there, here), threshold);
  return ~uint32_t(_mm256_movemask_epi8(_mm256_cmpeq_epi8(rise, _mm256_setzero_si256())));
}

__attribute__((target("avx2"))) inline uint32_t risesAtLeast32(__m256i there, __m256i here, int need) {
  if (need > 255) return 0;
  if (need <= -255) return 0xFFFFFFFFu;
  if (need >= 1) {
    const __m256i rise = _mm256_subs_epu8(there, here);
    return uint32_t(
        _mm256_movemask_epi8(_mm256_cmpeq_epi8(_mm256_max_epu8(rise, _mm256_set1_epi8(char(need))), rise)));
  }
  const __m256i fall = _mm256_subs_epu8(here, there);
  return uint32_t(_mm256_movemask_epi8(_mm256_cmpeq_epi8(_mm256_min_epu8(fall, _mm256_set1_epi8(char(-need))), fall)));
}

}  // namespace

namespace {

// marks[start + i] := mark for every bit i of bits.
inline void markEach(uint8_t* marks, int start, uint32_t bits, uint8_t mark) {
  for (; bits != 0; bits &= bits - 1) marks[start + __builtin_ctz(bits)] = mark;
}

}  // namespace

// The probes of the pixels start + i (bits i of group), each with a step of delta levels.
inline uint32_t DepthStepSearch::xProbeEach(const uint8_t* depthRow, int width, int start, uint32_t group, int delta,
                                            bool searchLeft) const {
  uint32_t found = 0;
  for (uint32_t bits = group; bits != 0; bits &= bits - 1) {
    const int i = __builtin_ctz(bits);
    if (xProbeRises(depthRow, width, start + i, depthRow[start + i], delta, searchLeft)) found |= 1u << i;
  }
  return found;
}

// Offset k for the pixels start + i (bits i of pending) one by one: those it hides.
inline uint32_t DepthStepSearch::xStepEach(const uint8_t* depthRow, int width, int start, uint32_t pending, int k,
                                           bool contiguous, int shift, bool searchLeft) const {
  uint32_t found = 0;
  for (uint32_t bits = pending; bits != 0; bits &= bits - 1) {
    const int i = __builtin_ctz(bits);
    const int x = start + i;
    const int o = contiguous ? x + shift : xColumn(k, x, width, searchLeft);
    if (o < 0) continue;
    const int delta = depthRow[o] - depthRow[x];
    if (delta > m_rule.nearerThreshold && xHiddenAtStep(depthRow, width, x, depthRow[x], delta, k, searchLeft)) {
      found |= 1u << i;
    }
  }
  return found;
}

// The sixteen pixels from start, every search column inside the row or not:
// the offsets are tested sixteen pixels at a time where their columns for
// the block are one shift (contiguous), else pixel by pixel. A pixel is
// hidden when any offset hides it, so the order in which offsets are found
// does not matter.
void DepthStepSearch::xMarkBlock(const uint8_t* depthRow, int width, bool searchLeft, uint8_t mark, uint8_t* marks,
                                 const uint8_t* maskRow, const uint8_t* first, const uint8_t* second,
                                 int start) const {
  const int threshold = m_rule.nearerThreshold;
  const int side = searchLeft ? 1 : 0;
  const __m128i threshold16 = _mm_set1_epi8(char(threshold));
  const __m128i here = load16(depthRow + start);
  const __m128i nearest = _mm_max_epu8(load16(first + start), load16(second + start));
  unsigned pending = risesOver(nearest, here, threshold16);
  if (maskRow) pending &= ~unsigned(_mm_movemask_epi8(_mm_cmpeq_epi8(load16(maskRow + start), _mm_setzero_si128())));
  unsigned hidden = 0;
  alignas(16) uint8_t deltas[16];
  const int steps = int(m_steps.size());
  for (int k = 0; k < steps && pending != 0; ++k) {
    int shift = 0;
    const bool contiguous = xBlockShift(k, start, 16, width, searchLeft, shift);
    const int beyondFrom = m_beyondFrom[side][size_t(k)];
    if (contiguous && beyondFrom >= 0) {
      // The rises of the whole block; a step whose reach passes the offset
      // hides its pixel, the others need the probe at the reach.
      const __m128i there = load16(depthRow + start + shift);
      const unsigned risen = risesOver(there, here, threshold16) & pending;
      if (risen == 0) continue;
      const __m128i delta = _mm_subs_epu8(there, here);
      unsigned found = 0;
      if (beyondFrom < kLevels) {
        const __m128i from = _mm_set1_epi8(char(beyondFrom));
        found = unsigned(_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_max_epu8(delta, from), delta))) & risen;
      }
      _mm_store_si128(reinterpret_cast<__m128i*>(deltas), delta);
      // Pixels with the same delta probe at the same shift: where several do
      // and their probe columns lie inside the row, they are probed together.
      for (unsigned probes = risen & ~found; probes != 0;) {
        const int level = deltas[__builtin_ctz(probes)];
        const unsigned group =
            unsigned(_mm_movemask_epi8(_mm_cmpeq_epi8(delta, _mm_set1_epi8(char(level))))) & probes;
        probes &= ~group;
        const Probe& probe = m_probes[side][level];
        const int probeShift = searchLeft ? -probe.shift.ceilShift : probe.shift.floorShift;
        if ((group & (group - 1)) != 0 && probe.shift.exact && start + probeShift >= 0 &&
            start + 15 + probeShift < width) {
          found |= risesAtLeast(load16(depthRow + start + probeShift), here, probe.needRise) & group;
          continue;
        }
        found |= xProbeEach(depthRow, width, start, group, level, searchLeft);
      }
      hidden |= found;
      pending &= ~found;
      continue;
    }
    const uint32_t found = xStepEach(depthRow, width, start, pending, k, contiguous, shift, searchLeft);
    hidden |= found;
    pending &= ~found;
  }
  _mm_storeu_si128(reinterpret_cast<__m128i*>(marks + start), _mm_setzero_si128());
  markEach(marks, start, hidden, mark);
}

// xMarkBlock on thirty-two pixels from start with AVX2, the same steps.
__attribute__((target("avx2"))) void DepthStepSearch::xMarkBlockAvx2(const uint8_t* depthRow, int width,
                                                                      bool searchLeft, uint8_t mark, uint8_t* marks,
                                                                      const uint8_t* maskRow, const uint8_t* first,
                                                                      const uint8_t* second, int start) const {
  const int threshold = m_rule.nearerThreshold;
  const int side = searchLeft ? 1 : 0;
  const __m256i threshold32 = _mm256_set1_epi8(char(threshold));
  const __m256i here = load32(depthRow + start);
  const __m256i nearest = _mm256_max_epu8(load32(first + start), load32(second + start));
  uint32_t pending = risesOver32(nearest, here, threshold32);
  if (maskRow) pending &= ~uint32_t(_mm256_movemask_epi8(_mm256_cmpeq_epi8(load32(maskRow + start), _mm256_setzero_si256())));
  uint32_t hidden = 0;
  alignas(32) uint8_t deltas[32];
  const int steps = int(m_steps.size());
  for (int k = 0; k < steps && pending != 0; ++k) {
    int shift = 0;
    const bool contiguous = xBlockShift(k, start, 32, width, searchLeft, shift);
    const int beyondFrom = m_beyondFrom[side][size_t(k)];
    if (contiguous && beyondFrom >= 0) {
      const __m256i there = load32(depthRow + start + shift);
      const uint32_t risen = risesOver32(there, here, threshold32) & pending;
      if (risen == 0) continue;
      const __m256i delta = _mm256_subs_epu8(there, here);
      uint32_t found = 0;
      if (beyondFrom < kLevels) {
        const __m256i from = _mm256_set1_epi8(char(beyondFrom));
        found = uint32_t(_mm256_movemask_epi8(_mm256_cmpeq_epi8(_mm256_max_epu8(delta, from), delta))) & risen;
      }
      _mm256_store_si256(reinterpret_cast<__m256i*>(deltas), delta);
      for (uint32_t probes = risen & ~found; probes != 0;) {
        const int level = deltas[__builtin_ctz(probes)];
        const uint32_t group =
            uint32_t(_mm256_movemask_epi8(_mm256_cmpeq_epi8(delta, _mm256_set1_epi8(char(level))))) & probes;
        probes &= ~group;
        const Probe& probe = m_probes[side][level];
        const int probeShift = searchLeft ? -probe.shift.ceilShift : probe.shift.floorShift;
        if ((group & (group - 1)) != 0 && probe.shift.exact && start + probeShift >= 0 &&
            start + 31 + probeShift < width) {
          found |= risesAtLeast32(load32(depthRow + start + probeShift), here, probe.needRise) & group;
          continue;
        }
        found |= xProbeEach(depthRow, width, start, group, level, searchLeft);
      }
      hidden |= found;
      pending &= ~found;
      continue;
    }
    const uint32_t found = xStepEach(depthRow, width, start, pending, k, contiguous, shift, searchLeft);
    hidden |= found;
    pending &= ~found;
  }
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(marks + start), _mm256_setzero_si256());
  markEach(marks, start, hidden, mark);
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
  const int threshold = m_rule.nearerThreshold;
  const int steps = int(m_steps.size());
  const __m128i threshold16 = _mm_set1_epi8(char(threshold));
  const bool avx2 = simd::UseAvx2();
  int start = begin;
  // Whole blocks: most have no pixel whose bound rises over the threshold.
  while (start + 16 <= end) {
    if (avx2) {
      start = nextRisingBlockAvx2(first, second, depthRow, start, end, threshold, marks);
      if (start + 32 <= end) {
        xMarkBlockAvx2(depthRow, width, searchLeft, mark, marks, maskRow, first, second, start);
        start += 32;
        continue;
      }
      if (start + 16 > end) break;
    }
    if (noneRises(first, second, depthRow, start, threshold16)) {
      _mm_storeu_si128(reinterpret_cast<__m128i*>(marks + start), _mm_setzero_si128());
    } else {
      xMarkBlock(depthRow, width, searchLeft, mark, marks, maskRow, first, second, start);
    }
    start += 16;
  }
  // The tail, pixel by pixel.
  for (int x = start; x < end; ++x) {
    const int here = depthRow[x];
    const int nearest = first[x] > second[x] ? first[x] : second[x];
    bool hidden = false;
    if ((!maskRow || maskRow[x] != 0) && nearest - here > threshold) {
      for (int k = 0; k < steps && !hidden; ++k) {
        const int o = xColumn(k, x, width, searchLeft);
        hidden = o >= 0 && depthRow[o] - here > threshold &&
                 xHiddenAtStep(depthRow, width, x, here, depthRow[o] - here, k, searchLeft);
      }
    }
    marks[x] = hidden ? mark : 0;
  }
}

}  // namespace view_synthesis

#include "common/CIYuv.h"
#include "common/Check.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <type_traits>

#include "common/Simd.h"

namespace view_synthesis {

namespace {

// A target too small for what a filter writes, or a source too small for what
// it reads, is a mistake in the calling code: stop in every build rather than
// write past a plane.
constexpr const char* kCheckArea = "CIYuv filter";

inline int average(int a, int b) { return (a + b + 1) >> 1; }
inline int absDiff(int a, int b) { return a > b ? a - b : b - a; }

// The in-between sample of two neighbours a (upper or left) and b.
struct LargerAcrossEdge {
  int threshold;
  uint8_t operator()(int a, int b) const {
    return uint8_t(absDiff(a, b) > threshold ? std::max(a, b) : average(a, b));
  }
};
struct UpperAcrossEdge {
  int threshold;
  uint8_t operator()(int a, int b) const { return uint8_t(absDiff(a, b) > threshold ? a : average(a, b)); }
};
struct Average {
  uint8_t operator()(int a, int b) const { return uint8_t(average(a, b)); }
};

struct SourcePlane {
  const uint8_t* const* rows;
  int height;
  int width;
};
struct TargetPlane {
  uint8_t* const* rows;
  int height;
  int width;
};

SourcePlane sourcePlane(const CIYuv& picture, int p) {
  return {picture.Rows(p), picture.PlaneHeight(p), picture.PlaneWidth(p)};
}
TargetPlane targetPlane(CIYuv& picture, int p) {
  return {picture.Rows(p), picture.PlaneHeight(p), picture.PlaneWidth(p)};
}

int planeCount(bool filterChroma) { return filterChroma ? 3 : 1; }

enum class Band { Upper, Lower, Whole };

// Source rows [begin, end) of a band of a plane with the given height.
void bandRows(Band band, int height, int& begin, int& end) {
  const int half = height / 2;
  begin = band == Band::Lower ? half : 0;
  end = band == Band::Upper ? half : height;
}

// Spread with the average, sixteen source columns at a time, while the
// target row (targetWidth samples) holds the whole block: even target columns
// take a[x] (upper) and (a[x] + b[x] + 1) >> 1 (lower; _mm_avg_epu8 rounds the
// same way), odd ones keep their bytes. Returns the first column not done.
int spreadAverageRow(const uint8_t* a, const uint8_t* b, int width, int targetWidth, uint8_t* upper, uint8_t* lower) {
  const __m128i odd = _mm_set1_epi16(int16_t(0xFF00));
  const __m128i zero = _mm_setzero_si128();
  auto spread = [&](__m128i even, uint8_t* row) {
    __m128i* out = reinterpret_cast<__m128i*>(row);
    const __m128i first = _mm_loadu_si128(out), second = _mm_loadu_si128(out + 1);
    _mm_storeu_si128(out, _mm_or_si128(_mm_and_si128(first, odd), _mm_unpacklo_epi8(even, zero)));
    _mm_storeu_si128(out + 1, _mm_or_si128(_mm_and_si128(second, odd), _mm_unpackhi_epi8(even, zero)));
  };
  int x = 0;
  for (; x + 16 <= width && 2 * (x + 16) <= targetWidth; x += 16) {
    const __m128i va = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a + x));
    spread(va, upper + 2 * x);
    if (lower) spread(_mm_avg_epu8(va, _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + x))), lower + 2 * x);
  }
  return x;
}

// One source row pair into target rows: Spread puts source column x at target
// column 2x; otherwise only even columns are read and they keep their place.
// lower is null when the band's last odd row falls past the target.
template <bool Spread, class Between>
void doubleRow(const uint8_t* a, const uint8_t* b, int width, int targetWidth, uint8_t* upper, uint8_t* lower,
               Between between) {
  constexpr int step = Spread ? 1 : 2;
  constexpr int scale = Spread ? 2 : 1;
  int start = 0;
  if constexpr (Spread && std::is_same_v<Between, Average>)
    start = spreadAverageRow(a, b, width, targetWidth, upper, lower);
  if (lower) {
    for (int x = start; x < width; x += step) {
      upper[scale * x] = a[x];
      lower[scale * x] = between(a[x], b[x]);
    }
  } else {
    for (int x = start; x < width; x += step) upper[scale * x] = a[x];
  }
}

// Source rows [begin, end) to target rows 2k and 2k+1, k counted from begin;
// the lower partner of the band's last row is that row itself. A band with
// one row more than half the target (odd half height) loses only its last odd
// row, which would lie past the target.
template <bool Spread, class Between>
void doubleRows(const SourcePlane& src, int begin, int end, const TargetPlane& dst, Between between) {
  const int rows = end - begin;
  if (rows <= 0 || src.width <= 0) return;
  const int64_t lastColumn = Spread ? 2 * int64_t(src.width - 1) : (src.width - 1) & ~1;
  Check(dst.width > lastColumn, kCheckArea, "target plane too narrow for the upsampled rows");
  Check(dst.height >= 2 * int64_t(rows) - 1, kCheckArea, "target plane too short for the upsampled rows");
  for (int k = 0; k < rows; ++k) {
    const int row = begin + k;
    uint8_t* lower = 2 * k + 1 < dst.height ? dst.rows[2 * k + 1] : nullptr;
    doubleRow<Spread>(src.rows[row], src.rows[std::min(row + 1, end - 1)], src.width, dst.width, dst.rows[2 * k],
                      lower, between);
  }
}

// Sixteen columns at a time while the block's right-hand partners (up to
// x + 17) lie in the row: even columns copied, odd column x+1 the rounded
// average of x and x+2 (_mm_avg_epu8). Returns the first column not done (even).
int fillOddColumnsAverage(const uint8_t* s, int width, uint8_t* d) {
  const __m128i even = _mm_set1_epi16(0x00FF);
  int x = 0;
  for (; x + 18 <= width; x += 16) {
    const __m128i here = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + x));
    const __m128i next = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + x + 2));
    const __m128i between = _mm_slli_epi16(_mm_avg_epu8(here, next), 8);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(d + x), _mm_or_si128(_mm_and_si128(here, even), between));
  }
  return x;
}

// Even columns copied; odd column x+1 from columns x and min(x+2, last even
// column). On an odd width the last even column has no odd partner in the row.
template <class Between>
void fillOddColumns(const SourcePlane& src, const TargetPlane& dst, Between between) {
  if (src.height <= 0 || src.width <= 0) return;
  Check(dst.height >= src.height && dst.width >= src.width, kCheckArea, "target plane smaller than the source plane");
  const int lastEven = (src.width - 1) & ~1;
  for (int y = 0; y < src.height; ++y) {
    const uint8_t* s = src.rows[y];
    uint8_t* d = dst.rows[y];
    int start = 0;
    if constexpr (std::is_same_v<Between, Average>) start = fillOddColumnsAverage(s, src.width, d);
    for (int x = start; x < lastEven; x += 2) {
      d[x] = s[x];
      d[x + 1] = between(s[x], s[x + 2]);
    }
    d[lastEven] = s[lastEven];
    if (lastEven + 1 < src.width) d[lastEven + 1] = s[lastEven];  // partner is itself
  }
}

void smoothVertical(const SourcePlane& src, const TargetPlane& dst) {
  if (src.height <= 0 || src.width <= 0) return;
  Check(dst.height >= src.height && dst.width >= src.width, kCheckArea, "target plane smaller than the source plane");
  for (int y = 0; y < src.height; ++y) {
    const uint8_t* up = src.rows[std::max(y - 1, 0)];
    const uint8_t* centre = src.rows[y];
    const uint8_t* down = src.rows[std::min(y + 1, src.height - 1)];
    uint8_t* d = dst.rows[y];
    for (int x = 0; x < src.width; ++x) d[x] = uint8_t((up[x] + 2 * centre[x] + down[x] + 2) >> 2);
  }
}

void smoothHorizontal(const SourcePlane& src, const TargetPlane& dst) {
  if (src.height <= 0 || src.width <= 0) return;
  Check(dst.height >= src.height && dst.width >= src.width, kCheckArea, "target plane smaller than the source plane");
  const int last = src.width - 1;
  for (int y = 0; y < src.height; ++y) {
    const uint8_t* s = src.rows[y];
    uint8_t* d = dst.rows[y];
    if (last == 0) {
      d[0] = s[0];
      continue;
    }
    d[0] = uint8_t((3 * s[0] + s[1] + 2) >> 2);
    for (int x = 1; x < last; ++x) d[x] = uint8_t((s[x - 1] + 2 * s[x] + s[x + 1] + 2) >> 2);
    d[last] = uint8_t((s[last - 1] + 3 * s[last] + 2) >> 2);
  }
}

// The two blending steps towards one side of a step: near is the next sample
// on that side, far the one after it; each uses the values just updated.
inline void blendAcross(uint8_t& onStep, uint8_t& near, uint8_t& far) {
  near = uint8_t(average(onStep, near));
  onStep = uint8_t(average(onStep, near));
  far = uint8_t(average(near, far));
}

inline __m128i loadBytes(const uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
inline void storeBytes(uint8_t* p, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }
// 0xFF where a < b (unsigned).
inline __m128i lessThan(__m128i a, __m128i b) {
  return _mm_xor_si128(_mm_cmpeq_epi8(_mm_subs_epu8(b, a), _mm_setzero_si128()), _mm_set1_epi8(-1));
}
inline __m128i choose(__m128i mask, __m128i yes, __m128i no) {
  return _mm_or_si128(_mm_and_si128(mask, yes), _mm_andnot_si128(mask, no));
}
// blendAcross on sixteen columns where mask is set (average is _mm_avg_epu8).
inline void blendAcross16(__m128i mask, __m128i& onStep, __m128i& near, __m128i& far) {
  const __m128i nearBlended = _mm_avg_epu8(onStep, near);
  const __m128i onStepBlended = _mm_avg_epu8(onStep, nearBlended);
  far = choose(mask, _mm_avg_epu8(nearBlended, far), far);
  near = choose(mask, nearBlended, near);
  onStep = choose(mask, onStepBlended, onStep);
}

// Outside a smaller guide there is no guide: it counts as flat there, so no
// step is seen at or across its last row or column (the neighbour read past
// the end is the sample itself) and positions beyond it are never a centre.
// The vertical pass changes only the column of its position, so sixteen
// columns go at once; the horizontal pass runs along the row, but does
// nothing where neither neighbour in the guide is smaller, and those
// positions are found sixteen at a time.
void smoothAtEdges(const TargetPlane& pic, const SourcePlane& guide) {
  const int rows = std::min(pic.height, guide.height);
  const int columns = std::min(pic.width, guide.width);
  if (rows <= 0 || columns <= 0) return;

  for (int y = 2; y < pic.height - 3 && y < rows; ++y) {
    const uint8_t* gAbove = guide.rows[y - 1];
    const uint8_t* g = guide.rows[y];
    const uint8_t* gBelow = guide.rows[std::min(y + 1, guide.height - 1)];
    uint8_t* above2 = pic.rows[y - 2];
    uint8_t* above1 = pic.rows[y - 1];
    uint8_t* centre = pic.rows[y];
    uint8_t* below1 = pic.rows[y + 1];
    uint8_t* below2 = pic.rows[y + 2];
    int x = 0;
    for (; x + 16 <= columns; x += 16) {
      const __m128i here = loadBytes(g + x);
      const __m128i stepAbove = lessThan(loadBytes(gAbove + x), here);
      const __m128i stepBelow = lessThan(loadBytes(gBelow + x), here);
      if (_mm_movemask_epi8(_mm_or_si128(stepAbove, stepBelow)) == 0) continue;
      __m128i a2 = loadBytes(above2 + x), a1 = loadBytes(above1 + x), c = loadBytes(centre + x);
      __m128i b1 = loadBytes(below1 + x), b2 = loadBytes(below2 + x);
      blendAcross16(stepAbove, c, a1, a2);
      blendAcross16(stepBelow, c, b1, b2);
      storeBytes(above2 + x, a2);
      storeBytes(above1 + x, a1);
      storeBytes(centre + x, c);
      storeBytes(below1 + x, b1);
      storeBytes(below2 + x, b2);
    }
    for (; x < columns; ++x) {
      if (gAbove[x] < g[x]) blendAcross(centre[x], above1[x], above2[x]);
      if (gBelow[x] < g[x]) blendAcross(centre[x], below1[x], below2[x]);
    }
  }

  const int lastGuideColumn = guide.width - 1;
  const int end = std::min(pic.width - 2, columns);
  for (int y = 0; y < rows; ++y) {
    const uint8_t* g = guide.rows[y];
    uint8_t* p = pic.rows[y];
    auto blendAt = [&](int x) {
      if (g[x - 1] < g[x]) blendAcross(p[x], p[x - 1], p[x - 2]);
      if (g[std::min(x + 1, lastGuideColumn)] < g[x]) blendAcross(p[x], p[x + 1], p[x + 2]);
    };
    int x = 2;
    for (; x + 16 <= end && x + 17 <= guide.width; x += 16) {
      const __m128i here = loadBytes(g + x);
      const __m128i step = _mm_or_si128(lessThan(loadBytes(g + x - 1), here), lessThan(loadBytes(g + x + 1), here));
      for (unsigned bits = unsigned(_mm_movemask_epi8(step)); bits != 0; bits &= bits - 1) {
        blendAt(x + __builtin_ctz(bits));
      }
    }
    for (; x < end; ++x) blendAt(x);
  }
}

}  // namespace

bool CIYuv::SharpenDepthEdges(const CIYuv& source, int threshold) {
  if (IsEmpty() || source.IsEmpty()) return true;
  Check(&source != this, kCheckArea, "source and target must be distinct pictures");
  Check(source.m_height >= m_height && source.m_width >= m_width, kCheckArea, "source smaller than the target");
  const int width = m_width;
  for (int y = 0; y < m_height; ++y) {
    const uint8_t* s = source.m_planes[0][y];
    uint8_t* d = m_planes[0][y];
    std::memcpy(d, s, size_t(width));
    for (int x = 0; x + 7 < width; ++x) {
      const uint8_t* w = s + x;
      if (absDiff(w[0], w[2]) < threshold && absDiff(w[5], w[7]) < threshold && absDiff(w[1], w[6]) > threshold) {
        d[x + 3] = absDiff(w[3], w[5]) < absDiff(w[2], w[3]) ? w[5] : w[2];
        d[x + 4] = absDiff(w[4], w[5]) < absDiff(w[2], w[4]) ? w[5] : w[2];
      }
    }
  }
  return true;
}

void CIYuv::UpsampleRowsSpread(const CIYuv& source, int threshold, bool filterChroma) {
  if (IsEmpty() || source.IsEmpty()) return;
  Check(&source != this, kCheckArea, "source and target must be distinct pictures");
  for (int p = 0; p < planeCount(filterChroma); ++p) {
    const SourcePlane src = sourcePlane(source, p);
    doubleRows<true>(src, 0, src.height, targetPlane(*this, p), LargerAcrossEdge{threshold});
  }
}

void CIYuv::UpsampleBandSpread(const CIYuv& source, int band, int threshold, bool filterChroma) {
  Check(band >= 1 && band <= 3, kCheckArea, "band must be 1, 2 or 3");
  if (IsEmpty() || source.IsEmpty()) return;
  Check(&source != this, kCheckArea, "source and target must be distinct pictures");
  const Band which = band == 1 ? Band::Upper : band == 2 ? Band::Lower : Band::Whole;
  for (int p = 0; p < planeCount(filterChroma); ++p) {
    const SourcePlane src = sourcePlane(source, p);
    int begin = 0, end = 0;
    bandRows(which, src.height, begin, end);
    doubleRows<true>(src, begin, end, targetPlane(*this, p), LargerAcrossEdge{threshold});
  }
}

void CIYuv::UpsampleRowsInPlace(const CIYuv& source, int threshold, bool filterChroma) {
  if (IsEmpty() || source.IsEmpty()) return;
  Check(&source != this, kCheckArea, "source and target must be distinct pictures");
  for (int p = 0; p < planeCount(filterChroma); ++p) {
    const SourcePlane src = sourcePlane(source, p);
    doubleRows<false>(src, 0, src.height, targetPlane(*this, p), UpperAcrossEdge{threshold});
  }
}

void CIYuv::FillOddColumns(const CIYuv& source, int threshold, bool filterChroma) {
  if (IsEmpty() || source.IsEmpty()) return;
  Check(&source != this, kCheckArea, "source and target must be distinct pictures");
  for (int p = 0; p < planeCount(filterChroma); ++p)
    fillOddColumns(sourcePlane(source, p), targetPlane(*this, p), LargerAcrossEdge{threshold});
}

void CIYuv::UpsampleRowsSpreadAvg(const CIYuv& source) {
  if (IsEmpty() || source.IsEmpty()) return;
  Check(&source != this, kCheckArea, "source and target must be distinct pictures");
  for (int p = 0; p < 3; ++p) {
    const SourcePlane src = sourcePlane(source, p);
    doubleRows<true>(src, 0, src.height, targetPlane(*this, p), Average{});
  }
}

void CIYuv::UpsampleBandSpreadAvg(const CIYuv& source, int band) {
  if (IsEmpty() || source.IsEmpty()) return;
  Check(&source != this, kCheckArea, "source and target must be distinct pictures");
  const Band which = band == 1 ? Band::Upper : Band::Lower;
  for (int p = 0; p < 3; ++p) {
    const SourcePlane src = sourcePlane(source, p);
    int begin = 0, end = 0;
    bandRows(which, src.height, begin, end);
    doubleRows<true>(src, begin, end, targetPlane(*this, p), Average{});
  }
}

void CIYuv::UpsampleRowsInPlaceAvg(const CIYuv& source) {
  if (IsEmpty() || source.IsEmpty()) return;
  Check(&source != this, kCheckArea, "source and target must be distinct pictures");
  for (int p = 0; p < 3; ++p) {
    const SourcePlane src = sourcePlane(source, p);
    doubleRows<false>(src, 0, src.height, targetPlane(*this, p), Average{});
  }
}

void CIYuv::FillOddColumnsAvg(const CIYuv& source) {
  if (IsEmpty() || source.IsEmpty()) return;
  Check(&source != this, kCheckArea, "source and target must be distinct pictures");
  for (int p = 0; p < 3; ++p) fillOddColumns(sourcePlane(source, p), targetPlane(*this, p), Average{});
}

bool CIYuv::SmoothVertical121(const CIYuv& source, bool filterChroma) {
  if (IsEmpty() || source.IsEmpty()) return true;
  Check(&source != this, kCheckArea, "source and target must be distinct pictures");
  for (int p = 0; p < planeCount(filterChroma); ++p) smoothVertical(sourcePlane(source, p), targetPlane(*this, p));
  return true;
}

bool CIYuv::SmoothHorizontal121(const CIYuv& source, bool filterChroma) {
  if (IsEmpty() || source.IsEmpty()) return true;
  Check(&source != this, kCheckArea, "source and target must be distinct pictures");
  for (int p = 0; p < planeCount(filterChroma); ++p)
    smoothHorizontal(sourcePlane(source, p), targetPlane(*this, p));
  return true;
}

void CIYuv::SmoothAtDepthEdges(const CIYuv& guide) {
  if (IsEmpty() || guide.IsEmpty()) return;
  Check(&guide != this, kCheckArea, "guide and target must be distinct pictures");
  const SourcePlane guideLuma = sourcePlane(guide, 0);
  for (int p = 0; p < 3; ++p) smoothAtEdges(targetPlane(*this, p), guideLuma);
}

bool CIYuv::SetUpsampleFilter(int /*filterType*/, int factor) {
  // Only the copy upsampler (factor 1, any filter type) exists; the 2x and 4x
  // reference-view filters are not part of this system.
  if (factor != 1) return false;
  m_viewUpsampleFactor = 1;
  return true;
}

bool CIYuv::UpsampleView(const CIYuv& source, int margin) {
  Check(m_viewUpsampleFactor == 1, kCheckArea, "no reference-view upsampler selected");
  Check(margin >= 0, kCheckArea, "negative margin");
  if (IsEmpty() || source.IsEmpty()) return true;
  Check(&source != this, kCheckArea, "source and target must be distinct pictures");
  for (int p = 0; p < 3; ++p) {
    const SourcePlane src = sourcePlane(source, p);
    const TargetPlane dst = targetPlane(*this, p);
    if (src.height <= 0 || src.width <= 0) continue;
    Check(dst.height >= src.height && int64_t(src.width) + 2 * int64_t(margin) <= dst.width, kCheckArea, "target plane too small for the source plane and its margins");
    const size_t width = size_t(src.width);
    for (int y = 0; y < src.height; ++y) {
      const uint8_t* s = src.rows[y];
      uint8_t* d = dst.rows[y];
      std::memset(d, s[0], size_t(margin));
      std::memcpy(d + margin, s, width);
      std::memset(d + margin + width, s[width - 1], size_t(margin));
    }
  }
  return true;
}

}  // namespace view_synthesis

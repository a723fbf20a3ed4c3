#include "common/CIYuv.h"
#include "common/Check.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <type_traits>

#include "common/dsp/Dsp.h"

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

// One source row pair into target rows: Spread puts source column x at target
// column 2x; otherwise only even columns are read and they keep their place.
// lower is null when the band's last odd row falls past the target.
template <bool Spread, class Between>
void doubleRow(const uint8_t* a, const uint8_t* b, int width, int targetWidth, uint8_t* upper, uint8_t* lower,
               Between between) {
  constexpr int step = Spread ? 1 : 2;
  constexpr int scale = Spread ? 2 : 1;
  if constexpr (Spread && std::is_same_v<Between, Average>) {
    dsp::Kernels().rows.spreadAverage(a, b, width, targetWidth, upper, lower);
    return;
  }
  if (lower) {
    for (int x = 0; x < width; x += step) {
      upper[scale * x] = a[x];
      lower[scale * x] = between(a[x], b[x]);
    }
  } else {
    for (int x = 0; x < width; x += step) upper[scale * x] = a[x];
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
    if constexpr (std::is_same_v<Between, Average>) {
      dsp::Kernels().rows.fillOddAverage(s, src.width, d);
      continue;
    }
    for (int x = 0; x < lastEven; x += 2) {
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

// Outside a smaller guide there is no guide: it counts as flat there, so no
// step is seen at or across its last row or column (the neighbour read past
// the end is the sample itself) and positions beyond it are never a centre.
// The vertical pass changes only the column of its position; the horizontal
// pass runs along the row, each blend seeing the one before it.
void smoothAtEdges(const TargetPlane& pic, const SourcePlane& guide) {
  const int rows = std::min(pic.height, guide.height);
  const int columns = std::min(pic.width, guide.width);
  if (rows <= 0 || columns <= 0) return;
  const auto blendDown = dsp::Kernels().rows.blendDown;
  const auto blendAlong = dsp::Kernels().rows.blendAlong;

  for (int y = 2; y < pic.height - 3 && y < rows; ++y) {
    const uint8_t* gAbove = guide.rows[y - 1];
    const uint8_t* g = guide.rows[y];
    const uint8_t* gBelow = guide.rows[std::min(y + 1, guide.height - 1)];
    uint8_t* const band[5] = {pic.rows[y - 2], pic.rows[y - 1], pic.rows[y], pic.rows[y + 1], pic.rows[y + 2]};
    blendDown(gAbove, g, gBelow, band, columns);
  }

  const int end = std::min(pic.width - 2, columns);
  for (int y = 0; y < rows; ++y) blendAlong(guide.rows[y], guide.width, pic.rows[y], end);
}

}  // namespace

bool CIYuv::SharpenDepthEdges(const CIYuv& source, int threshold) {
  if (IsEmpty() || source.IsEmpty()) return true;
  Check(&source != this, kCheckArea, "source and target must be distinct pictures");
  Check(source.m_height >= m_height && source.m_width >= m_width, kCheckArea, "source smaller than the target");
  const auto sharpen = dsp::Kernels().rows.sharpenDepthEdges;
  for (int y = 0; y < m_height; ++y) sharpen(source.m_planes[0][y], m_planes[0][y], m_width, threshold);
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

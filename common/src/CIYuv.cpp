#include "common/CIYuv.h"

#include "common/Check.h"
#include "common/FileHandle.h"
#include "common/Simd.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <new>
#include <sys/types.h>

#include <immintrin.h>
#include <opencv2/core.hpp>

namespace view_synthesis {

namespace {

// Chroma plane size of a format; false for an unknown code.
bool chromaSizeOf(int format, int height, int width, int& chromaHeight, int& chromaWidth) {
  switch (format) {
    case kYuv400:
    case kYuv420: chromaHeight = height / 2; chromaWidth = width / 2; return true;
    case kYuv422: chromaHeight = height; chromaWidth = width / 2; return true;
    case kYuv444: chromaHeight = height; chromaWidth = width; return true;
    default: return false;
  }
}

// One 4:4:4 chroma row from row `row` of a plane subsampled by two across:
// each sample fills two, and rows and columns beyond the plane (odd sizes)
// repeat its last ones, sixteen samples at a time. A plane with no row or no
// column (a picture one sample wide or high) gives neutral chroma.
void upsampleChromaRow(uint8_t* const* plane, int row, int planeHeight, int planeWidth, uint8_t* dst, int width) {
  if (planeHeight <= 0 || planeWidth <= 0) {
    std::memset(dst, kNeutralChroma, size_t(width));
    return;
  }
  const uint8_t* s = plane[std::min(row, planeHeight - 1)];
  const int pairs = std::min(width / 2, planeWidth);
  int k = 0;
  for (; k + 16 <= pairs; k += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + k));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + 2 * k), _mm_unpacklo_epi8(v, v));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + 2 * k + 16), _mm_unpackhi_epi8(v, v));
  }
  for (; k < pairs; ++k) dst[2 * k] = dst[2 * k + 1] = s[k];
  for (int x = 2 * pairs; x < width; ++x) dst[x] = s[std::min(x / 2, planeWidth - 1)];
}

}  // namespace

CIYuv::CIYuv(int height, int width, int chromaFormat) {
  int chromaHeight = 0, chromaWidth = 0;
  if (!chromaSizeOf(chromaFormat, height, width, chromaHeight, chromaWidth)) {
    std::fprintf(stderr, "Unknown chroma sampling\n");
    return;
  }
  if (height <= 0 || width <= 0) return;
  const int64_t luma = int64_t(height) * width;
  const int64_t chroma = int64_t(chromaHeight) * chromaWidth;
  const int64_t frame = luma + 2 * chroma;
  if (frame > std::numeric_limits<int32_t>::max()) return;  // refused, never wrapped

  m_height = height;
  m_width = width;
  m_chromaHeight = chromaHeight;
  m_chromaWidth = chromaWidth;
  m_lumaSize = int(luma);
  m_chromaSize = int(chroma);
  m_frameSize = int(frame);
  m_chromaFormat = chromaFormat;
  if (!xAllocate()) {
    m_height = m_width = m_chromaHeight = m_chromaWidth = 0;
    m_lumaSize = m_chromaSize = m_frameSize = m_chromaFormat = 0;
  }
}

CIYuv::~CIYuv() { xRelease(); }

bool CIYuv::xAllocate() {
  xRelease();
  if (!TryAssign(m_storage, size_t(m_frameSize), uint8_t(0)) ||
      !TryAssign(m_rowTable, size_t(m_height) + 2 * size_t(m_chromaHeight), nullptr)) {
    xRelease();
    return false;
  }
  m_buffer = m_storage.data();
  std::memset(m_buffer + m_lumaSize, kNeutralChroma, 2 * size_t(m_chromaSize));

  m_rowsY = m_rowTable.data();
  m_rowsU = m_rowsY + m_height;
  m_rowsV = m_rowsU + m_chromaHeight;
  for (int r = 0; r < m_height; ++r) m_rowsY[r] = m_buffer + size_t(r) * m_width;
  uint8_t* u = m_buffer + m_lumaSize;
  uint8_t* v = u + m_chromaSize;
  for (int r = 0; r < m_chromaHeight; ++r) {
    m_rowsU[r] = u + size_t(r) * m_chromaWidth;
    m_rowsV[r] = v + size_t(r) * m_chromaWidth;
  }
  m_planes[0] = m_rowsY;
  m_planes[1] = m_rowsU;
  m_planes[2] = m_rowsV;
  return true;
}

void CIYuv::xRelease() {
  std::vector<uint8_t>().swap(m_storage);
  std::vector<uint8_t*>().swap(m_rowTable);
  m_buffer = nullptr;
  m_rowsY = m_rowsU = m_rowsV = nullptr;
  m_planes[0] = m_planes[1] = m_planes[2] = nullptr;
}

bool CIYuv::ReadOneFrame(FILE* file, int64_t frameIndex) {
  if (!file || !m_buffer) return false;
  bool ok = true;
  if (frameIndex != kNextFrame) {
    // A position past what off_t holds fails like a short read.
    ok = frameIndex >= 0 && frameIndex <= std::numeric_limits<off_t>::max() / m_frameSize &&
         fseeko(file, off_t(frameIndex * int64_t(m_frameSize)), SEEK_SET) == 0;
  }
  if (ok) ok = std::fread(m_buffer, 1, size_t(m_frameSize), file) == size_t(m_frameSize);
  if (!ok) std::fprintf(stderr, "EOF\n");
  return ok;
}

bool CIYuv::WriteOneFrame(FILE* file) const {
  if (!file || !m_buffer) return false;
  const bool ok = WriteOutputBytes(file, m_buffer, size_t(m_frameSize));
  if (!ok) std::fprintf(stderr, "EOF\n");
  return ok;
}

bool CIYuv::ConvertTo444(const CIYuv& source) {
  if (m_chromaFormat != kYuv444 || !m_buffer || source.IsEmpty() || source.m_height != m_height ||
      source.m_width != m_width)
    return false;
  std::memcpy(m_buffer, source.m_buffer, size_t(m_lumaSize));
  for (int p = 1; p < 3; ++p) {
    uint8_t** dst = m_planes[p];
    uint8_t* const* src = source.m_planes[p];
    for (int y = 0; y < m_height; ++y) {
      uint8_t* d = dst[y];
      switch (source.m_chromaFormat) {
        case kYuv400: std::memset(d, kNeutralChroma, size_t(m_width)); break;
        case kYuv420:
          // Rows and columns beyond the subsampled plane (odd sizes) repeat its last sample.
          upsampleChromaRow(src, y / 2, source.m_chromaHeight, source.m_chromaWidth, d, m_width);
          break;
        case kYuv422: upsampleChromaRow(src, y, source.m_chromaHeight, source.m_chromaWidth, d, m_width); break;
        default: std::memcpy(d, src[y], size_t(m_width)); break;
      }
    }
  }
  return true;
}

bool CIYuv::ConvertTo444FromTop(const CIYuv& source, bool halfHeight) {
  if (m_chromaFormat != kYuv444 || !m_buffer || source.m_chromaFormat != kYuv420) return false;
  if (source.m_height != (halfHeight ? 2 * m_height : m_height)) return false;
  if (source.m_width < m_width) return false;  // the target's columns must exist in the source
  for (int y = 0; y < m_height; ++y) std::memcpy(m_planes[0][y], source.m_planes[0][y], size_t(m_width));
  for (int p = 1; p < 3; ++p) {
    for (int y = 0; y < m_height; ++y)
      upsampleChromaRow(source.m_planes[p], y / 2, source.m_chromaHeight, source.m_chromaWidth, m_planes[p][y],
                        m_width);
  }
  return true;
}

namespace {

// Y of pixels [from, width) of an interleaved row.
void lumaOfRow(const uint8_t* row, int from, int width, uint8_t* y) {
  for (int x = from; x < width; ++x) y[x] = row[3 * x];
}

// U and V samples [from, chromaWidth) of a 4:2:0 row pair: the rounded mean of
// each 2 x 2 block.
void chromaOfRowPair(const uint8_t* r0, const uint8_t* r1, int from, int chromaWidth, uint8_t* u, uint8_t* v) {
  for (int x = from; x < chromaWidth; ++x) {
    const int i = 6 * x;
    u[x] = uint8_t((r0[i + 1] + r0[i + 4] + r1[i + 1] + r1[i + 4] + 2) >> 2);
    v[x] = uint8_t((r0[i + 2] + r0[i + 5] + r1[i + 2] + r1[i + 5] + 2) >> 2);
  }
}

// Bytes of one channel of sixteen interleaved pixels (48 bytes in three
// vectors): picks[c][k] selects the channel's samples lying in vector k.
struct ChannelPicks {
  int8_t pick[3][16];
};
constexpr ChannelPicks kChannelPicks[3] = {
    {{{0, 3, 6, 9, 12, 15, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1},
      {-1, -1, -1, -1, -1, -1, 2, 5, 8, 11, 14, -1, -1, -1, -1, -1},
      {-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, 1, 4, 7, 10, 13}}},
    {{{1, 4, 7, 10, 13, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1},
      {-1, -1, -1, -1, -1, 0, 3, 6, 9, 12, 15, -1, -1, -1, -1, -1},
      {-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, 2, 5, 8, 11, 14}}},
    {{{2, 5, 8, 11, 14, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1},
      {-1, -1, -1, -1, -1, 1, 4, 7, 10, 13, -1, -1, -1, -1, -1, -1},
      {-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, 0, 3, 6, 9, 12, 15}}},
};

__attribute__((target("avx2"))) inline __m128i channelAvx2(const __m128i* parts, int channel) {
  const ChannelPicks& p = kChannelPicks[channel];
  __m128i out = _mm_setzero_si128();
  for (int k = 0; k < 3; ++k)
    out = _mm_or_si128(out, _mm_shuffle_epi8(parts[k], _mm_loadu_si128(reinterpret_cast<const __m128i*>(p.pick[k]))));
  return out;
}

// The rounded 2 x 2 means of two rows of sixteen samples: eight samples.
__attribute__((target("avx2"))) inline __m128i blockMeansAvx2(__m128i a, __m128i b) {
  const __m128i ones = _mm_set1_epi8(1);
  const __m128i sums = _mm_add_epi16(_mm_maddubs_epi16(a, ones), _mm_maddubs_epi16(b, ones));
  const __m128i means = _mm_srli_epi16(_mm_add_epi16(sums, _mm_set1_epi16(2)), 2);
  return _mm_packus_epi16(means, means);
}

// One 4:2:0 row pair of an interleaved picture, sixteen pixels at a time (the
// same sums and shifts as the scalar rows); returns the pixels done, even.
__attribute__((target("avx2"))) int splitRowPair420Avx2(const uint8_t* r0, const uint8_t* r1, int width,
                                                        uint8_t* y0, uint8_t* y1, uint8_t* u, uint8_t* v) {
  int x = 0;
  for (; x + 16 <= width; x += 16) {
    __m128i a[3], b[3];
    for (int k = 0; k < 3; ++k) {
      a[k] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(r0 + 3 * x + 16 * k));
      b[k] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(r1 + 3 * x + 16 * k));
    }
    _mm_storeu_si128(reinterpret_cast<__m128i*>(y0 + x), channelAvx2(a, 0));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(y1 + x), channelAvx2(b, 0));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(u + x / 2), blockMeansAvx2(channelAvx2(a, 1), channelAvx2(b, 1)));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(v + x / 2), blockMeansAvx2(channelAvx2(a, 2), channelAvx2(b, 2)));
  }
  return x;
}

}  // namespace

void CIYuv::SetFromImage(const cv::Mat& image) {
  if (!m_buffer) return;
  uint8_t** Y = m_planes[0];
  uint8_t** U = m_planes[1];
  uint8_t** V = m_planes[2];
  if (m_chromaFormat == kYuv420) {
    const bool avx2 = simd::UseAvx2();
    for (int y = 0; y + 1 < m_height; y += 2) {
      const uint8_t* r0 = image.ptr<uint8_t>(y);
      const uint8_t* r1 = image.ptr<uint8_t>(y + 1);
      const int done = avx2 ? splitRowPair420Avx2(r0, r1, m_width, Y[y], Y[y + 1], U[y / 2], V[y / 2]) : 0;
      lumaOfRow(r0, done, m_width, Y[y]);
      lumaOfRow(r1, done, m_width, Y[y + 1]);
      chromaOfRowPair(r0, r1, done / 2, m_chromaWidth, U[y / 2], V[y / 2]);
    }
    // An odd last row has luma only.
    if (m_height % 2) lumaOfRow(image.ptr<uint8_t>(m_height - 1), 0, m_width, Y[m_height - 1]);
    return;
  }
  for (int y = 0; y < m_height; ++y) lumaOfRow(image.ptr<uint8_t>(y), 0, m_width, Y[y]);
  switch (m_chromaFormat) {
    case kYuv444:
      for (int y = 0; y < m_height; ++y) {
        const uint8_t* row = image.ptr<uint8_t>(y);
        for (int x = 0; x < m_width; ++x) {
          U[y][x] = row[3 * x + 1];
          V[y][x] = row[3 * x + 2];
        }
      }
      break;
    case kYuv422:
      for (int y = 0; y < m_chromaHeight; ++y) {
        const uint8_t* row = image.ptr<uint8_t>(y);
        for (int x = 0; x < m_chromaWidth; ++x) {
          const uint8_t* a = row + 6 * x;
          U[y][x] = uint8_t((a[1] + a[4] + 1) / 2);
          V[y][x] = uint8_t((a[2] + a[5] + 1) / 2);
        }
      }
      break;
    default: break;  // 400: chroma untouched
  }
}

std::unique_ptr<CIYuv> MakePicture(int height, int width, int chromaFormat) {
  std::unique_ptr<CIYuv> picture = TryMake<CIYuv>(height, width, chromaFormat);
  if (picture && picture->IsEmpty()) picture.reset();
  return picture;
}

}  // namespace view_synthesis

/*
 * Keeps a planar 8-bit picture in one contiguous buffer, Y then U then V, with a table of row
 * pointers into it. The constructor settles the sizes before allocating, and a failed allocation
 * resets them to zero. Whole frames pass between the buffer and a file as a single block, while
 * conversions to 4:4:4 and the split of an interleaved image work row by row through the pointers.
 * Without a buffer, reading, writing and converting into the picture do nothing.
 */
#include "common/CIYuv.h"

#include "common/Check.h"
#include "common/FileHandle.h"
#include "common/dsp/Dsp.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <new>
#include <sys/types.h>

#include <opencv2/core.hpp>

namespace view_synthesis {

namespace {

// Chroma plane size of a format; false for an unknown code.
bool chromaSizeOf(int format, int height, int width, int& chromaHeight, int& chromaWidth) {
  // 4:0:0 gets planes of the 4:2:0 size, so its frames also carry chroma bytes. Halves round down:
  // a 5 x 5 picture in 4:2:0 has 2 x 2 chroma.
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
// repeat its last ones. A plane with no row or no
// column (a picture one sample wide or high) gives neutral chroma.
void upsampleChromaRow(uint8_t* const* plane, int row, int planeHeight, int planeWidth, uint8_t* dst, int width) {
  if (planeHeight <= 0 || planeWidth <= 0) {
    std::memset(dst, kNeutralChroma, size_t(width));
    return;
  }
  const uint8_t* s = plane[std::min(row, planeHeight - 1)];
  // Bounded by both widths, so the kernel neither reads past the plane nor writes past dst. With
  // width 5 and planeWidth 2, two pairs fill columns 0 to 3, and the loop below gives column 4 the
  // sample s[1].
  const int pairs = std::min(width / 2, planeWidth);
  dsp::Kernels().split.doubleSamples(s, pairs, dst);
  for (int x = 2 * pairs; x < width; ++x) dst[x] = s[std::min(x / 2, planeWidth - 1)];
}

}  // namespace

CIYuv::CIYuv(int height, int width, int chromaFormat, PictureStart start) {
  int chromaHeight = 0, chromaWidth = 0;
  if (!chromaSizeOf(chromaFormat, height, width, chromaHeight, chromaWidth)) {
    std::fprintf(stderr, "Unknown chroma sampling\n");
    return;
  }
  if (height <= 0 || width <= 0) return;
  // Multiplied in 64 bits, since 65536 x 65536 = 2^32 would overflow an int before the limit below
  // could refuse it.
  const int64_t luma = int64_t(height) * width;
  const int64_t chroma = int64_t(chromaHeight) * chromaWidth;
  const int64_t frame = luma + 2 * chroma;
  if (frame > std::numeric_limits<int32_t>::max()) return;  // refused, never wrapped

  // Set before xAllocate, which takes its sizes from these members.
  m_height = height;
  m_width = width;
  m_chromaHeight = chromaHeight;
  m_chromaWidth = chromaWidth;
  m_lumaSize = int(luma);
  m_chromaSize = int(chroma);
  m_frameSize = int(frame);
  m_chromaFormat = chromaFormat;
  if (!xAllocate(start)) {
    m_height = m_width = m_chromaHeight = m_chromaWidth = 0;
    m_lumaSize = m_chromaSize = m_frameSize = m_chromaFormat = 0;
  }
}

CIYuv::~CIYuv() { xRelease(); }

// Needs the size members set. Samples and row table succeed or fail together: if either allocation
// fails, both are released.
bool CIYuv::xAllocate(PictureStart start) {
  xRelease();
  // new[] of bytes without an initialiser leaves them as the allocator gives them.
  m_storage.reset(new (std::nothrow) uint8_t[size_t(m_frameSize)]);
  if (!m_storage || !TryAssign(m_rowTable, size_t(m_height) + 2 * size_t(m_chromaHeight), nullptr)) {
    xRelease();
    return false;
  }
  m_buffer = m_storage.get();
  // V directly follows U, so one fill covers both chroma planes.
  if (start == PictureStart::Black) {
    std::memset(m_buffer, 0, size_t(m_lumaSize));
    std::memset(m_buffer + m_lumaSize, kNeutralChroma, 2 * size_t(m_chromaSize));
  }

  // The three row arrays are slices of one table, 1080 + 2 * 540 entries for a 1080-row 4:2:0
  // picture. Resizing the table would leave them dangling.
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
  m_storage.reset();
  // Swapping with a temporary gives the memory back; clear() would keep the capacity.
  std::vector<uint8_t*>().swap(m_rowTable);
  m_buffer = nullptr;
  m_rowsY = m_rowsU = m_rowsV = nullptr;
  m_planes[0] = m_planes[1] = m_planes[2] = nullptr;
}

bool CIYuv::ReadOneFrame(FILE* file, int64_t frameIndex) {
  if (!file || !m_buffer) return false;
  bool ok = true;
  // kNextFrame skips the seek and reads on from the file's current position. Otherwise the
  // division bounds the index before it is multiplied, so the byte offset cannot overflow.
  if (frameIndex != kNextFrame) {
    // A position past what off_t holds fails like a short read.
    ok = frameIndex >= 0 && frameIndex <= std::numeric_limits<off_t>::max() / m_frameSize &&
         fseeko(file, off_t(frameIndex * int64_t(m_frameSize)), SEEK_SET) == 0;
  }
  // A partial frame counts as failure, though the bytes that did arrive have already replaced the
  // start of the buffer.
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
  // Equal sizes and unpadded rows let the whole luma plane go in one copy.
  std::memcpy(m_buffer, source.m_buffer, size_t(m_lumaSize));
  for (int p = 1; p < 3; ++p) {
    uint8_t** dst = m_planes[p];
    uint8_t* const* src = source.m_planes[p];
    for (int y = 0; y < m_height; ++y) {
      uint8_t* d = dst[y];
      switch (source.m_chromaFormat) {
        // Whatever the 4:0:0 source holds in its chroma planes is ignored.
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

// Takes the top m_height rows and the leftmost m_width columns. With halfHeight, a 1080-row target
// needs a 2160-row source and reads its luma rows 0 to 1079 and chroma rows 0 to 539.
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

}  // namespace

// The image must supply at least m_height rows of m_width pixels, three bytes each in the order Y,
// U, V; its size and type are not tested here.
void CIYuv::SetFromImage(const cv::Mat& image) {
  if (!m_buffer) return;
  uint8_t** Y = m_planes[0];
  uint8_t** U = m_planes[1];
  uint8_t** V = m_planes[2];
  if (m_chromaFormat == kYuv420) {
    const auto splitRowPair = dsp::Kernels().split.splitRowPair420;
    // Two image rows yield one chroma row. At height 5 the pairs are 0-1 and 2-3, leaving row 4
    // for the luma-only step.
    for (int y = 0; y + 1 < m_height; y += 2)
      splitRowPair(image.ptr<uint8_t>(y), image.ptr<uint8_t>(y + 1), m_width, Y[y], Y[y + 1], U[y / 2], V[y / 2]);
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
          // Six bytes span two pixels, whose chroma is averaged with halves rounded up: 100 and
          // 101 give 101. At odd widths the last pixel adds nothing to chroma.
          const uint8_t* a = row + 6 * x;
          U[y][x] = uint8_t((a[1] + a[4] + 1) / 2);
          V[y][x] = uint8_t((a[2] + a[5] + 1) / 2);
        }
      }
      break;
    default: break;  // 400: chroma untouched
  }
}

// A constructor cannot return failure, so an empty picture is turned into null here and callers
// have one pointer to test.
std::unique_ptr<CIYuv> MakePicture(int height, int width, int chromaFormat, PictureStart start) {
  std::unique_ptr<CIYuv> picture = TryMake<CIYuv>(height, width, chromaFormat, start);
  if (picture && picture->IsEmpty()) picture.reset();
  return picture;
}

}  // namespace view_synthesis

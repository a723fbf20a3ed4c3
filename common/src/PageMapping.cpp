/*
 * Gathers memory ranges and then touches each of their pages from several threads, so the page
 * faults are taken there and not at the first real use. The Add methods drop null or empty ranges,
 * and MapAll cuts the rest into pieces for the workers. The list keeps bare pointers, so the
 * buffers must stay allocated and in place until MapAll returns.
 */
#include "common/PageMapping.h"

#include <algorithm>

#include <opencv2/core.hpp>
#include <tbb/parallel_for.h>
#include <unistd.h>

#include "common/CIYuv.h"

namespace view_synthesis {

namespace {

// Pieces of this size spread the faults over the threads.
constexpr size_t kPieceBytes = size_t(1) << 20;

size_t pageBytes() {
  static const size_t bytes = [] {
    const long page = sysconf(_SC_PAGESIZE);
    return page > 0 ? size_t(page) : size_t(4096);
  }();
  return bytes;
}

// One byte in each page of [data, data + bytes), the first byte included.
void touchPages(uint8_t* data, size_t bytes) {
  const size_t page = pageBytes();
  uint8_t* const end = data + bytes;
  for (uint8_t* p = data; p < end;) {
    __atomic_fetch_or(p, uint8_t(0), __ATOMIC_RELAXED);
    // The start of the next page.
    p += page - (reinterpret_cast<uintptr_t>(p) % page);
  }
}

}  // namespace

void PageList::Add(void* data, size_t bytes) {
  if (data && bytes > 0) m_spans.push_back({static_cast<uint8_t*>(data), bytes});
}

void PageList::AddPicture(CIYuv* picture, bool lumaOnly) {
  if (!picture || picture->IsEmpty()) return;
  Add(picture->GetBuffer(), size_t(lumaOnly ? picture->GetLumaSize() : picture->GetFrameSize()));
}

void PageList::AddMat(cv::Mat& image) {
  // A matrix with gaps between its rows spans more than total() * elemSize() bytes, so it is left
  // out.
  if (!image.empty() && image.isContinuous()) Add(image.data, image.total() * image.elemSize());
}

size_t PageList::Bytes() const {
  size_t bytes = 0;
  for (const Span& span : m_spans) bytes += span.bytes;
  return bytes;
}

void PageList::MapAll() const {
  std::vector<Span> pieces;
  for (const Span& span : m_spans) {
    // A span of 2.5 MiB gives pieces of 1, 1 and 0.5 MiB; the min keeps the last one inside the
    // span.
    for (size_t offset = 0; offset < span.bytes; offset += kPieceBytes)
      pieces.push_back({span.data + offset, std::min(kPieceBytes, span.bytes - offset)});
  }
  tbb::parallel_for(size_t(0), pieces.size(), [&](size_t i) { touchPages(pieces[i].data, pieces[i].bytes); });
}

}  // namespace view_synthesis

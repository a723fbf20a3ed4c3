#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace cv {
class Mat;
}

namespace view_synthesis {

class CIYuv;

// Buffers whose pages a run maps before its first frame. The first write of
// a fresh page costs the kernel a fault; thousands of them in the first
// frames, while the threads also do the frames' work, cost more than a pass
// over the same pages side by side at set-up.
class PageList {
 public:
  void Add(void* data, size_t bytes);
  // Every sample of a picture, or its Y plane alone (lumaOnly: the chroma of
  // a picture that is never written is better left unmapped).
  void AddPicture(CIYuv* picture, bool lumaOnly = false);
  void AddMat(cv::Mat& image);
  size_t Bytes() const;

  // Maps every page of the listed buffers, in pieces side by side on the
  // run's threads. The contents stay as they are: each page gets an atomic
  // OR of zero into one of its bytes (a memory checker still sees unset
  // samples as unset), one write fault per page.
  void MapAll() const;

 private:
  struct Span {
    uint8_t* data;
    size_t bytes;
  };
  std::vector<Span> m_spans;
};

}  // namespace view_synthesis

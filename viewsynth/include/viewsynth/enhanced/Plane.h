#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// A contiguous W x H plane of samples with its row table, the picture type of
// the enhanced synthesis' work planes.
namespace view_synthesis::viewsynth::enhanced {

template <class T>
class Plane {
 public:
  Plane() = default;
  Plane(int width, int height) { Resize(width, height); }
  Plane(const Plane& other) : m_width(other.m_width), m_height(other.m_height), m_samples(other.m_samples) {
    xTable();
  }
  Plane& operator=(const Plane& other) {
    if (this != &other) {
      m_width = other.m_width;
      m_height = other.m_height;
      m_samples = other.m_samples;
      xTable();
    }
    return *this;
  }

  // (Re)allocates W x H samples (contents undefined after a size change);
  // throws std::bad_alloc when memory runs out.
  void Resize(int width, int height) {
    if (width == m_width && height == m_height && !m_rows.empty()) return;
    m_width = width > 0 ? width : 0;
    m_height = height > 0 ? height : 0;
    m_samples.assign(size_t(m_width) * size_t(m_height), T());
    xTable();
  }
  void Fill(T value) { m_samples.assign(m_samples.size(), value); }

  int Width() const { return m_width; }
  int Height() const { return m_height; }
  T* Row(int y) { return m_rows[size_t(y)]; }
  const T* Row(int y) const { return m_rows[size_t(y)]; }
  T* const* Rows() { return m_rows.data(); }
  const T* const* Rows() const { return reinterpret_cast<const T* const*>(m_rows.data()); }
  T* Data() { return m_samples.data(); }
  const T* Data() const { return m_samples.data(); }

 private:
  void xTable() {
    m_rows.resize(size_t(m_height));
    for (int y = 0; y < m_height; ++y) m_rows[size_t(y)] = m_samples.data() + size_t(y) * size_t(m_width);
  }

  int m_width = 0;
  int m_height = 0;
  std::vector<T> m_samples;
  std::vector<T*> m_rows;
};

using Plane8 = Plane<uint8_t>;
using Plane16 = Plane<uint16_t>;

}  // namespace view_synthesis::viewsynth::enhanced

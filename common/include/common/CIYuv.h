#pragma once

#include <cstdint>
#include <cstdio>

namespace cv {
class Mat;
}

namespace view_synthesis {

// Planar 8-bit picture (Y, U, V) held in one contiguous buffer laid out exactly
// as one frame of a raw sequence file: the Y plane, then U, then V, each row by
// row with no padding. Samples are addressed as plane[row][col] through the row
// tables returned by GetData(). A 400 picture is stored like a 420 one (its
// chroma planes exist and stay 128 unless written). Not copyable.
class CIYuv {
 public:
  // Index value that makes ReadOneFrame read at the current file position.
  static constexpr int64_t kNextFrame = -1;

  // Height first. An unknown format code prints "Unknown chroma sampling" on
  // stderr; an unknown code, a size whose frame does not fit a 32-bit size, or
  // a failed allocation leaves an empty picture (no storage, sizes 0).
  // A fresh picture is black with neutral chroma (Y 0, U and V 128).
  CIYuv(int height, int width, int chromaFormat);
  virtual ~CIYuv();
  CIYuv(const CIYuv&) = delete;
  CIYuv& operator=(const CIYuv&) = delete;

  int GetHeight() const { return m_height; }
  int GetWidth() const { return m_width; }
  int GetChromaHeight() const { return m_chromaHeight; }
  int GetChromaWidth() const { return m_chromaWidth; }
  int GetChromaFormat() const { return m_chromaFormat; }
  int GetLumaSize() const { return m_lumaSize; }
  int GetChromaSize() const { return m_chromaSize; }
  int GetFrameSize() const { return m_frameSize; }
  bool IsEmpty() const { return m_buffer == nullptr; }

  // The plane table: [0] Y rows, [1] U rows, [2] V rows.
  uint8_t*** GetData() { return m_planes; }
  const uint8_t* const* const* GetData() const { return m_planes; }
  uint8_t* GetBuffer() { return m_buffer; }
  const uint8_t* GetBuffer() const { return m_buffer; }

  // Plane p's height and width in samples (p = 0 luma, 1 and 2 chroma).
  int PlaneHeight(int p) const { return p == 0 ? m_height : m_chromaHeight; }
  int PlaneWidth(int p) const { return p == 0 ? m_width : m_chromaWidth; }

  // Reads one whole frame. frameIndex kNextFrame reads at the current position;
  // any index >= 0 first seeks to frameIndex x frame size (64-bit). A short
  // read or a failed seek prints "EOF" on stderr and returns false. Empty
  // picture or no file: false without a message.
  bool ReadOneFrame(FILE* file, int64_t frameIndex);
  // Writes the whole frame at the current position and flushes, so that a
  // write error is seen at this frame; on failure prints "EOF" on stderr.
  bool WriteOneFrame(FILE* file) const;

  // Fills this 444 picture from a source of any format and the same size.
  bool ConvertTo444(const CIYuv& source);
  // Fills this 444 picture from the upper-left region of a 420 source: its
  // height equals this picture's (halfHeight false) or is exactly twice it
  // (halfHeight true); widths are not compared, the source must be at least
  // as wide.
  bool ConvertTo444FromTop(const CIYuv& source, bool halfHeight);

  // Exchange with 8-bit OpenCV images at least GetHeight() x GetWidth() in size.
  void SetFromImage(const cv::Mat& image3);      // 3 channels -> Y, U, V (subsampled)
  void SetFromGrayImage(const cv::Mat& image1);  // 1 channel -> Y; U, V = 128
  void CopyFromImage444(const cv::Mat& image3);  // 3 channels -> Y, U, V per pixel
  void CopyLumaFromImage(const cv::Mat& image1); // 1 channel -> Y

 private:
  bool xAllocate();
  void xRelease();

  uint8_t** m_rowsY = nullptr;
  uint8_t** m_rowsU = nullptr;
  uint8_t** m_rowsV = nullptr;
  int m_height = 0;
  int m_width = 0;
  int m_chromaHeight = 0;
  int m_chromaWidth = 0;
  int m_lumaSize = 0;
  int m_chromaSize = 0;
  int m_frameSize = 0;
  int m_chromaFormat = 0;
  uint8_t** m_planes[3] = {nullptr, nullptr, nullptr};
  uint8_t* m_buffer = nullptr;
  uint8_t** m_rowTable = nullptr;
};

}  // namespace view_synthesis

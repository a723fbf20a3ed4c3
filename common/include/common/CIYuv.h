#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <vector>

namespace cv {
class Mat;
}

namespace view_synthesis {

// Chroma formats (sampling of U and V against Y), by their codes.
constexpr int kYuv400 = 400;  // luma only; stored like 420 with neutral chroma
constexpr int kYuv420 = 420;  // half width, half height
constexpr int kYuv422 = 422;  // half width, full height
constexpr int kYuv444 = 444;  // full size

// The chroma sample of no colour (and the grey of an empty colour picture).
constexpr uint8_t kNeutralChroma = 128;

// How the samples of a new picture start. Unset leaves them as the allocator
// gives them, for a picture whose owner writes every sample before reading
// it (a read frame, a filter's or a warp's target): no pass over the memory
// at creation, and pages never written are never mapped.
enum class PictureStart { Black, Unset };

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
  // A fresh picture is black with neutral chroma (Y 0, U and V 128), or
  // with start Unset holds no defined samples.
  CIYuv(int height, int width, int chromaFormat, PictureStart start = PictureStart::Black);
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

  uint8_t* GetBuffer() { return m_buffer; }
  const uint8_t* GetBuffer() const { return m_buffer; }
  // The row table of plane p (0 Y, 1 U, 2 V), and row y of it.
  uint8_t** Rows(int plane) { return m_planes[plane]; }
  const uint8_t* const* Rows(int plane) const { return m_planes[plane]; }
  uint8_t* Row(int plane, int y) { return m_planes[plane][y]; }
  const uint8_t* Row(int plane, int y) const { return m_planes[plane][y]; }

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

  // Fills the picture from a 3-channel 8-bit OpenCV image at least
  // GetHeight() x GetWidth() in size: Y, U, V, chroma subsampled.
  void SetFromImage(const cv::Mat& image3);

 private:
  bool xAllocate(PictureStart start);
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
  std::unique_ptr<uint8_t[]> m_storage;  // the frame
  std::vector<uint8_t*> m_rowTable;      // Y rows, then U rows, then V rows
  uint8_t* m_buffer = nullptr;           // m_storage's data, null while empty

  // Resampling and smoothing filters (CIYuvFilters.cpp). Each is called on the
  // target; the source is a distinct picture. Loops run over the source plane
  // sizes unless noted; every write stays inside the target's planes (a target
  // too small for the source is a programming error and aborts, except that a
  // band with one row more than half its target drops the odd row that would
  // fall past the target's last row). The threshold test is |a - b| > threshold.
  // filterChroma false filters Y only; true also U and V at chroma sizes.
  // An empty source or target leaves the target unchanged.
 public:
  // Copies the source Y plane (target sizes) and turns two-sample depth ramps
  // between flat stretches into clean steps. U and V untouched. Returns true.
  bool SharpenDepthEdges(const CIYuv& source, int threshold);
  // Vertical 2x into the even columns of a 2H x 2W target: rows 2r and 2r+1
  // from source rows r and min(r+1, H-1); across an edge the odd row takes the
  // larger sample, else the rounded-up average. Odd columns are not written.
  void UpsampleRowsSpread(const CIYuv& source, int threshold, bool filterChroma);
  // As UpsampleRowsSpread from one band of source rows (1 upper half, 2 lower
  // half, 3 all; half = H/2 rounded down) into target rows from 0; the next row
  // is clamped to the band. Band must be 1, 2 or 3.
  void UpsampleBandSpread(const CIYuv& source, int band, int threshold, bool filterChroma);
  // Vertical 2x of the even columns into a 2H x W target; across an edge the
  // odd row repeats the upper sample. Odd columns neither read nor written.
  void UpsampleRowsInPlace(const CIYuv& source, int threshold, bool filterChroma);
  // Copies the even columns and fills each odd column x+1 from columns x and
  // min(x+2, last even column): the larger across an edge, else the average.
  void FillOddColumns(const CIYuv& source, int threshold, bool filterChroma);
  // Averaging twins of the four above: always the rounded-up average, always
  // Y, U and V. UpsampleBandSpreadAvg: band 1 upper half, any other lower half.
  void UpsampleRowsSpreadAvg(const CIYuv& source);
  void UpsampleBandSpreadAvg(const CIYuv& source, int band);
  void UpsampleRowsInPlaceAvg(const CIYuv& source);
  void FillOddColumnsAvg(const CIYuv& source);
  // [1 2 1]/4 with rounding, neighbours clamped to the plane. Return true.
  bool SmoothVertical121(const CIYuv& source, bool filterChroma);
  bool SmoothHorizontal121(const CIYuv& source, bool filterChroma);
  // In place on Y, U and V (target sizes): blends the samples on the far
  // (smaller) side of each step of the guide's Y plane with the sample on the
  // step, first vertically, then horizontally. A smaller guide counts as flat
  // outside its Y plane (no step at or across its last row or column); only
  // the blending next to a step inside it reaches one row or column past it.
  void SmoothAtDepthEdges(const CIYuv& guide);
  // Selects the reference-view upsampler: factor 1 the plane copy, whatever the
  // filter type. Other pairs are not available: false, selection unchanged.
  bool SetUpsampleFilter(int filterType, int factor);
  // Runs the selected upsampler (one must be selected) on Y, U and V: each
  // target row is the source row with margin edge samples repeated on both
  // sides, (W + 2 margin) samples. Returns true.
  bool UpsampleView(const CIYuv& source, int margin);

 private:
  int m_viewUpsampleFactor = 0;  // selected reference-view upsampler: 0 none, 1 copy
};

// A new picture, or null when it cannot be built (unknown format, size
// refused, no memory), so callers test one pointer instead of three causes.
std::unique_ptr<CIYuv> MakePicture(int height, int width, int chromaFormat,
                                   PictureStart start = PictureStart::Black);

}  // namespace view_synthesis

// The transport of a mask through the forward homographies.
#include <cstring>

#include "common/CameraPairWarper.h"
#include "common/dsp/Baseline.h"
#include "common/dsp/Dsp.h"

namespace view_synthesis {

bool CameraPairWarper::xTransportMask(const uint8_t* const* sourceRows, ScanDirection direction,
                                      const uint8_t* const* maskRows) {
  if (sourceRows == nullptr) return false;
  // A position takes the first non-zero mask sample that lands on it in scan
  // order. Source pixels whose mask is 0 would only write 0 onto 0, so only
  // the marked ones are mapped; eight unmarked columns are passed at a time.
  // Where p2 is exactly 1, eight columns with a mark among them are mapped
  // together by the forward warp's vector mapping, then written in scan order.
  const int width = m_width;
  const int height = m_height;
  std::memset(m_warpedDepth->GetBuffer(), 0, size_t(m_warpedDepth->GetLumaSize()));
  uint8_t** target = m_warpedDepth->Rows(0);
  const uint8_t* const* mask = maskRows ? maskRows : m_holeMask->Rows(0);
  int* columns = m_sampleColumns.data();
  int* rows = m_sampleRows.data();
  const bool leftToRight = direction == ScanDirection::LeftToRight;
  const dsp::MappingKernels::ForwardRow forwardRow = dsp::Kernels().mapping.forwardRow;
  const dsp::HomographyTable& table = m_geometry->forwardTable;
  for (int y = 0; y < height; ++y) {
    const uint8_t* maskRow = mask[y];
    const uint8_t* depthRow = sourceRows[y];
    const auto transport = [&](int x) {
      const uint8_t mark = maskRow[x];
      if (mark == 0) return;
      int u = 0, v = 0;
      if (!MapRounded(m_geometry->forward[depthRow[x]], x, y, u, v)) return;
      if (u < 0 || u >= width || v < 0 || v >= height || target[v][u] != 0) return;
      target[v][u] = mark;
    };
    // Columns first ... first + 7 (mapped when p2 is 1) in scan order.
    const auto transportEight = [&](int first) {
      if (!table.unitDenominator) {
        for (int k = 0; k < 8; ++k) transport(leftToRight ? first + k : first + 7 - k);
        return;
      }
      forwardRow(table, depthRow, first, first + 8, y, height, columns, rows);
      for (int k = 0; k < 8; ++k) {
        const int x = leftToRight ? first + k : first + 7 - k;
        const uint8_t mark = maskRow[x];
        const int v = rows[x];
        const int u = columns[x];
        if (mark == 0 || v < 0 || unsigned(u) >= unsigned(width) || target[v][u] != 0) continue;
        target[v][u] = mark;
      }
    };
    if (leftToRight) {
      int x = 0;
      for (; x + 8 <= width; x += 8)
        if (!dsp::EightZeros(maskRow + x)) transportEight(x);
      for (; x < width; ++x) transport(x);
    } else {
      int x = width;
      for (; x >= 8; x -= 8)
        if (!dsp::EightZeros(maskRow + x - 8)) transportEight(x - 8);
      for (; x > 0; --x) transport(x - 1);
    }
  }
  return true;
}

}  // namespace view_synthesis

#include "viewsynth/TextureWarp.h"

#include <cstring>
#include <memory>
#include <new>

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include "common/CIYuv.h"
#include "common/dsp/Dsp.h"

namespace view_synthesis::viewsynth {

namespace {

// A step of more than 8 levels; offsets shrink by sixteenths; the probe must
// rise by half the step; searching left, the reach has no minDisparity term.
constexpr DepthStepRule kOcclusionRule{OcclusionSearch::kEdgeLevels, 16, 0.5, true};
constexpr uint8_t kEdge = 1;

constexpr uint8_t kNeutral = kNeutralChroma;  // the grey of a hole
constexpr uint8_t kCovered = 255;
constexpr int kSeamLumaStep = 20;  // a luma step of this or more is a real edge, not a seam
static_assert(dsp::kHoleSample == kNeutral && dsp::kFetched == kCovered, "the fetch writes the warp's hole and coverage");

}  // namespace

OcclusionSearch::OcclusionSearch(double maxDisparity, double perLevel, double minDisparity)
    : m_search(kOcclusionRule, {maxDisparity, perLevel, minDisparity}) {}

void OcclusionSearch::MarkEdges(const uint8_t* depthRow, int width, bool searchLeft, uint8_t* edges,
                                std::vector<uint8_t>& scratch, const uint8_t* maskRow) const {
  m_search.MarkRow(depthRow, width, searchLeft, kEdge, edges, scratch, maskRow);
}

bool PackedTexture::Reserve(int width, int height) {
  if (width <= 0 || height <= 0) return true;
  const size_t bytes = 4 * (size_t(width) + 1) * size_t(height);
  try {
    // Every sample is written by Pack: the storage starts unset, and is kept
    // from frame to frame while the size stays.
    if (m_size != bytes) {
      m_samples.reset();
      m_size = 0;
      m_samples.reset(new uint8_t[bytes]);
      m_size = bytes;
    }
    m_rows.reserve(size_t(height));
  } catch (const std::bad_alloc&) {
    m_samples.reset();
    m_size = 0;
    std::vector<const uint8_t*>().swap(m_rows);
    return false;
  }
  return true;
}

bool PackedTexture::Pack(const std::array<const uint8_t* const*, 3>& planes, int width, int height) {
  m_rows.clear();
  if (width <= 0 || height <= 0) return true;
  const size_t stride = 4 * (size_t(width) + 1);
  if (!Reserve(width, height)) return false;
  m_rows.resize(size_t(height));
  const auto interleave = dsp::Kernels().split.interleavePixels;
  // Rows are independent: bands of them side by side.
  tbb::parallel_for(tbb::blocked_range<int>(0, height, 32), [&](const tbb::blocked_range<int>& band) {
    for (int y = band.begin(); y < band.end(); ++y) {
      uint8_t* row = m_samples.get() + stride * size_t(y);
      interleave(planes[0][y], planes[1][y], planes[2][y], width, row);
      std::memcpy(row + 4 * size_t(width), row + 4 * size_t(width - 1), 4);  // the last pixel's neighbour is itself
      m_rows[size_t(y)] = row;
    }
  });
  return true;
}

uint8_t InterpolateSample(const uint8_t* row, int x0, int x1, double f) { return dsp::InterpolateSample(row, x0, x1, f); }

namespace {

// Rows a task of the texture warp takes at once: rows are independent, and a
// band this high amortises the task's own row buffers.
constexpr int kRowsPerTask = 16;

// The per-row buffers of one task: source positions of a row (row r, -1
// when the position lies outside the texture, column x0 and the fraction f
// of u = x0 + f), the occlusion edges, and the row's coverage where the job
// keeps none.
struct RowBuffers {
  std::vector<uint8_t> edges, scratch, coverage;
  std::vector<int> sourceRow, sourceColumn;
  std::vector<double> fraction;
  explicit RowBuffers(size_t columns)
      : edges(columns), coverage(columns), sourceRow(columns), sourceColumn(columns), fraction(columns) {}
};

// The coverage row of row y: the job's, or the task's own.
uint8_t* coverageOf(const TextureWarpJob& job, int y, RowBuffers& b) {
  return job.coverage ? job.coverage[y] : b.coverage.data();
}

// A masked row: skipped pixels get the neutral colour (unless they keep
// theirs) and count as covered; only the few pixels of the mask are mapped,
// their scattered texture reads requested at once, to arrive during the
// search. False when the mask is empty (the row is done).
bool mapMaskedRow(const TextureWarpJob& job, const dsp::HomographyTable& table, const uint8_t* const* packed, int y,
                  RowBuffers& b) {
  const int width = job.width;
  const uint8_t* depthRow = job.depth[y];
  const uint8_t* maskRow = job.mask[y];
  const dsp::RowScan nextNonZero = dsp::Kernels().scan.nextNonZero;
  if (!job.keepSkipped) std::memset(job.colour[y], kNeutral, 3 * size_t(width));
  std::memset(coverageOf(job, y, b), kCovered, size_t(width));
  if (nextNonZero(maskRow, 0, width) >= width) {
    if (job.holes) std::memset(job.holes[y], 0, size_t(width));
    return false;
  }
  dsp::Kernels().mapping.backwardMasked(table, depthRow, maskRow, width, job.height, y, b.sourceRow.data(),
                                        b.sourceColumn.data(), b.fraction.data(), packed);
  job.search->MarkEdges(depthRow, width, job.searchLeft, b.edges.data(), b.scratch, maskRow);
  return true;
}

// The texture warp of rows [firstRow, endRow).
void warpTextureRows(const TextureWarpJob& job, const dsp::HomographyTable& table, const uint8_t* const* packed,
                     int firstRow, int endRow) {
  const int width = job.width;
  RowBuffers b(size_t(width > 0 ? width : 0));
  const dsp::KernelTable& kernels = dsp::Kernels();
  for (int y = firstRow; y < endRow; ++y) {
    const uint8_t* maskRow = job.mask ? job.mask[y] : nullptr;
    if (maskRow) {
      if (!mapMaskedRow(job, table, packed, y, b)) continue;
    } else {
      // One pass of pure arithmetic keeps the divisions of neighbouring pixels in flight.
      kernels.mapping.backwardRow(table, job.depth[y], width, job.height, y, b.sourceRow.data(), b.sourceColumn.data(),
                                  b.fraction.data());
      job.search->MarkEdges(job.depth[y], width, job.searchLeft, b.edges.data(), b.scratch);
    }
    uint8_t* coverageRow = coverageOf(job, y, b);
    const dsp::FetchRow fetch{job.texture[0],        job.texture[1],   job.texture[2], b.sourceRow.data(),
                              b.sourceColumn.data(), b.fraction.data(), b.edges.data(), width,
                              job.colour[y],         coverageRow,      packed};
    if (maskRow) {
      kernels.fetch.fetchMasked(fetch, maskRow);
    } else {
      kernels.fetch.fetchRow(fetch);
    }
    if (job.holes) {
      uint8_t* holeRow = job.holes[y];
      for (int column = 0; column < width; ++column) holeRow[column] = uint8_t(~coverageRow[column]);
    }
  }
}

}  // namespace

void WarpTexture(const TextureWarpJob& job) {
  const auto table = std::make_unique<dsp::HomographyTable>();
  dsp::FillHomographyTable(job.backward, job.width, job.height, *table);
  // The fetch reads packed rows where it can (one load for the three
  // planes): the caller's, or, for an unmasked warp, packed here.
  PackedTexture ownPacked;
  const uint8_t* const* packed = job.packed;
  if (!packed && !job.mask && ownPacked.Pack(job.texture, job.width, job.height)) packed = ownPacked.Rows();
  // Every pixel reads only its own row of the depth and writes only its own
  // row of the colour and coverage: bands of rows run in parallel.
  tbb::parallel_for(tbb::blocked_range<int>(0, job.height > 0 ? job.height : 0, kRowsPerTask),
                    [&](const tbb::blocked_range<int>& rows) {
                      warpTextureRows(job, *table, packed, rows.begin(), rows.end());
                    });
}

void SmoothSeams(uint8_t* const* colourRows, const uint8_t* const* maskRows, int width, int height) {
  // The mask steps are found by the scan for differing samples.
  const dsp::PairScan next = dsp::Kernels().scan.nextDifference;
  // Down the columns: each row pair uses the rows as already smoothed above it.
  for (int y = 1; y <= height - 3; ++y) {
    const uint8_t* mask0 = maskRows[y];
    const uint8_t* mask1 = maskRows[y + 1];
    const uint8_t* above = colourRows[y - 1];
    uint8_t* row0 = colourRows[y];
    uint8_t* row1 = colourRows[y + 1];
    const uint8_t* below = colourRows[y + 2];
    for (int x = next(mask0, mask1, 0, width); x < width; x = next(mask0, mask1, x + 1, width)) {
      const int i = 3 * x;
      if (std::abs(row0[i] - row1[i]) >= kSeamLumaStep) continue;
      row0[i] = uint8_t((above[i] + 2 * row0[i] + row1[i] + 2) >> 2);
      row1[i] = uint8_t((row0[i] + 2 * row1[i] + below[i] + 2) >> 2);
    }
  }
  // Along the rows, left to right, each step seeing the one before it.
  for (int y = 0; y < height; ++y) {
    const uint8_t* mask = maskRows[y];
    uint8_t* row = colourRows[y];
    const int last = width - 3;  // x runs 1 ... W-3, comparing columns x and x + 1
    if (last < 1) continue;
    for (int x = next(mask + 1, mask + 2, 0, last) + 1; x <= last;
         x = next(mask + 1, mask + 2, x, last) + 1) {
      const int i = 3 * x;
      if (std::abs(row[i] - row[i + 3]) >= kSeamLumaStep) continue;
      row[i] = uint8_t((row[i - 3] + 2 * row[i] + row[i + 3] + 2) >> 2);
      row[i + 3] = uint8_t((row[i] + 2 * row[i + 3] + row[i + 6] + 2) >> 2);
    }
  }
}

void CopyMaskedPixels(uint8_t* const* targetRows, const uint8_t* const* sourceRows, const uint8_t* const* maskRows,
                      int width, int height) {
  const dsp::ScanKernels& scan = dsp::Kernels().scan;
  for (int y = 0; y < height; ++y) {
    const uint8_t* mask = maskRows[y];
    const uint8_t* source = sourceRows[y];
    uint8_t* target = targetRows[y];
    for (int x = scan.nextNonZero(mask, 0, width); x < width;) {
      const int end = scan.nextZero(mask, x, width);
      std::memcpy(target + 3 * x, source + 3 * x, 3 * size_t(end - x));
      x = scan.nextNonZero(mask, end, width);
    }
  }
}

}  // namespace view_synthesis::viewsynth

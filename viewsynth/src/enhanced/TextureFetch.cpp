#include "viewsynth/enhanced/TextureFetch.h"

#include <cmath>
#include <vector>

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include "common/CameraPairWarper.h"
#include "common/dsp/Dsp.h"
#include "viewsynth/enhanced/DepthMeshWarp.h"

namespace view_synthesis::viewsynth::enhanced {

namespace {

constexpr int kWeightOne = 1 << kWeightBits;
constexpr int kRowsPerTask = 16;

// Phases 0 ... kPhases: the last one (a fraction rounded up to a whole
// pixel) gives the next tap alone, as phase 0 of the next column does.
struct CubicTable {
  std::array<std::array<int32_t, 4>, kPhases + 1> weights;
  int16_t lanes[kPhases + 1][4];  // the same weights as the fetch row kernel reads them
  CubicTable() : weights(), lanes() {
    for (int p = 0; p <= kPhases; ++p) {
      const double t = double(p) / kPhases;
      const double t2 = t * t, t3 = t2 * t;
      // Catmull-Rom: the cubic convolution kernel with a = -1/2.
      const double w[4] = {(-t3 + 2 * t2 - t) / 2, (3 * t3 - 5 * t2 + 2) / 2, (-3 * t3 + 4 * t2 + t) / 2,
                           (t3 - t2) / 2};
      std::array<int32_t, 4>& q = weights[size_t(p)];
      for (int k = 0; k < 4; ++k) q[size_t(k)] = int32_t(std::lround(w[k] * kWeightOne));
      q[1] = kWeightOne - q[0] - q[2] - q[3];
      for (int k = 0; k < 4; ++k) lanes[p][k] = int16_t(q[size_t(k)]);
    }
  }
};

const CubicTable& cubicTable() {
  static const CubicTable table;
  return table;
}

// The fetch row of target row y from source row `sourceRow` (its position
// terms not set).
dsp::CubicFetchRow rowOf(const FetchJob& job, const CubicTable& table, int y, int sourceRow) {
  dsp::CubicFetchRow row{};
  row.depth = job.depth[y];
  row.select = job.select ? job.select[y] : nullptr;
  row.weights = table.lanes;
  for (int p = 0; p < 3; ++p) {
    row.source[p] = job.planes[size_t(p)][sourceRow];
    row.out[p] = job.out[size_t(p)][y];
  }
  row.valid = job.valid[y];
  row.width = job.width;
  row.cubic = job.cubic;
  row.chroma = (y & 1) == 0;
  return row;
}

// Pixel by pixel through MapAtDepth: each pixel from the source row its
// position rounds to.
void fetchRowPlain(const FetchJob& job, const CubicTable& table, int y) {
  const uint8_t* select = job.select ? job.select[y] : nullptr;
  const double widthD = job.width;
  dsp::CubicFetchRow row = rowOf(job, table, y, 0);
  bool fetched = false;  // pixel x - 1, from source row lastRow
  int lastRow = -1;
  for (int x = 0; x < job.width; ++x) {
    if (select && !select[x]) {
      fetched = false;
      continue;
    }
    double u = 0.0, v = 0.0;
    MapAtDepth(job.backward, job.depth[y][x], x, y, u, v);
    int sourceRow = -1;
    if (!(u > -1.0 && u < widthD) || !CameraPairWarper::RoundPosition(v, sourceRow) || sourceRow < 0 ||
        sourceRow >= job.height) {
      dsp::FetchOutside(row, x);
      fetched = false;
      continue;
    }
    for (int p = 0; p < 3; ++p) row.source[p] = job.planes[size_t(p)][sourceRow];
    // Chroma is taken from the left neighbour only when it was read from the same source row.
    dsp::FetchSample(row, x, u, fetched && lastRow == sourceRow);
    fetched = true;
    lastRow = sourceRow;
  }
}

}  // namespace

const std::array<int32_t, 4>& CubicWeights(int phase) { return cubicTable().weights[size_t(phase)]; }

void FetchTexturePlain(const FetchJob& job) {
  const CubicTable& table = cubicTable();
  for (int y = 0; y < job.height; ++y) fetchRowPlain(job, table, y);
}

void FetchTexture(const FetchJob& job) {
  const CubicTable& table = cubicTable();
  if (!KeepsRows(job.backward, job.width, job.height)) {
    tbb::parallel_for(tbb::blocked_range<int>(0, job.height, kRowsPerTask), [&](const tbb::blocked_range<int>& rows) {
      for (int y = rows.begin(); y < rows.end(); ++y) fetchRowPlain(job, table, y);
    });
    return;
  }
  // Source row y, u = (h0 x + h1 y) + h2 (the denominator is exactly 1) with
  // h1 y from a table of the row.
  std::array<double, kLevelCount> h0, h1, h2;
  for (int level = 0; level < kLevelCount; ++level) {
    h0[size_t(level)] = job.backward[level][0];
    h1[size_t(level)] = job.backward[level][1];
    h2[size_t(level)] = job.backward[level][2];
  }
  const auto fetchRow = dsp::Kernels().mesh.fetchCubicRow;
  tbb::parallel_for(tbb::blocked_range<int>(0, job.height, kRowsPerTask), [&](const tbb::blocked_range<int>& rows) {
    std::array<double, kLevelCount> h1y;
    for (int y = rows.begin(); y < rows.end(); ++y) {
      const double yd = y;
      for (int level = 0; level < kLevelCount; ++level) h1y[size_t(level)] = h1[size_t(level)] * yd;
      dsp::CubicFetchRow row = rowOf(job, table, y, y);
      row.h0 = h0.data();
      row.h1y = h1y.data();
      row.h2 = h2.data();
      fetchRow(row);
    }
  });
}

}  // namespace view_synthesis::viewsynth::enhanced

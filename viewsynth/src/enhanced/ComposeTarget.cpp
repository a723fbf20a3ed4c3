#include "viewsynth/enhanced/ComposeTarget.h"

#include <cstring>
#include <vector>

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include "common/CIYuv.h"
#include "viewsynth/enhanced/DepthMeshWarp.h"
#include "viewsynth/enhanced/ResidualVisibility.h"

namespace view_synthesis::viewsynth::enhanced {

namespace {

constexpr int kRowsPerTask = 16;
constexpr int kFull = 256;      // residual weight of a pixel the residual supplies alone
constexpr int kMissing = -1;    // neither source supplies the pixel
constexpr uint8_t kNoColour = 128;
// A missing pixel looks this many rows up and down for a supplied pixel of its surface.
constexpr int kFillRows = 4;
constexpr int kFillSameSurface = kDepthOne / 2;
constexpr int kFillWeightOne = 840;  // divisible by every distance 1 ... 8
// Luma difference of view and residual beyond which the view is taken as mixed with the occluding edge.
constexpr int kMixedEdge = 24;
// A neighbour nearer than this (level * 256) occludes a filled hole pixel.
constexpr int kOccludingStep = 8 * kDepthOne;

// The planes composed on row y: chroma on even rows only (the output keeps it at half resolution).
inline int planesOf(int y) { return (y & 1) ? 1 : 3; }

// Distance along the row from each pixel to the nearest hole (state other
// than kCovered), capped at kBlendBand + 1.
void holeDistances(const uint8_t* state, int width, uint8_t* distance) {
  constexpr int kFar = kBlendBand + 1;
  int last = -kFar;
  for (int x = 0; x < width; ++x) {
    if (state[x] != kCovered) last = x;
    const int d = x - last;
    distance[x] = uint8_t(d < kFar ? d : kFar);
  }
  last = width + kFar;
  for (int x = width - 1; x >= 0; --x) {
    if (state[x] != kCovered) last = x;
    const int d = last - x;
    if (d < distance[x]) distance[x] = uint8_t(d);
  }
}

// holeDistances without a carried dependency: the distance is the smallest k
// <= kBlendBand with a hole at x - k or x + k (kBlendBand + 1 without one).
// `holes` is scratch of W + 2 kBlendBand entries.
void holeDistancesWindow(const uint8_t* __restrict state, int width, uint8_t* __restrict holes,
                         uint8_t* __restrict distance) {
  constexpr int kFar = kBlendBand + 1;
  for (int k = 0; k < kBlendBand; ++k) holes[k] = holes[width + kBlendBand + k] = 0;
  uint8_t* h = holes + kBlendBand;
  for (int x = 0; x < width; ++x) h[x] = uint8_t(state[x] != kCovered);
  for (int x = 0; x < width; ++x) {
    int d = kFar;
    for (int k = kBlendBand; k >= 0; --k) d = (h[x - k] | h[x + k]) ? k : d;
    distance[x] = uint8_t(d);
  }
}

// The residual weight of band pixel x of row y (a hole at `distance` along
// the row), `standard` by default. On the hole's own surface (the background
// side of a depth step) the centre view's colour comes from beside the
// occluding edge and may mix it in, the residual's from beside a nearer edge
// (flag kResidualNearEdge). Where the two differ by more than kMixedEdge and
// the residual lies nearer the surface's colour beyond the band (the view
// there) than the centre view does, the residual takes the weight `own`.
inline int bandWeightOf(const ComposeJob& job, int y, int x, int distance, int standard, int own) {
  if (job.residualValid[y][x] != 1) return standard;
  const int view = job.view[0][y][x], residual = job.residual[0][y][x];
  if (view - residual <= kMixedEdge && residual - view <= kMixedEdge) return standard;
  const uint8_t* state = job.state[y];
  const uint16_t* depth = job.depth[y];
  for (int side = -1; side <= 1; side += 2) {
    const int h = x + side * distance;
    if (!(h >= 0 && h < job.width && state[h] != kCovered && int(depth[h]) >= int(depth[x]) - kBandSameSurface))
      continue;
    const int inside = x - side * (kBlendBand + 1 - distance);
    if (inside < 0 || inside >= job.width || state[inside] != kCovered || !job.viewValid[y][inside]) return standard;
    const int reference = job.view[0][y][inside];
    const int viewOff = view - reference, residualOff = residual - reference;
    return residualOff * residualOff < viewOff * viewOff ? own : standard;
  }
  return standard;
}

// The residual weight of pixel x: 0 ... 256, or kMissing.
inline int weightOf(const ComposeJob& job, int y, int x, int distance) {
  const bool residualValid = job.residualValid[y][x] != 0;
  if (job.state[y][x] == kCovered && job.viewValid[y][x]) {
    if (!(distance >= 1 && distance <= kBlendBand && residualValid)) return 0;
    return bandWeightOf(job, y, x, distance, job.blend[size_t(distance - 1)], job.blendBackground[size_t(distance - 1)]);
  }
  return residualValid ? kFull : kMissing;
}

// weightOf for a whole row: `band` holds the residual weight at distances
// 0 ... kBlendBand + 1 (0 outside the band), bandWeightOf adjusts it. Returns
// whether a pixel is missing.
bool weightsOfRow(const ComposeJob& job, int y, const uint8_t* distance, const std::array<int16_t, kBlendBand + 2>& band,
                  int16_t* weight) {
  const int width = job.width;
  const uint8_t* __restrict state = job.state[y];
  const uint8_t* __restrict viewValid = job.viewValid[y];
  const uint8_t* __restrict residualValid = job.residualValid[y];
  const uint8_t* __restrict viewLuma = job.view[0][y];
  const uint8_t* __restrict residualLuma = job.residual[0][y];
  const uint8_t* __restrict dist = distance;
  int16_t* __restrict out = weight;
  int bandWeight[kBlendBand + 1] = {};
  for (int d = 1; d <= kBlendBand; ++d) bandWeight[d] = band[size_t(d)];
  int missing = 0;  // the OR of all weights: negative once one is kMissing
  // The standard weights, branch-free; band pixels that bandWeightOf may change are looked at below.
  for (int x = 0; x < width; ++x) {
    const int d = dist[x];
    int inBand = 0;
    for (int k = 1; k <= kBlendBand; ++k) inBand = d == k ? bandWeight[k] : inBand;
    const int residual = residualValid[x] != 0;
    const int view = (state[x] == kCovered) & (viewValid[x] != 0);
    int w = residual ? kFull : kMissing;
    w = view ? (residual ? inBand : 0) : w;
    out[x] = int16_t(w);
    missing |= w;
  }
  // bandWeightOf keeps the standard weight unless the residual carries flag 1 and differs from the view by more
  // than kMixedEdge: blocks of the row without such a band pixel are skipped whole.
  constexpr int kBlock = 32;
  for (int x0 = 0; x0 < width; x0 += kBlock) {
    const int x1 = x0 + kBlock < width ? x0 + kBlock : width;
    int any = 0;
    for (int x = x0; x < x1; ++x) {
      const int diff = int(viewLuma[x]) - int(residualLuma[x]);
      any |= (state[x] == kCovered) & (viewValid[x] != 0) & (residualValid[x] == 1) & (dist[x] >= 1) &
             (dist[x] <= kBlendBand) & ((diff > kMixedEdge) | (-diff > kMixedEdge));
    }
    if (!any) continue;
    for (int x = x0; x < x1; ++x) {
      const bool view = (state[x] == kCovered) & (viewValid[x] != 0);
      if (view && residualValid[x] != 0 && dist[x] >= 1 && dist[x] <= kBlendBand)
        out[x] = int16_t(bandWeightOf(job, y, x, dist[x], out[x], job.blendBackground[size_t(dist[x] - 1)]));
    }
  }
  return missing < 0;
}

inline uint8_t blendOf(int view, int residual, int weight) {
  return uint8_t((view * (kFull - weight) + residual * weight + kFull / 2) >> 8);
}

// Whether pixel x of row y has a colour of its own (the centre view or the
// residual), and that colour in plane p (without the band's blend).
inline bool suppliedAt(const ComposeJob& job, int p, int y, int x, int& value) {
  if (job.state[y][x] == kCovered && job.viewValid[y][x]) {
    value = job.view[size_t(p)][y][x];
    return true;
  }
  if (job.residualValid[y][x]) {
    value = job.residual[size_t(p)][y][x];
    return true;
  }
  return false;
}

// The colour of missing pixel x of row y in plane p: the row's background
// value `rowValue` (at distance rowDistance along the row) averaged, by
// inverse distance, with the nearest supplied pixel of its column above and
// below on the same surface (depth within kFillSameSurface).
inline uint8_t fillValueOf(const ComposeJob& job, int p, int y, int x, int rowValue, int rowDistance) {
  const int own = job.depth[y][x];
  int weighted = rowValue * (kFillWeightOne / rowDistance), weights = kFillWeightOne / rowDistance;
  for (int dir = -1; dir <= 1; dir += 2) {
    for (int k = 1; k <= kFillRows; ++k) {
      const int row = y + dir * k;
      if (row < 0 || row >= job.height) break;
      int value = 0;
      if (!suppliedAt(job, p, row, x, value)) continue;
      const int d = int(job.depth[row][x]) - own;
      if (d <= kFillSameSurface && d >= -kFillSameSurface) {
        weighted += value * (kFillWeightOne / k);
        weights += kFillWeightOne / k;
      }
      break;
    }
  }
  return uint8_t((2 * weighted + weights) / (2 * weights));
}

// Runs of missing pixels (weight kMissing) take the colour of the farther of
// their two neighbours in the row (by depth; the left one on a tie), blended
// with their column's nearest supplied pixels on the same surface.
template <class Weight>
void fillMissing(const ComposeJob& job, int y, const Weight* weight, const std::array<uint8_t*, 3>& outRows) {
  const int width = job.width;
  const uint16_t* depth = job.depth[y];
  for (int x = 0; x < width;) {
    if (weight[x] != kMissing) {
      ++x;
      continue;
    }
    const int start = x;
    while (x < width && weight[x] == kMissing) ++x;
    int from = -1;
    if (start > 0 && x < width) {
      from = depth[start - 1] <= depth[x] ? start - 1 : x;
    } else if (start > 0) {
      from = start - 1;
    } else if (x < width) {
      from = x;
    }
    for (int p = 0; p < planesOf(y); ++p) {
      uint8_t* out = outRows[size_t(p)];
      const uint8_t value = from >= 0 ? out[from] : kNoColour;
      for (int k = start; k < x; ++k) {
        out[k] = from >= 0 ? fillValueOf(job, p, y, k, value, k > from ? k - from : from - k) : value;
      }
    }
  }
}

// A filled hole pixel (the background a depth step uncovers) that the
// residual supplies alone, next to a nearer pixel the centre view supplies,
// holds the occluding edge's pixel in the picture: a quarter of that
// neighbour's colour is mixed in (the left one first).
template <class Weight>
void mixOccludingEdgesIn(const ComposeJob& job, int y, const Weight* weight, const std::array<uint8_t*, 3>& outRows,
                         int from, int to);

template <class Weight>
void mixOccludingEdges(const ComposeJob& job, int y, const Weight* weight, const std::array<uint8_t*, 3>& outRows) {
  const int width = job.width;
  const uint8_t* state = job.state[y];
  // Blocks of the row without a filled pixel of full residual weight are skipped whole.
  constexpr int kBlock = 32;
  for (int x0 = 0; x0 < width; x0 += kBlock) {
    const int x1 = x0 + kBlock < width ? x0 + kBlock : width;
    int any = 0;
    for (int x = x0; x < x1; ++x) any |= (weight[x] == kFull) & (state[x] == kFilled);
    if (any) mixOccludingEdgesIn(job, y, weight, outRows, x0, x1);
  }
}

template <class Weight>
void mixOccludingEdgesIn(const ComposeJob& job, int y, const Weight* weight, const std::array<uint8_t*, 3>& outRows,
                         int from, int to) {
  const int width = job.width;
  const uint8_t* state = job.state[y];
  const uint16_t* depth = job.depth[y];
  for (int x = from; x < to; ++x) {
    if (weight[x] != kFull || state[x] != kFilled) continue;
    for (int n : {x - 1, x + 1}) {
      if (n < 0 || n >= width || state[n] != kCovered || weight[n] < 0 || weight[n] == kFull) continue;
      if (int(depth[n]) - int(depth[x]) <= kOccludingStep) continue;
      for (int p = 0; p < planesOf(y); ++p) {
        uint8_t* out = outRows[size_t(p)];
        out[x] = uint8_t((out[n] + 3 * out[x] + 2) >> 2);
      }
      break;
    }
  }
}

std::array<uint8_t*, 3> rowsOf(const ComposeJob& job, int y) {
  return {job.out[0][y], job.out[1][y], job.out[2][y]};
}

void composeRowPlain(const ComposeJob& job, int y, std::vector<uint8_t>& distance, std::vector<int>& weight) {
  holeDistances(job.state[y], job.width, distance.data());
  for (int x = 0; x < job.width; ++x) {
    weight[size_t(x)] = weightOf(job, y, x, distance[size_t(x)]);
    for (int p = 0; p < planesOf(y); ++p) {
      uint8_t& out = job.out[size_t(p)][y][x];
      const uint8_t view = job.view[size_t(p)][y][x], residual = job.residual[size_t(p)][y][x];
      if (weight[size_t(x)] == kMissing) continue;
      if (weight[size_t(x)] == 0) {
        out = view;
      } else if (weight[size_t(x)] == kFull) {
        out = residual;
      } else {
        out = blendOf(view, residual, weight[size_t(x)]);
      }
    }
  }
  mixOccludingEdges(job, y, weight.data(), rowsOf(job, y));
  fillMissing(job, y, weight.data(), rowsOf(job, y));
}

// composeRowPlain's colour written from outRows: the weights for the whole row
// first, then one blend per plane.
void composeRow(const ComposeJob& job, int y, const std::array<int16_t, kBlendBand + 2>& band, int16_t* weight,
                const std::array<uint8_t*, 3>& outRows) {
  const int width = job.width;
  const bool anyMissing = weightsOfRow(job, y, job.distance[y], band, weight);
  for (int p = 0; p < planesOf(y); ++p) {
    const uint8_t* view = job.view[size_t(p)][y];
    const uint8_t* residual = job.residual[size_t(p)][y];
    uint8_t* out = outRows[size_t(p)];
    // A weight of 0 gives the view exactly, 256 the residual; a missing pixel is rewritten below.
    for (int x = 0; x < width; ++x) {
      const int w = weight[x] < 0 ? 0 : weight[x];
      out[x] = uint8_t((view[x] * (kFull - w) + residual[x] * w + kFull / 2) >> 8);
    }
  }
  mixOccludingEdges(job, y, weight, outRows);
  if (anyMissing) fillMissing(job, y, weight, outRows);
}

std::array<int16_t, kBlendBand + 2> bandWeights(const ComposeJob& job) {
  std::array<int16_t, kBlendBand + 2> band{};
  for (int d = 1; d <= kBlendBand; ++d) band[size_t(d)] = int16_t(job.blend[size_t(d - 1)]);
  return band;
}

// Chroma of a composed row at half width: the rounded mean of each pair of columns.
void halveRow(const uint8_t* row, int width, uint8_t* out) {
  for (int c = 0; c < width / 2; ++c) out[c] = uint8_t((row[2 * c] + row[2 * c + 1] + 1) >> 1);
}

}  // namespace

void SelectResidualPixels(const ComposeJob& job, uint8_t* const* select, uint8_t* const* residualValid) {
  tbb::parallel_for(tbb::blocked_range<int>(0, job.height, kRowsPerTask), [&](const tbb::blocked_range<int>& rows) {
    std::vector<uint8_t> holes(size_t(job.width + 2 * kBlendBand));
    for (int y = rows.begin(); y < rows.end(); ++y) {
      const uint8_t* __restrict state = job.state[y];
      const uint8_t* __restrict viewValid = job.viewValid[y];
      uint8_t* __restrict d = job.distance[y];
      holeDistancesWindow(state, job.width, holes.data(), d);
      // The row pointer held in a local: a byte store through select[y] would otherwise reload it per pixel.
      uint8_t* __restrict out = select[y];
      const int width = job.width;
      for (int x = 0; x < width; ++x)
        out[x] = uint8_t((state[x] != kCovered) | (viewValid[x] == 0) | (d[x] <= kBlendBand));
      std::memset(residualValid[y], 0, size_t(job.width));
    }
  });
}

void ComposeTargetPlain(const ComposeJob& job) {
  std::vector<uint8_t> distance(size_t(job.width));
  std::vector<int> weight(size_t(job.width));
  for (int y = 0; y < job.height; ++y) composeRowPlain(job, y, distance, weight);
}

void ComposeTarget(const ComposeJob& job) {
  const std::array<int16_t, kBlendBand + 2> band = bandWeights(job);
  tbb::parallel_for(tbb::blocked_range<int>(0, job.height, kRowsPerTask), [&](const tbb::blocked_range<int>& rows) {
    std::vector<int16_t> weight(size_t(job.width));
    for (int y = rows.begin(); y < rows.end(); ++y) composeRow(job, y, band, weight.data(), rowsOf(job, y));
  });
}

void PlanesToPicture(const std::array<const uint8_t* const*, 3>& planes, CIYuv& output) {
  const int width = output.GetWidth(), height = output.GetHeight();
  for (int y = 0; y < height; ++y) std::memcpy(output.Row(0, y), planes[0][y], size_t(width));
  for (int r = 0; r < height / 2; ++r)
    for (int p = 1; p < 3; ++p) halveRow(planes[size_t(p)][2 * r], width, output.Row(p, r));
}

void ComposeTargetInto(const ComposeJob& job, CIYuv& output) {
  const std::array<int16_t, kBlendBand + 2> band = bandWeights(job);
  const int width = job.width;
  tbb::parallel_for(tbb::blocked_range<int>(0, job.height / 2, kRowsPerTask / 2),
                    [&](const tbb::blocked_range<int>& pairs) {
                      std::vector<int16_t> weight(static_cast<size_t>(width));
                      std::vector<uint8_t> chroma(2 * size_t(width));
                      for (int r = pairs.begin(); r < pairs.end(); ++r) {
                        // The even row with its chroma (halved into the output), the odd row's luma alone.
                        composeRow(job, 2 * r, band, weight.data(),
                                   {output.Row(0, 2 * r), chroma.data(), chroma.data() + width});
                        halveRow(chroma.data(), width, output.Row(1, r));
                        halveRow(chroma.data() + width, width, output.Row(2, r));
                        composeRow(job, 2 * r + 1, band, weight.data(), {output.Row(0, 2 * r + 1), nullptr, nullptr});
                      }
                    });
}

}  // namespace view_synthesis::viewsynth::enhanced

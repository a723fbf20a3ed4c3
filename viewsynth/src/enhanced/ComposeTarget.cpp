#include "viewsynth/enhanced/ComposeTarget.h"

#include <cstring>
#include <vector>

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include "viewsynth/enhanced/DepthMeshWarp.h"

namespace view_synthesis::viewsynth::enhanced {

namespace {

constexpr int kRowsPerTask = 16;
constexpr int kFull = 256;      // residual weight of a pixel the residual supplies alone
constexpr int kMissing = -1;    // neither source supplies the pixel
constexpr uint8_t kNoColour = 128;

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

// The residual weight of pixel x: 0 ... 256, or kMissing.
inline int weightOf(const ComposeJob& job, int y, int x, int distance) {
  const bool residualValid = job.residualValid[y][x] != 0;
  if (job.state[y][x] == kCovered && job.viewValid[y][x]) {
    return distance >= 1 && distance <= kBlendBand && residualValid ? job.blend[size_t(distance - 1)] : 0;
  }
  return residualValid ? kFull : kMissing;
}

// weightOf for a whole row without branches: `band` holds the residual
// weight at distances 0 ... kBlendBand + 1 (0 outside the band). Returns
// whether a pixel is missing.
bool weightsOfRow(const ComposeJob& job, int y, const uint8_t* distance, const std::array<int16_t, kBlendBand + 2>& band,
                  int16_t* weight) {
  const uint8_t* state = job.state[y];
  const uint8_t* viewValid = job.viewValid[y];
  const uint8_t* residualValid = job.residualValid[y];
  int missing = 0;
  for (int x = 0; x < job.width; ++x) {
    const bool view = (state[x] == kCovered) & (viewValid[x] != 0);
    const bool residual = residualValid[x] != 0;
    const int w = view ? (residual ? band[distance[x]] : 0) : (residual ? kFull : kMissing);
    weight[x] = int16_t(w);
    missing |= w < 0;
  }
  return missing != 0;
}

inline uint8_t blendOf(int view, int residual, int weight) {
  return uint8_t((view * (kFull - weight) + residual * weight + kFull / 2) >> 8);
}

// Runs of missing pixels (weight kMissing) take the colour of the farther of
// their two neighbours in the row (by depth; the left one on a tie).
template <class Weight>
void fillMissing(const ComposeJob& job, int y, const Weight* weight) {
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
      uint8_t* out = job.out[size_t(p)][y];
      const uint8_t value = from >= 0 ? out[from] : kNoColour;
      for (int k = start; k < x; ++k) out[k] = value;
    }
  }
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
  fillMissing(job, y, weight.data());
}

void composeRow(const ComposeJob& job, int y, const std::array<int16_t, kBlendBand + 2>& band, int16_t* weight) {
  const int width = job.width;
  const bool anyMissing = weightsOfRow(job, y, job.distance[y], band, weight);
  for (int p = 0; p < planesOf(y); ++p) {
    const uint8_t* view = job.view[size_t(p)][y];
    const uint8_t* residual = job.residual[size_t(p)][y];
    uint8_t* out = job.out[size_t(p)][y];
    // A weight of 0 gives the view exactly, 256 the residual; a missing pixel is rewritten below.
    for (int x = 0; x < width; ++x) {
      const int w = weight[x] < 0 ? 0 : weight[x];
      out[x] = uint8_t((view[x] * (kFull - w) + residual[x] * w + kFull / 2) >> 8);
    }
  }
  if (anyMissing) fillMissing(job, y, weight);
}

}  // namespace

void SelectResidualPixels(const ComposeJob& job, uint8_t* const* select, uint8_t* const* residualValid) {
  tbb::parallel_for(tbb::blocked_range<int>(0, job.height, kRowsPerTask), [&](const tbb::blocked_range<int>& rows) {
    std::vector<uint8_t> holes(size_t(job.width + 2 * kBlendBand));
    for (int y = rows.begin(); y < rows.end(); ++y) {
      const uint8_t* state = job.state[y];
      const uint8_t* viewValid = job.viewValid[y];
      uint8_t* d = job.distance[y];
      holeDistancesWindow(state, job.width, holes.data(), d);
      for (int x = 0; x < job.width; ++x)
        select[y][x] = uint8_t((state[x] != kCovered) | (viewValid[x] == 0) | (d[x] <= kBlendBand));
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
  std::array<int16_t, kBlendBand + 2> band{};
  for (int d = 1; d <= kBlendBand; ++d) band[size_t(d)] = int16_t(job.blend[size_t(d - 1)]);
  tbb::parallel_for(tbb::blocked_range<int>(0, job.height, kRowsPerTask), [&](const tbb::blocked_range<int>& rows) {
    std::vector<int16_t> weight(size_t(job.width));
    for (int y = rows.begin(); y < rows.end(); ++y) composeRow(job, y, band, weight.data());
  });
}

}  // namespace view_synthesis::viewsynth::enhanced

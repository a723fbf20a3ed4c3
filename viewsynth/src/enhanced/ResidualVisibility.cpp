#include "viewsynth/enhanced/ResidualVisibility.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include "viewsynth/enhanced/ComposeTarget.h"
#include "viewsynth/enhanced/DepthMeshWarp.h"

namespace view_synthesis::viewsynth::enhanced {

namespace {

constexpr int kRowsPerTask = 16;
constexpr int kFarthest = 0;
constexpr int kNearest = (kLevelCount - 1) * kDepthOne;

// The source column of pixel x of row y, mapped once per row (`known` marks the columns mapped so far).
inline double sourceColumn(const ResidualVisibilityJob& job, int y, int x, double* columns, uint8_t* known) {
  if (!known[x]) {
    double v = 0.0;
    MapAtDepth(job.backward, job.depth[y][x], x, y, columns[x], v);
    known[x] = 1;
  }
  return columns[x];
}

// Whether a pixel of the row within `reach` columns on either side, nearer
// than `own` by more than the margin, maps within `window` of column u.
bool nearerMapsWithin(const ResidualVisibilityJob& job, int y, int x, int own, double u, int reach, double window,
                      double* columns, uint8_t* known) {
  const uint16_t* depth = job.depth[y];
  for (int k = 1; k <= reach; ++k) {
    for (int c : {x - k, x + k}) {
      if (c < 0 || c >= job.width || int(depth[c]) - own <= kResidualOccluderMargin) continue;
      if (std::fabs(sourceColumn(job, y, c, columns, known) - u) <= window) return true;
    }
  }
  return false;
}

// Whether a hole (state other than kCovered) within kBlendBand columns of x
// lies on x's surface (no farther than kBandSameSurface): only there does
// the composition read the flag.
bool besideHoleOnItsSurface(const ResidualVisibilityJob& job, int y, int x) {
  const uint8_t* state = job.state[y];
  const uint16_t* depth = job.depth[y];
  for (int k = 1; k <= kBlendBand; ++k) {
    for (int h : {x - k, x + k}) {
      if (h >= 0 && h < job.width && state[h] != kCovered && int(depth[h]) >= int(depth[x]) - kBandSameSurface)
        return true;
    }
  }
  return false;
}

// The pixels of the row markRow has to look at, branch-free: valid ones that
// something in the row can hide (a nearer pixel beyond the margin), holes or
// covered pixels with a hole within kBlendBand columns (besideHoleOnItsSurface
// needs one). `holes` is scratch of width + 2 kBlendBand entries.
void pixelsToMark(const ResidualVisibilityJob& job, int y, int nearest, uint8_t* __restrict holes,
                  uint8_t* __restrict work) {
  const int width = job.width;
  const uint16_t* __restrict depth = job.depth[y];
  const uint8_t* __restrict state = job.state[y];
  const uint8_t* __restrict valid = job.valid[y];
  for (int k = 0; k < kBlendBand; ++k) holes[k] = holes[width + kBlendBand + k] = 0;
  uint8_t* h = holes + kBlendBand;
  for (int x = 0; x < width; ++x) h[x] = uint8_t(state[x] != kCovered);
  for (int x = 0; x < width; ++x) {
    int nearHole = h[x];
    for (int k = 1; k <= kBlendBand; ++k) nearHole |= h[x - k] | h[x + k];
    work[x] = uint8_t((valid[x] != 0) & (nearest - int(depth[x]) > kResidualOccluderMargin) & nearHole);
  }
}

inline bool zeroEight(const uint8_t* bytes) {
  uint64_t eight = 0;
  std::memcpy(&eight, bytes, sizeof eight);
  return eight == 0;
}

void markRow(const ResidualVisibilityJob& job, int y, int step, double spread, double* columns, uint8_t* known,
             uint8_t* holes, uint8_t* work) {
  const uint16_t* depth = job.depth[y];
  const uint8_t* state = job.state[y];
  uint8_t* valid = job.valid[y];
  int nearest = 0;
  for (int x = 0; x < job.width; ++x) nearest = depth[x] > nearest ? depth[x] : nearest;
  std::memset(known, 0, size_t(job.width));
  pixelsToMark(job, y, nearest, holes, work);
  for (int x = 0; x < job.width; ++x) {
    // Not valid, nothing in the row can hide it, or a covered pixel far from any hole: skipped eight at a time.
    while (x + 8 <= job.width && zeroEight(work + x)) x += 8;
    if (x >= job.width) break;
    if (!work[x]) continue;
    const int own = depth[x];
    // The farthest the row's nearest surface can have moved towards the pixel.
    const int reach = int(spread * double(nearest - own) / kNearest) + 2;
    if (state[x] == kCovered) {
      // A pixel the centre view supplies beside a hole on its surface: is the residual there mixed with a nearer edge?
      // (Its source column is mapped only when the answer can depend on it.)
      if (besideHoleOnItsSurface(job, y, x) &&
          nearerMapsWithin(job, y, x, own, sourceColumn(job, y, x, columns, known), reach, kResidualEdgeWindow,
                           columns, known))
        valid[x] = kResidualNearEdge;
      continue;
    }
    for (int k = 1; k <= reach; ++k) {
      const int c = x + step * k;
      if (c < 0 || c >= job.width) break;
      if (int(depth[c]) - own <= kResidualOccluderMargin) continue;
      const double u = sourceColumn(job, y, x, columns, known);
      if (std::fabs(sourceColumn(job, y, c, columns, known) - u) <= 0.5) {
        valid[x] = 0;
        break;
      }
    }
  }
}

}  // namespace

void MarkResidualOccluded(const ResidualVisibilityJob& job) {
  if (job.width <= 0 || job.height <= 0) return;
  // How far the nearest level moves against the farthest one, and which way.
  double u0 = 0.0, v0 = 0.0, u1 = 0.0, v1 = 0.0;
  MapAtDepth(job.backward, kFarthest, job.width / 2, job.height / 2, u0, v0);
  MapAtDepth(job.backward, kNearest, job.width / 2, job.height / 2, u1, v1);
  const double spread = std::fabs(u1 - u0);
  if (!(spread >= 0.5)) return;  // nothing moves across another (or the mapping is not finite)
  // A nearer surface moving towards +u covers the pixels to its right: it lies at smaller x.
  const int step = u1 > u0 ? -1 : 1;
  tbb::parallel_for(tbb::blocked_range<int>(0, job.height, kRowsPerTask), [&](const tbb::blocked_range<int>& rows) {
    std::vector<double> columns(static_cast<size_t>(job.width));
    std::vector<uint8_t> known(static_cast<size_t>(job.width));
    std::vector<uint8_t> holes(static_cast<size_t>(job.width + 2 * kBlendBand));
    std::vector<uint8_t> work(static_cast<size_t>(job.width));
    for (int y = rows.begin(); y < rows.end(); ++y)
      markRow(job, y, step, spread, columns.data(), known.data(), holes.data(), work.data());
  });
}

}  // namespace view_synthesis::viewsynth::enhanced

#include "viewsynth/enhanced/ResidualVisibility.h"

#include <cmath>

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include "viewsynth/enhanced/DepthMeshWarp.h"

namespace view_synthesis::viewsynth::enhanced {

namespace {

constexpr int kRowsPerTask = 16;
constexpr int kFarthest = 0;
constexpr int kNearest = (kLevelCount - 1) * kDepthOne;

void markRow(const ResidualVisibilityJob& job, int y, int step, double spread) {
  const uint16_t* depth = job.depth[y];
  const uint8_t* state = job.state[y];
  uint8_t* valid = job.valid[y];
  for (int x = 0; x < job.width; ++x) {
    if (!valid[x] || state[x] == kCovered) continue;
    const int own = depth[x];
    double u = 0.0, v = 0.0;
    MapAtDepth(job.backward, own, x, y, u, v);
    // The farthest a nearer surface can have moved towards the pixel.
    const int reach = int(spread * double(kNearest - own) / kNearest) + 2;
    for (int k = 1; k <= reach; ++k) {
      const int c = x + step * k;
      if (c < 0 || c >= job.width) break;
      if (int(depth[c]) - own <= kResidualOccluderMargin) continue;
      double uc = 0.0, vc = 0.0;
      MapAtDepth(job.backward, depth[c], c, y, uc, vc);
      if (std::fabs(uc - u) <= 0.5) {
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
    for (int y = rows.begin(); y < rows.end(); ++y) markRow(job, y, step, spread);
  });
}

}  // namespace view_synthesis::viewsynth::enhanced

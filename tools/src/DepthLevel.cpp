/*
 * Converts between 8-bit depth levels and distances, linear in 1/z, with level 255 at nearDepth.
 */
#include "tools/DepthLevel.h"

#include <cmath>

namespace view_synthesis::tools {

double DistanceOfLevel(int level, double nearDepth, double farDepth) {
  return 1.0 / (level * (1.0 / nearDepth - 1.0 / farDepth) / 255.0 + 1.0 / farDepth);
}

int LevelOfDistance(double z, double nearDepth, double farDepth) {
  // Near 1, far 2, z 1.6: 255 * 0.125 / 0.5 + 0.5 = 64.25, level 64.
  const double level =
      std::floor(255.0 * (1.0 / z - 1.0 / farDepth) / (1.0 / nearDepth - 1.0 / farDepth) + 0.5);
  if (!(level > 0.0)) return 0;  // also NaN
  if (level > 255.0) return 255;
  return int(level);
}

}  // namespace view_synthesis::tools

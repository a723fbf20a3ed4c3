#pragma once

namespace view_synthesis::tools {

// 8-bit depth levels: 255 stands for Z near, 0 for Z far, and level i for
// Z(i) = 1 / (i * (1/near - 1/far) / 255 + 1/far), evaluated in that order.
double DistanceOfLevel(int level, double nearDepth, double farDepth);

// The level whose table distance is nearest to z in 1/Z: the table inverted
// and rounded to the nearest integer, clamped to 0 ... 255 (nearer than near
// gives 255, farther than far gives 0).
int LevelOfDistance(double z, double nearDepth, double farDepth);

}  // namespace view_synthesis::tools

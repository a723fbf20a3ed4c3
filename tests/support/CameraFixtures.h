#pragma once

#include "common/CameraRecord.h"

// Camera records for tests and benchmarks.
namespace testsupport {

// A pinhole camera looking along +z with identity rotation: focal length
// `focal` on both axes, principal point (cx, cy), centre at (x, 0, 0).
inline view_synthesis::CameraRecord PinholeCamera(double focal, double cx, double cy, double x) {
  view_synthesis::CameraRecord c;
  c.K[0][0] = c.K[1][1] = focal;
  c.K[0][2] = cx;
  c.K[1][2] = cy;
  c.K[2][2] = 1.0;
  c.R[0][0] = c.R[1][1] = c.R[2][2] = 1.0;
  c.t[0] = x;
  return c;
}

}  // namespace testsupport

#pragma once

namespace view_synthesis {

// One camera of the camera parameter file: K intrinsic (3x3, row-major),
// R turning camera into world coordinates (3x3, row-major), t the camera
// centre in world coordinates. All zero until filled by a lookup.
struct CameraRecord {
  double K[3][3] = {};
  double R[3][3] = {};
  double t[3] = {};
};

}  // namespace view_synthesis

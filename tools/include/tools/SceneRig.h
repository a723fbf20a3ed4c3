#pragma once

#include <string>
#include <vector>

#include "tools/SceneRenderer.h"

namespace view_synthesis::tools {

// The eleven cameras of a generated scene, on the world x axis at
// x = baseline * (p - 5) / 5 for positions p = 0 ... 10:
//   p 0 "cam1" (left), p 5 "cam2" (centre), p 10 "cam3" (right);
//   p 1 ... 4 "target1" ... "target4" (1/5 ... 4/5 of the way from cam1 to cam2);
//   p 6 ... 9 "target6" ... "target9" (1/5 ... 4/5 of the way from cam2 to cam3).
struct RigCamera {
  std::string name;      // camera name in the camera parameter file
  int position = 0;      // p
  double centreX = 0.0;  // x of the camera centre
  std::string texture;   // texture sequence: view1-3.yuv, truth1-4.yuv, truth6-9.yuv
  std::string depth;     // depth sequence: depth1-3.yuv, truthdepth1-4.yuv, truthdepth6-9.yuv
};

// The cameras in position order.
std::vector<RigCamera> MakeRig(double baseline);

// Writes the camera parameter file: per camera its name, K by rows, "0.0 0.0",
// then the rows of [R | t] with R = identity and t = (centreX, 0, 0). Numbers
// are written so that they read back exactly. False with a reason in error.
bool WriteCameraParameterFile(const std::string& path, const std::vector<RigCamera>& rig,
                              const PinholeIntrinsics& intrinsics, std::string& error);

}  // namespace view_synthesis::tools

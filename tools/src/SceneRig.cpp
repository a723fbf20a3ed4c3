/*
 * Lays out a row of cameras along the x axis and writes their parameters as text, one block per
 * camera. MakeRig alone decides order, positions and file names; WriteCameraParameterFile prints
 * whatever rig it is given and uses one set of intrinsics for the whole rig.
 */
#include "tools/SceneRig.h"

#include <fstream>

#include "tools/ArgParse.h"

namespace view_synthesis::tools {

std::vector<RigCamera> MakeRig(double baseline) {
  std::vector<RigCamera> rig;
  for (int p = 0; p <= 10; ++p) {
    RigCamera c;
    c.position = p;
    // Position 5 sits at x = 0 and the ends at -baseline and +baseline. With a baseline of 10,
    // position 3 gives 10 * -2 / 5 = -4.
    c.centreX = baseline * double(p - 5) / 5.0;
    // Positions 0, 5 and 10 become cam1, cam2 and cam3. The others keep their position as number,
    // so there is no target5.
    if (p % 5 == 0) {
      const std::string n = std::to_string(p / 5 + 1);
      c.name = "cam" + n;
      c.texture = "view" + n + ".yuv";
      c.depth = "depth" + n + ".yuv";
    } else {
      const std::string n = std::to_string(p);
      c.name = "target" + n;
      c.texture = "truth" + n + ".yuv";
      c.depth = "truthdepth" + n + ".yuv";
    }
    rig.push_back(c);
  }
  return rig;
}

bool WriteCameraParameterFile(const std::string& path, const std::vector<RigCamera>& rig,
                              const PinholeIntrinsics& intrinsics, std::string& error) {
  std::ofstream out(path, std::ios::binary);
  if (!out) {
    error = "cannot create " + path;
    return false;
  }
  const std::string f = ExactDecimal(intrinsics.focal);
  const std::string cx = ExactDecimal(intrinsics.cx), cy = ExactDecimal(intrinsics.cy);
  for (const RigCamera& c : rig) {
    out << c.name << "\n"
        << f << " 0 " << cx << "\n"
        << "0 " << f << " " << cy << "\n"
        << "0 0 1\n"
        << "0.0 0.0\n"
        << "1 0 0 " << ExactDecimal(c.centreX) << "\n"
        << "0 1 0 0\n"
        << "0 0 1 0\n\n";
  }
  // Closing flushes the buffer, so a failed write may show only in the test after it.
  out.close();
  if (!out) {
    error = "cannot write " + path;
    return false;
  }
  return true;
}

}  // namespace view_synthesis::tools

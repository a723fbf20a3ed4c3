#pragma once

#include <string>

#include "tools/SceneRenderer.h"

namespace view_synthesis::tools {

// Seconds spent, for the report of a run.
struct SceneTiming {
  double renderSeconds = 0.0;  // ray casting of all cameras and frames
  int pictures = 0;            // camera frames rendered
};

// Writes a whole scene into folder (created when missing): cameras.txt, the
// texture and depth sequence of each of the eleven cameras (SceneRig.h) and
// the configuration files of the three programs in every mode
// (SceneConfigs.h). threads > 1 renders cameras in parallel; the bytes do not
// depend on it. False with a reason in error.
bool WriteScene(const SceneSettings& settings, const std::string& folder, int threads, SceneTiming& timing,
                std::string& error);

}  // namespace view_synthesis::tools

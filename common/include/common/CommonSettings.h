#pragma once

#include <cstdint>
#include <string>

namespace view_synthesis {

// The settings every program shares: the first keys of each configuration
// file and what the run driver checks before any file is opened.
struct CommonSettings {
  std::string Mode;
  uint32_t SourceWidth = 0;
  uint32_t SourceHeight = 0;
  uint32_t StartFrame = 0;
  uint32_t TotalNumberOfFrames = 0;
  double NearestDepthValue1 = 0, FarthestDepthValue1 = 0;
  double NearestDepthValue2 = 0, FarthestDepthValue2 = 0;
  double NearestDepthValue3 = 0, FarthestDepthValue3 = 0;
  // Threads of the run: 0 = every core, 1 = one frame at a time on one thread.
  // Outputs do not depend on it.
  int32_t NumberOfThreads = 0;

  // Depth range of camera 1, 2 or 3.
  double NearestDepthValue(int camera) const {
    return camera == 1 ? NearestDepthValue1 : camera == 2 ? NearestDepthValue2 : NearestDepthValue3;
  }
  double FarthestDepthValue(int camera) const {
    return camera == 1 ? FarthestDepthValue1 : camera == 2 ? FarthestDepthValue2 : FarthestDepthValue3;
  }
};

}  // namespace view_synthesis

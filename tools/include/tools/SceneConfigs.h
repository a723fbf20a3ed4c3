#pragma once

#include <string>
#include <vector>

namespace view_synthesis::tools {

// What the configuration files of the three programs refer to. All cameras
// share one depth range. Every name must be one word (no blanks).
struct ConfigInputs {
  int width = 0;
  int height = 0;
  int frames = 0;
  double nearDepth = 0.0;
  double farDepth = 0.0;
  std::string cameraFile;
  std::string cameraNames[3];  // cameras 1 (left), 2 (centre), 3 (right)
  std::string targetNames[8];  // targets 1, 2, 3, 4, 6, 7, 8, 9
  std::string views[3];        // texture sequences of cameras 1, 2, 3
  std::string depths[3];       // depth sequences of cameras 1, 2, 3
};

// Camera roles taken from the targets: the left merge and virtual camera is
// target 3, the right one target 7 (in the odd modes depthpack merges at
// camera 2); residualpack's additional cameras 1, 2, 3, 4 are targets 1, 4,
// 6, 9 (left: between camera 1 and the virtual camera, and between the virtual
// camera and camera 2; right mirrored).

struct DepthPackModeRow {
  const char* name;
  bool threeView;
  int mergeCameras;    // 1 or 2 merged maps
  bool mergeAtCentre;  // odd modes: the merged map is camera 2's
};
struct ReaderModeRow {
  const char* name;           // residualpack and viewsynth mode
  const char* depthPackMode;  // the depthpack mode whose DepthBind it reads
  bool threeView;
};
const std::vector<DepthPackModeRow>& DepthPackModes();
const std::vector<ReaderModeRow>& ReaderModes();

// File names, relative to the folder the programs run in.
std::string ConfigFileName(const std::string& program, const std::string& mode);  // "<program>_<MODE>.cfg"
std::string DepthBindFileName(const std::string& depthPackMode);                  // "depthbind_<MODE>.yuv"
std::string ResidualsBindFileName(const std::string& readerMode);                 // "residuals_<MODE>.yuv"
std::string SynthFileName(const std::string& readerMode, int target);             // "synth_<MODE>_<k>.yuv"

// Writes depthpack_<MODE>.cfg for its five modes and residualpack_<MODE>.cfg
// and viewsynth_<MODE>.cfg for their seven into folder, chained by the file
// names above. False with a reason in error (unwritable file, a name that is
// empty or holds a blank or starts with '#').
bool WriteProgramConfigs(const std::string& folder, const ConfigInputs& inputs, std::string& error);

}  // namespace view_synthesis::tools

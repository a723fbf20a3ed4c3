#pragma once

#include <string>
#include <vector>

namespace view_synthesis::tools {

// What the configuration files of the three programs refer to. All cameras
// share one depth range. Every name and path must be one word: no blank and
// no '#' (a configuration file ends a value at a blank and starts a comment at
// '#').
struct ConfigInputs {
  int width = 0;
  int height = 0;
  int frames = 0;
  double nearDepth = 0.0;
  double farDepth = 0.0;
  std::string cameraFile;
  std::string cameraNames[3];  // cameras 1 (left), 2 (centre), 3 (right)
  std::string targetNames[8];  // the eight target positions, left to right: 1-4 between
                               // cameras 1 and 2, 6-9 between cameras 2 and 3
  std::string views[3];        // texture sequences of cameras 1, 2, 3
  std::string depths[3];       // depth sequences of cameras 1, 2, 3
};

// Where one group of modes puts its camera roles, as target positions 1-4, 6-9
// (ConfigInputs::targetNames), 0 for none. This table is the one place of the
// generated scene's layout: mkscene's configuration files and its --help follow
// it, and the demo reads the roles from those files.
struct ModeLayout {
  const char* group;   // "two" (QUARTER, QUARTER_L), "odd" (the ODD modes), "stack"
  int targets[8];      // viewsynth's TargetCameraName1-4, 6-9 (two-view: 1-4 only)
  int merge[2];        // depthpack's VertualCameraName1, 2; 0 in the odd modes (camera 2)
  int virtualCams[2];  // residualpack's VertualCameraName1, 2
  int addCams[4];      // residualpack's AddCameraName1-4
};
const std::vector<ModeLayout>& ModeLayouts();
// The roles of every group as text, a few lines per group, for mkscene's --help.
std::string LayoutText();

// The modes of the programs as mkscene needs them, taken from the common mode
// table (common/PackedModes.h), in its order.
struct DepthPackModeRow {
  const char* name;
  const char* group;  // its ModeLayout
  bool threeView;
  int mergeCameras;    // 1 or 2 merged maps
  bool mergeAtCentre;  // odd modes: the merged map is camera 2's
};
struct ReaderModeRow {
  const char* name;           // residualpack and viewsynth mode
  const char* depthPackMode;  // the depthpack mode whose DepthBind it reads
  const char* group;          // its ModeLayout
  bool threeView;
};
const std::vector<DepthPackModeRow>& DepthPackModes();
const std::vector<ReaderModeRow>& ReaderModes();

// File names, relative to the folder the programs run in.
std::string ConfigFileName(const std::string& program, const std::string& mode);  // "<program>_<MODE>.cfg"
std::string DepthBindFileName(const std::string& depthPackMode);                  // "depthbind_<MODE>.yuv"
std::string ResidualsBindFileName(const std::string& readerMode);                 // "residuals_<MODE>.yuv"
std::string SynthFileName(const std::string& readerMode, int target);             // "synth_<MODE>_<k>.yuv"

// Rewrites the camera file, view and depth paths of inputs so that they
// resolve from folder, where the programs run: an absolute path stays as
// given, a relative one (relative to the current directory) becomes relative
// to folder. Then checks every name and path for a configuration file. False
// with a reason in error, naming the option, when one is empty or holds a
// blank, a control character or '#'; inputs are then unchanged.
bool ResolveConfigInputs(const std::string& folder, ConfigInputs& inputs, std::string& error);

// Writes depthpack_<MODE>.cfg for its five modes and residualpack_<MODE>.cfg
// and viewsynth_<MODE>.cfg for their seven into folder, chained by the file
// names above. False with a reason in error (unwritable file, a name that is
// empty or holds a blank or '#').
bool WriteProgramConfigs(const std::string& folder, const ConfigInputs& inputs, std::string& error);

}  // namespace view_synthesis::tools

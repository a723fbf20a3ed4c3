#include "common/PackedModes.h"
#include "common/RunDriver.h"
#include "depthpack/CParameterEncDepth.h"
#include "depthpack/DepthPackPipeline.h"

int main(int argc, char** argv) {
  // "--list-modes": the mode table of the three programs, tab-separated.
  if (view_synthesis::IsModeListRequest(argc, argv)) return view_synthesis::ListModes();
  view_synthesis::depthpack::CParameterEncDepth settings;
  // "--help" and any other first argument starting with "--": the help, exit 0.
  if (settings.PrintUsageOnRequest(argc, argv)) return 0;
  return view_synthesis::RunDriver(view_synthesis::depthpack::MakeDepthPackPlugin(settings), argc, argv);
}

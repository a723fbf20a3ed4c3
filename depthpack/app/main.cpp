#include "common/RunDriver.h"
#include "depthpack/CParameterEncDepth.h"
#include "depthpack/DepthPackPipeline.h"

int main(int argc, char** argv) {
  view_synthesis::depthpack::CParameterEncDepth settings;
  // "--help" and any other first argument starting with "--": the help, exit 0.
  if (settings.PrintUsageOnRequest(argc, argv)) return 0;
  return view_synthesis::RunDriver(view_synthesis::depthpack::MakeDepthPackPlugin(settings), argc, argv);
}

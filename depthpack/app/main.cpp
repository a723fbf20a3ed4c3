#include "common/RunDriver.h"
#include "depthpack/CParameterEncDepth.h"
#include "depthpack/DepthPackPipeline.h"

int main(int argc, char** argv) {
  view_synthesis::depthpack::CParameterEncDepth settings;
  // "--help" and any other first argument starting with "--": the help, exit 0.
  if (settings.PrintUsageOnRequest(argc, argv)) return 0;
  view_synthesis::depthpack::DepthPackPipeline pipeline(settings);
  return view_synthesis::RunDriver(
      view_synthesis::MakeRunPlugin(view_synthesis::depthpack::DepthPackProgram(), settings, pipeline), argc, argv);
}

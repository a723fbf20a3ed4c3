#include "common/RunDriver.h"
#include "depthpack/CParameterEncDepth.h"
#include "depthpack/DepthPackPipeline.h"

int main(int argc, char** argv) {
  view_synthesis::depthpack::CParameterEncDepth settings;
  view_synthesis::depthpack::DepthPackPipeline pipeline(settings);
  return view_synthesis::RunDriver(view_synthesis::depthpack::MakeDepthPackPlugin(settings, pipeline), argc, argv);
}

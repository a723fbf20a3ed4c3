#include "common/RunDriver.h"
#include "viewsynth/CParameterEncResiduals.h"
#include "viewsynth/ViewSynthPipeline.h"

int main(int argc, char** argv) {
  using namespace view_synthesis;
  viewsynth::CParameterEncResiduals settings;
  // "--help" and any other first argument starting with "--": the help, exit 0.
  if (settings.PrintUsageOnRequest(argc, argv)) return 0;
  return RunDriver(viewsynth::MakeViewSynthPlugin(settings), argc, argv);
}

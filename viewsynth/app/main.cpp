#include "common/PackedModes.h"
#include "common/RunDriver.h"
#include "viewsynth/CParameterEncResiduals.h"
#include "viewsynth/ViewSynthPipeline.h"

int main(int argc, char** argv) {
  // "--list-modes": the mode table of the three programs, tab-separated.
  if (view_synthesis::IsModeListRequest(argc, argv)) return view_synthesis::ListModes();
  using namespace view_synthesis;
  viewsynth::CParameterEncResiduals settings;
  // "--help" and any other first argument starting with "--": the help, exit 0.
  if (settings.PrintUsageOnRequest(argc, argv)) return 0;
  return RunDriver(viewsynth::MakeViewSynthPlugin(settings), argc, argv);
}

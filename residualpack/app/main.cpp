#include "common/PackedModes.h"
#include "common/RunDriver.h"
#include "residualpack/CParameterEncResiduals.h"
#include "residualpack/ResidualPackPipeline.h"

int main(int argc, char** argv) {
  // "--list-modes": the mode table of the three programs, tab-separated.
  if (view_synthesis::IsModeListRequest(argc, argv)) return view_synthesis::ListModes();
  using namespace view_synthesis::residualpack;
  CParameterEncResiduals settings;
  // "--help" and any other first argument starting with "--": the help, exit 0.
  if (settings.PrintUsageOnRequest(argc, argv)) return 0;
  return view_synthesis::RunDriver(MakeResidualPackPlugin(settings), argc, argv);
}

#include "common/RunDriver.h"
#include "residualpack/CParameterEncResiduals.h"
#include "residualpack/ResidualPackPipeline.h"

int main(int argc, char** argv) {
  using namespace view_synthesis::residualpack;
  CParameterEncResiduals settings;
  // "--help" and any other first argument starting with "--": the help, exit 0.
  if (settings.PrintUsageOnRequest(argc, argv)) return 0;
  return view_synthesis::RunDriver(MakeResidualPackPlugin(settings), argc, argv);
}

#include "common/RunDriver.h"
#include "residualpack/CParameterEncResiduals.h"
#include "residualpack/ResidualPackPipeline.h"

int main(int argc, char** argv) {
  using namespace view_synthesis::residualpack;
  CParameterEncResiduals settings;
  ResidualPackPipeline pipeline(settings);
  return view_synthesis::RunDriver(MakeResidualPackPlugin(settings, pipeline), argc, argv);
}

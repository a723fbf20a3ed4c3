#include "common/RunDriver.h"
#include "viewsynth/CParameterEncResiduals.h"
#include "viewsynth/ViewSynthPipeline.h"

int main(int argc, char** argv) {
  using namespace view_synthesis;
  viewsynth::CParameterEncResiduals settings;
  viewsynth::ViewSynthPipeline pipeline(settings);
  return RunDriver(viewsynth::MakeViewSynthPlugin(settings, pipeline), argc, argv);
}

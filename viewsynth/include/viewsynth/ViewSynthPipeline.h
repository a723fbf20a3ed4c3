#pragma once

#include "common/RunDriver.h"
#include "viewsynth/CParameterEncResiduals.h"

namespace view_synthesis::viewsynth {

// viewsynth for the run driver, over its settings (which must outlive the
// run): banner, prefix, mode table, error classes, memory, frames in flight,
// its default configuration file, and its pipeline: View2, DepthBind,
// ResidualsBind, the NFT file and the targets of the mode, and one CSubSep
// per frame in flight. Read: the inputs and the NFT record; process: the
// targets synthesized (their marks into console); write: the targets.
RunPlugin MakeViewSynthPlugin(CParameterEncResiduals& settings);

}  // namespace view_synthesis::viewsynth

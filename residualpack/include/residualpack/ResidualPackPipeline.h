#pragma once

#include "common/RunDriver.h"
#include "residualpack/CParameterEncResiduals.h"

namespace view_synthesis::residualpack {

// residualpack for the run driver, over its settings (which must outlive the
// run): banner, prefix, mode table, error classes, memory, frames in flight,
// and its pipeline: the Offset check, the views, DepthBind, the per-frame
// value files and ResidualsBind, and one processing object per frame in
// flight (each holding its frame's fill colour, which passes to the next
// frame until it is due anew). For view frame `frame` the DepthBind frame is
// `frame`, or the run index with Offset YES. Read: the frames, the per-frame
// values and the fill colour; process: the residuals, packed; write:
// ResidualsBind.
RunPlugin MakeResidualPackPlugin(CParameterEncResiduals& settings);

}  // namespace view_synthesis::residualpack

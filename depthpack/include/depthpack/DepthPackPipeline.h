#pragma once

#include <string>

#include "common/RunDriver.h"
#include "depthpack/CParameterEncDepth.h"

namespace view_synthesis::depthpack {

// "Dummy" in front of the file-name part of the DepthBind path
// ("out/pack.yuv" -> "out/Dummypack.yuv", "pack.yuv" -> "Dummypack.yuv").
std::string DummyFileNameFor(const std::string& depthBind);

// depthpack for the run driver, over its settings (which must outlive the
// run): banner, prefix, mode table, error classes, memory, frames in flight,
// and its pipeline: the depth inputs and per-frame value files, DepthBind and its dummy file, and
// one packing object per frame in flight. Read: the depth frames and the
// per-frame values; process: merge and pack; write: DepthBind and the dummy
// frame.
RunPlugin MakeDepthPackPlugin(CParameterEncDepth& settings);

}  // namespace view_synthesis::depthpack

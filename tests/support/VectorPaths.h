#pragma once

#include <gtest/gtest.h>

#include "common/Simd.h"

namespace testsupport {

// Runs body once on each vector path this CPU has (SSE2 always, AVX2 where
// present), with that path forced and named in the failure trace; the
// automatic choice is back afterwards, also when body fails.
template <class Body>
void ForEachVectorPath(Body body) {
  using view_synthesis::simd::VectorSet;
  struct Restore {
    ~Restore() { view_synthesis::simd::ForcedVectorSet() = VectorSet::kAuto; }
  } restore;
  for (const VectorSet path : {VectorSet::kSse2, VectorSet::kAvx2}) {
    if (path == VectorSet::kAvx2 && !view_synthesis::simd::CpuHasAvx2()) continue;
    SCOPED_TRACE(path == VectorSet::kAvx2 ? "AVX2" : "SSE2");
    view_synthesis::simd::ForcedVectorSet() = path;
    body();
  }
}

}  // namespace testsupport

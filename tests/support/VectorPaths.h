#pragma once

#include <gtest/gtest.h>

#include "VectorSets.h"

namespace testsupport {

// Runs body once on each vector path this CPU has (SSE2 always, AVX2 where
// present), with that path forced and named in the failure trace; the
// automatic choice is back afterwards, also when body fails.
template <class Body>
void ForEachVectorPath(Body body) {
  for (const view_synthesis::simd::VectorSet path : VectorSetsOfThisCpu()) {
    SCOPED_TRACE(NameOf(path));
    const ForcedVectorSet forced(path);
    body();
  }
}

}  // namespace testsupport

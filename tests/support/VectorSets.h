#pragma once

#include <vector>

#include "common/Simd.h"

// Running a vector kernel's test or benchmark on each vector set.
namespace testsupport {

// SSE2, and AVX2 where the CPU has it.
inline std::vector<view_synthesis::simd::VectorSet> VectorSetsOfThisCpu() {
  std::vector<view_synthesis::simd::VectorSet> sets{view_synthesis::simd::VectorSet::kSse2};
  if (view_synthesis::simd::CpuHasAvx2()) sets.push_back(view_synthesis::simd::VectorSet::kAvx2);
  return sets;
}

inline const char* NameOf(view_synthesis::simd::VectorSet set) {
  using view_synthesis::simd::VectorSet;
  return set == VectorSet::kAvx2 ? "AVX2" : set == VectorSet::kSse2 ? "SSE2" : "auto";
}

// Forces one vector set while it lives; kAuto again afterwards.
class ForcedVectorSet {
 public:
  explicit ForcedVectorSet(view_synthesis::simd::VectorSet set) { view_synthesis::simd::ForcedVectorSet() = set; }
  ~ForcedVectorSet() { view_synthesis::simd::ForcedVectorSet() = view_synthesis::simd::VectorSet::kAuto; }
  ForcedVectorSet(const ForcedVectorSet&) = delete;
  ForcedVectorSet& operator=(const ForcedVectorSet&) = delete;
};

}  // namespace testsupport

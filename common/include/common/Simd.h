#pragma once

// The one SIMD policy of the tree. Vector kernels use SSE2 intrinsics from
// this header: SSE2 is the baseline of every x86-64 target, so they need no
// switch and no host-specific instructions. Wider kernels only as below; no
// compiler vector extensions, no scalar #else branches that no build compiles. Each vector
// kernel computes with the same IEEE operations in the same order as a plain
// scalar reference, and a test compares the two on seeded random input
// (odd widths, block tails included).
#if !defined(__SSE2__)
#error "The vector kernels need SSE2, the baseline of x86-64."
#endif
#include <emmintrin.h>

#include <atomic>

// Wider kernels (AVX2, four doubles per vector) exist only beside an SSE2
// kernel that gives the same bytes: they are compiled with
// __attribute__((target("avx2"))) (never fma, so every multiplication and
// addition stays separately rounded) and chosen at run time through UseAvx2().
namespace view_synthesis::simd {

enum class VectorSet { kAuto, kSse2, kAvx2 };

inline bool CpuHasAvx2() {
  static const bool has = __builtin_cpu_supports("avx2");
  return has;
}

// Tests set kSse2 or kAvx2 to run one path; kAuto (the default) takes the
// widest one the CPU has. kAvx2 on a CPU without AVX2 still runs SSE2.
inline std::atomic<VectorSet>& ForcedVectorSet() {
  static std::atomic<VectorSet> forced{VectorSet::kAuto};
  return forced;
}

inline bool UseAvx2() { return ForcedVectorSet().load(std::memory_order_relaxed) != VectorSet::kSse2 && CpuHasAvx2(); }

}  // namespace view_synthesis::simd

#pragma once

// The one SIMD policy of the tree. Vector kernels use SSE2 intrinsics from
// this header: SSE2 is the baseline of every x86-64 target, so they need no
// switch and no host-specific instructions. Nothing wider, no compiler vector
// extensions, no scalar #else branches that no build compiles. Each vector
// kernel computes with the same IEEE operations in the same order as a plain
// scalar reference, and a test compares the two on seeded random input
// (odd widths, block tails included).
#if !defined(__SSE2__)
#error "The vector kernels need SSE2, the baseline of x86-64."
#endif
#include <emmintrin.h>

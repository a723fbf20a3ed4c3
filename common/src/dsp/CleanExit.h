#pragma once

// Table entries of the wide sets that return with the upper halves of the
// vector registers cleared. Their callers are baseline code, whose SSE
// instructions run slowly after wide ones left those halves in use; the
// compiler clears them on a wide function's own return, but not where its
// last call (a tail call into a narrower kernel of the same region) returns
// for it. Include only inside a target region (after Vectors.h).
#include <type_traits>

namespace view_synthesis::dsp {
namespace {

template <auto kKernel>
struct CleanExit;

template <class R, class... A, R (*kKernel)(A...)>
struct CleanExit<kKernel> {
  static R run(A... args) {
    if constexpr (std::is_void_v<R>) {
      kKernel(args...);
      _mm256_zeroupper();
    } else {
      const R result = kKernel(args...);
      _mm256_zeroupper();
      return result;
    }
  }
};

}  // namespace
}  // namespace view_synthesis::dsp

// The entry for a kernel: &CleanExit<&kernel>::run.
#define QRJ_DSP_CLEAN(kernel) (&::view_synthesis::dsp::CleanExit<&kernel>::run)

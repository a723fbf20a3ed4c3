#pragma once

// Code between QRJ_DSP_AVX2_BEGIN and QRJ_DSP_AVX2_END is compiled for AVX2
// (never FMA: every product and sum stays separately rounded). Headers are
// included before the region, so that nothing outside it is built for AVX2;
// the kernels inside have internal linkage (anonymous namespaces), so no
// AVX2 copy of a function can stand in for the baseline one at link time.
//
// QRJ_DSP_AVX512_BEGIN and QRJ_DSP_AVX512_END do the same for the AVX-512
// set of x86-64-v4 (foundation, byte and word, doubleword and quadword, and
// vector lengths 128 and 256), under the same rules.
#if defined(__clang__)
#define QRJ_DSP_AVX2_BEGIN _Pragma("clang attribute push(__attribute__((target(\"avx2\"))), apply_to = function)")
#define QRJ_DSP_AVX2_END _Pragma("clang attribute pop")
#define QRJ_DSP_AVX512_BEGIN \
  _Pragma("clang attribute push(__attribute__((target(\"avx2,avx512f,avx512bw,avx512dq,avx512vl\"))), apply_to = function)")
#define QRJ_DSP_AVX512_END _Pragma("clang attribute pop")
#elif defined(__GNUC__)
#define QRJ_DSP_AVX2_BEGIN _Pragma("GCC push_options") _Pragma("GCC target(\"avx2\")")
#define QRJ_DSP_AVX2_END _Pragma("GCC pop_options")
// GCC 12 takes the undefined upper lanes of its AVX-512 conversions for
// uninitialized values (a false warning from its own headers).
#define QRJ_DSP_AVX512_BEGIN                                                                      \
  _Pragma("GCC push_options") _Pragma("GCC target(\"avx2,avx512f,avx512bw,avx512dq,avx512vl\")") \
      _Pragma("GCC diagnostic push") _Pragma("GCC diagnostic ignored \"-Wmaybe-uninitialized\"")
#define QRJ_DSP_AVX512_END _Pragma("GCC diagnostic pop") _Pragma("GCC pop_options")
#else
#error "The AVX2 kernels need GCC or Clang."
#endif

#if !defined(__SSE2__)
#error "The vector kernels need SSE2, the baseline of x86-64."
#endif

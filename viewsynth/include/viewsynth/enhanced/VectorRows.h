#pragma once

#include <atomic>

// Which rows the mesh warp and the texture fetch run: their AVX2 rows
// (DepthMeshWarp.cpp, TextureFetch.cpp, beside the baseline rows that give
// the same bytes) where the CPU has AVX2 (dsp::CpuHas), else the baseline
// rows. Tests narrow the choice to the baseline rows to compare both with
// the plain reference.
namespace view_synthesis::viewsynth::enhanced {

enum class RowSet { kWidest, kBaseline };

// The choice of the process (kWidest unless a test sets it).
std::atomic<RowSet>& RowChoice();
// Whether the AVX2 rows run now.
bool UseAvx2Rows();

}  // namespace view_synthesis::viewsynth::enhanced

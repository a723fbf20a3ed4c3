/*
 * Gates AVX2 rows on both the processor and a process-wide switch that starts at kWidest.
 */
#include "viewsynth/enhanced/VectorRows.h"

#include "common/dsp/Dsp.h"

namespace view_synthesis::viewsynth::enhanced {

std::atomic<RowSet>& RowChoice() {
  static std::atomic<RowSet> choice{RowSet::kWidest};
  return choice;
}

bool UseAvx2Rows() {
  // The processor is asked once, on the first call; RowChoice is not cached, so later stores still
  // count.
  static const bool cpuHasAvx2 = dsp::CpuHas(dsp::VectorSet::kAvx2);
  return cpuHasAvx2 && RowChoice().load(std::memory_order_relaxed) == RowSet::kWidest;
}

}  // namespace view_synthesis::viewsynth::enhanced

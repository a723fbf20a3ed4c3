/*
 * Chooses the vector kernels that suit the CPU and runs the window filters through them.
 * KernelsFor builds a table by letting wider sets overwrite the entries of narrower ones, and
 * Kernels keeps the table for the widest supported set for the whole process. The 3x3 filters make
 * one kernel call over all rows on the calling thread, while the 5x5 medians are split into bands
 * that TBB may run in parallel.
 */
#include "common/dsp/Dsp.h"

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include "Fill.h"

namespace view_synthesis::dsp {

const char* NameOf(VectorSet set) {
  switch (set) {
    case VectorSet::kPlain: return "C";
    case VectorSet::kSse2: return "SSE2";
    case VectorSet::kAvx2: return "AVX2";
    case VectorSet::kAvx512: return "AVX-512";
  }
  return "?";
}

bool CpuHas(VectorSet set) {
  // Asked once; the answer does not change while the process runs. The
  // checks include the system's support of the vector registers.
  static const bool avx2 = __builtin_cpu_supports("avx2");
  // AVX2 is required as well, because the AVX-512 filler leaves some entries as the AVX2 one set
  // them.
  static const bool avx512 = avx2 && __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
                             __builtin_cpu_supports("avx512dq") && __builtin_cpu_supports("avx512vl");
  switch (set) {
    case VectorSet::kPlain:
    case VectorSet::kSse2: return true;
    case VectorSet::kAvx2: return avx2;
    case VectorSet::kAvx512: return avx512;
  }
  return false;
}

// The order of the fillers matters, since the last one to set an entry wins. A set the CPU lacks
// is skipped: asking for kAvx512 on an AVX2 machine gives the AVX2 table.
KernelTable KernelsFor(VectorSet set) {
  KernelTable table{};
  FillPlain(table);
  if (set >= VectorSet::kSse2) FillSse2(table);
  if (set >= VectorSet::kAvx2 && CpuHas(VectorSet::kAvx2)) FillAvx2(table);
  if (set >= VectorSet::kAvx512 && CpuHas(VectorSet::kAvx512)) FillAvx512(table);
  return table;
}

namespace {

// The widest set of this CPU.
VectorSet widestSet() {
  VectorSet widest = VectorSet::kPlain;
  // The last supported set wins, so kVectorSets has to run from narrow to wide.
  for (const VectorSet set : kVectorSets)
    if (CpuHas(set)) widest = set;
  return widest;
}

}  // namespace

const KernelTable& Kernels() {
  // Filled once, on the first call from any thread; read-only after that.
  static const KernelTable table = KernelsFor(widestSet());
  return table;
}

static_assert(kDepthMedianAperture == 5, "Median5x5 is the depth median of the programs");

namespace {

// Rows per task of the banded filters.
constexpr int kRowsPerTask = 16;

template <class Run>
void inBands(int rows, Run run) {
  if (rows <= 0) return;
  // parallel_for returns only when all bands are done, which keeps the callers' by-reference
  // captures valid.
  tbb::parallel_for(tbb::blocked_range<int>(0, rows, kRowsPerTask),
                    [&](const tbb::blocked_range<int>& band) { run(band.begin(), band.end()); });
}

}  // namespace

void Median3x3(const uint8_t* const* source, uint8_t* const* target, int width, int height) {
  if (width > 0 && height > 0) Kernels().window.median3x3(source, target, width, height, 0, height);
}

void Max3x3(const uint8_t* const* source, uint8_t* const* target, int width, int height) {
  if (width > 0 && height > 0) Kernels().window.max3x3(source, target, width, height, 0, height);
}

void Median5x5(const uint8_t* const* source, uint8_t* const* target, int width, int height) {
  if (width <= 0) return;
  const PlaneFilter median = Kernels().window.median5x5;
  // Each band receives the full height besides its own rows, so a band edge can be told from the
  // picture's edge.
  inBands(height, [&](int first, int end) { median(source, target, width, height, first, end); });
}

void Median5x5EvenColumns(const uint8_t* const* source, uint8_t* const* target, int width, int height, int rowStep) {
  if (width <= 0 || height <= 0 || rowStep <= 0) return;
  const EvenColumnFilter median = Kernels().window.median5x5EvenColumns;
  // The bands count steps, not source rows, rounded up: height 5 with rowStep 2 gives 3, for rows
  // 0, 2 and 4. The check above also keeps this division from meeting a zero step.
  inBands((height + rowStep - 1) / rowStep,
          [&](int first, int end) { median(source, target, width, height, rowStep, first, end); });
}

}  // namespace view_synthesis::dsp

// The AVX-512 set: the shared byte bodies over Avx512 (64 lanes), and its
// own row mappings and texture fetch (MappingAvx512.cpp). The entries it has
// no kernel for (the interleaving splits, the step search's marking) stay as
// AVX2 left them. Every
// standard header the shared bodies use comes before the AVX-512 region.
#include <array>
#include <cstddef>
#include <cstring>
#include <utility>
#include <vector>

#include <type_traits>

#include "Fill.h"
#include "Vectors.h"
#include "common/dsp/StepSearchPlan.h"

QRJ_DSP_AVX512_BEGIN
#include "VectorsAvx512.h"
#include "CleanExit.h"
#include "StepSearchKernels.inl"
#include "WindowKernels.inl"

namespace view_synthesis::dsp {

void FillAvx512(KernelTable& t) {
  FillAvx512Mapping(t);
  FillAvx512Mesh(t);
  using W = WindowFilters<Avx512>;
  t.window = {QRJ_DSP_CLEAN(W::median3x3), QRJ_DSP_CLEAN(W::max3x3), QRJ_DSP_CLEAN(W::median5x5),
              QRJ_DSP_CLEAN(W::median5x5EvenColumns)};
  // The step search's marking keeps the AVX2 blocks: blocks of 64 pixels
  // meet more candidates each, and took longer.
  using D = StepSearch<Avx512>;
  t.stepSearch.maxInto = QRJ_DSP_CLEAN(D::maxInto);
  t.stepSearch.windowPasses = QRJ_DSP_CLEAN(D::windowPasses);
  using S = Scans<Avx512>;
  t.scan = {QRJ_DSP_CLEAN(S::nextDifference), QRJ_DSP_CLEAN(S::nextNonZero), QRJ_DSP_CLEAN(S::nextZero),
            QRJ_DSP_CLEAN(S::nextOther)};
  t.split.evenColumns = QRJ_DSP_CLEAN(Splits<Avx512>::evenColumns);
  t.split.doubleSamples = QRJ_DSP_CLEAN(Splits<Avx512>::doubleSamples);
  using R = RowFilters<Avx512>;
  t.rows = {QRJ_DSP_CLEAN(R::sharpenDepthEdges), QRJ_DSP_CLEAN(R::selectMasked), QRJ_DSP_CLEAN(R::spreadAverage),
            QRJ_DSP_CLEAN(R::fillOddAverage),    QRJ_DSP_CLEAN(R::blendDown),    QRJ_DSP_CLEAN(R::blendAlong)};
}

}  // namespace view_synthesis::dsp
QRJ_DSP_AVX512_END

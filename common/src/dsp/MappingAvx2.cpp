// The AVX2 row mappings and texture fetch (MappingAvx2.inl). Their lane
// layouts differ from the SSE2 ones, so they are bodies of their own; every
// lane runs the reference's operations in the same order.
#include <cstring>
#include <limits>

#include "Fill.h"
#include "Vectors.h"
#include "common/dsp/Mapping.h"

QRJ_DSP_AVX2_BEGIN
#include "VectorsAvx2.h"
#include "MappingAvx2.inl"

namespace view_synthesis::dsp {

void FillAvx2Mapping(KernelTable& table) {
  table.mapping.forwardRow = &forwardRowAvx2;
  table.mapping.backwardRow = &backwardRowAvx2;
  table.mapping.backwardMasked = &backwardMasked<Avx2>;
  table.fetch.fetchRow = &fetchRowAvx2;
  table.fetch.fetchMasked = &fetchMasked<Avx2>;
}

}  // namespace view_synthesis::dsp
QRJ_DSP_AVX2_END

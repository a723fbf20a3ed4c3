// The AVX2 row mappings and texture fetch (MappingAvx2.inl). Their lane
// layouts differ from the SSE2 ones, so they are bodies of their own; every
// lane runs the reference's operations in the same order.
#include <cstring>
#include <limits>

#include <type_traits>

#include "Fill.h"
#include "Vectors.h"
#include "common/dsp/Mapping.h"

QRJ_DSP_AVX2_BEGIN
#include "VectorsAvx2.h"
#include "CleanExit.h"
#include "MappingAvx2.inl"

namespace view_synthesis::dsp {

void FillAvx2Mapping(KernelTable& table) {
  table.mapping.forwardRow = QRJ_DSP_CLEAN(forwardRowAvx2);
  table.mapping.backwardRow = QRJ_DSP_CLEAN(backwardRowAvx2);
  table.mapping.backwardMasked = QRJ_DSP_CLEAN(backwardMaskedAvx2);
  table.fetch.fetchRow = QRJ_DSP_CLEAN(fetchRowAvx2);
  table.fetch.fetchMasked = QRJ_DSP_CLEAN(fetchMaskedAvx2);
}

}  // namespace view_synthesis::dsp
QRJ_DSP_AVX2_END

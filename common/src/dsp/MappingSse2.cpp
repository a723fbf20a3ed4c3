// The SSE2 row mappings and texture fetch (MappingSse2.inl, FetchSse2.inl).
#include "Fill.h"
#include "FetchSse2.inl"
#include "MappingSse2.inl"

namespace view_synthesis::dsp {

void FillSse2Mapping(KernelTable& t) {
  t.mapping = {&forwardRowSse2, &backwardRowSse2, &backwardMasked<Sse2>, &stretchInsideSse2};
  t.fetch = {&fetchRowSse2, &fetchMasked<Sse2>};
}

}  // namespace view_synthesis::dsp

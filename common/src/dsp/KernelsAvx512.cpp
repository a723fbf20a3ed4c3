// The AVX-512 set: its own row mappings and texture fetch (MappingAvx512.cpp);
// every other entry stays as AVX2 left it.
#include "Fill.h"

namespace view_synthesis::dsp {

void FillAvx512(KernelTable& t) { FillAvx512Mapping(t); }

}  // namespace view_synthesis::dsp

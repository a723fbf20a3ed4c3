#pragma once

#include "common/dsp/Dsp.h"

namespace view_synthesis::dsp {

// Each vector set's filler sets the entries it has kernels for and leaves
// the others as the narrower sets left them.
void FillPlain(KernelTable& table);
void FillSse2(KernelTable& table);
void FillAvx2(KernelTable& table);
void FillAvx512(KernelTable& table);
// The mapping and fetch entries of the sets (files of their own).
void FillPlainMapping(KernelTable& table);
void FillSse2Mapping(KernelTable& table);
void FillAvx2Mapping(KernelTable& table);
void FillAvx512Mapping(KernelTable& table);
// The mesh warp's and fetch's entries.
void FillPlainMesh(KernelTable& table);
void FillAvx2Mesh(KernelTable& table);
void FillAvx512Mesh(KernelTable& table);

}  // namespace view_synthesis::dsp

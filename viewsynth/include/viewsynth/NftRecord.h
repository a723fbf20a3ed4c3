#pragma once

#include <array>
#include <cstdio>

#include "viewsynth/ViewModes.h"

namespace view_synthesis::viewsynth {

// One NFT record: 27 numbers, nine triples (near, far, x) for targets 1-4,
// the centre camera and targets 6-9.
using NftRecord = std::array<double, kNftNumbers>;

// Reads the next record from the current position, as the conversions "%lf,"
// (26 times) and "%lf" read it: blanks and line ends may precede each number,
// a comma after a number is consumed when present. False when fewer than 27
// numbers could be read, or a number is longer than the reader accepts.
bool ReadNftRecord(FILE* file, NftRecord& record);

}  // namespace view_synthesis::viewsynth

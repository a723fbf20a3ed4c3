#pragma once

#include <array>
#include <cstdio>
#include <string>

#include "common/NumberToken.h"

#include "viewsynth/ViewModes.h"

namespace view_synthesis::viewsynth {

// One NFT record: 27 numbers, nine triples (near, far, x) for targets 1-4,
// the centre camera and targets 6-9.
using NftRecord = std::array<double, kNftNumbers>;

// Reads the next record from the current position, as the conversions "%lf,"
// (26 times) and "%lf" read it: blanks and line ends may precede each number,
// a comma right after a number is consumed. Number when all 27 were read;
// EndOfFile when the file ends first; NotANumber when a token is no finite
// number filling it (*refused, when given, holds it); ReadError.
NumberRead ReadNftRecord(FILE* file, NftRecord& record, std::string* refused = nullptr);

}  // namespace view_synthesis::viewsynth

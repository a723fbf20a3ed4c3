#pragma once

#include <array>
#include <cstdio>
#include <string>

#include "residualpack/CParameterEncResiduals.h"

namespace view_synthesis::residualpack {

// The camera slots whose value files every mode uses, in reading order
// (cameras 1, 2, V1, A1, A2), and those the three-view modes add (3, V2, A3, A4).
constexpr std::array<int, 5> kFirstValueGroup = {kCamera1, kCamera2, kVirtual1, kAdd1, kAdd2};
constexpr std::array<int, 4> kSecondValueGroup = {kCamera3, kVirtual2, kAdd3, kAdd4};

// The open per-frame value files, indexed by ValueFileIndex (null when not used).
struct ValueFiles {
  std::array<FILE*, kValueFileCount> files{};
  std::array<std::string, kValueFileCount> paths;
};

// Per-frame values of every camera slot, [slot][quantity].
using FrameValueTable = std::array<std::array<double, kQuantities>, kCameraSlots>;

enum class ValueRead {
  Read,       // a finite number was read
  Exhausted,  // the file has no further number
  Unreadable, // the next token is no finite number
};

// Reads the next white-space separated decimal number of a value file.
ValueRead ReadValue(FILE* file, double* value);

// Reads one number from each value file of the groups in use (first group,
// then, three-view, the second), in key order Near, Far, Trans per camera.
// Stops at the first file that fails and reports its index in failedIndex.
ValueRead ReadFrameValues(const ValueFiles& files, bool threeView, FrameValueTable* values, int* failedIndex);

}  // namespace view_synthesis::residualpack

#pragma once

#include <array>

#include "common/ValueFileGroup.h"
#include "residualpack/CParameterEncResiduals.h"

namespace view_synthesis::residualpack {

// The camera slots whose value files every mode uses, in reading order
// (cameras 1, 2, V1, A1, A2), and those the three-view modes add (3, V2, A3, A4).
constexpr std::array<int, 5> kFirstValueGroup = {kCamera1, kCamera2, kVirtual1, kAdd1, kAdd2};
constexpr std::array<int, 4> kSecondValueGroup = {kCamera3, kVirtual2, kAdd3, kAdd4};

// The open per-frame value files of the two groups (the second one only in
// the three-view modes).
struct ValueFiles {
  ValueFileGroup first, second;
};

// Per-frame values of every camera slot, [slot][quantity].
using FrameValueTable = std::array<std::array<double, kQuantities>, kCameraSlots>;

// The keys and paths of a group's files, in key order Near, Far, Trans per camera.
template <size_t N>
std::vector<ValueFileName> ValueFileNames(const std::array<int, N>& group, const CParameterEncResiduals& settings) {
  std::vector<ValueFileName> names;
  for (int slot : group)
    for (int quantity = 0; quantity < kQuantities; ++quantity)
      names.push_back({ValueFileKey(slot, quantity), settings.GetValueFile(ValueFileIndex(slot, quantity))});
  return names;
}

// Stores the numbers a group read ([camera][quantity], in group order) in the table.
template <size_t N>
void StoreGroupValues(const std::array<int, N>& group, const std::vector<double>& read, FrameValueTable* values) {
  for (size_t i = 0; i < read.size(); ++i) (*values)[size_t(group[i / kQuantities])][i % kQuantities] = read[i];
}

// Reads one number from each value file of the groups in use (first group,
// then, three-view, the second). A token that is no number appends one line to console.
NumberRead ReadFrameValues(ValueFiles& files, bool threeView, FrameValueTable* values, std::string& console);

}  // namespace view_synthesis::residualpack

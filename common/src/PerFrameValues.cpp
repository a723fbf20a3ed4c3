/*
 * Reads per-frame camera values from groups of files and sorts them into one record per camera
 * slot. Names lists a group's files by slot and then by kind, and store relies on that same order
 * to put each number back. ReadFirstRanges fetches the depth ranges for the run's settings, while
 * ReadNextValues delivers one frame's values per call.
 */
#include "common/PerFrameValues.h"

#include <algorithm>
#include <utility>

namespace view_synthesis {

namespace {

// The field of each value kind.
constexpr double CameraFrameValues::*kKindFields[kValueKinds] = {
    &CameraFrameValues::nearDepth, &CameraFrameValues::farDepth, &CameraFrameValues::translationX};

}  // namespace

// m_files takes its size from m_groups, since the parameter has been moved from by then; m_groups
// must therefore be declared before it.
PerFrameValueFiles::PerFrameValueFiles(std::vector<std::vector<int>> groups, FileName fileName)
    : m_groups(std::move(groups)), m_fileName(std::move(fileName)), m_files(m_groups.size()) {
  for (const std::vector<int>& group : m_groups)
    for (int slot : group) m_slots = std::max(m_slots, size_t(slot) + 1);
}

std::vector<ValueFileName> PerFrameValueFiles::Names(int group) const {
  std::vector<ValueFileName> names;
  for (int slot : m_groups[size_t(group)])
    for (int kind = 0; kind < kValueKinds; ++kind) names.push_back(m_fileName(slot, kind));
  return names;
}

bool PerFrameValueFiles::Open(int group) { return m_files[size_t(group)].Open(Names(group)); }

void PerFrameValueFiles::store(size_t group, const std::vector<double>& read, CameraFrameValues* bySlot) const {
  // With three kinds and slots {0, 2}, value 4 belongs to entry 4 / 3 = 1, which is slot 2, and to
  // kind 4 % 3 = 1, farDepth.
  for (size_t i = 0; i < read.size(); ++i)
    bySlot[size_t(m_groups[group][i / kValueKinds])].*kKindFields[i % kValueKinds] = read[i];
}

bool PerFrameValueFiles::ReadFirstRanges(const std::string& prefix, RunValues& values) {
  // At least three records, because the code below reads first[0] to first[2] even when fewer
  // slots exist.
  std::vector<CameraFrameValues> first(std::max<size_t>(m_slots, 3));
  std::vector<double> read;
  for (size_t group = 0; group < m_files.size(); ++group) {
    if (m_files[group].Size() == 0) continue;
    if (!m_files[group].ReadFirstValues(prefix, &read)) return false;
    store(group, read, first.data());
  }
  values.near1 = first[0].nearDepth;
  values.far1 = first[0].farDepth;
  values.near2 = first[1].nearDepth;
  values.far2 = first[1].farDepth;
  values.near3 = first[2].nearDepth;
  values.far3 = first[2].farDepth;
  return true;
}

NumberRead PerFrameValueFiles::ReadNextValues(const std::string& prefix, CameraFrameValues* bySlot,
                                              std::string& console) {
  std::vector<double> read;
  for (size_t group = 0; group < m_files.size(); ++group) {
    if (m_files[group].Size() == 0) continue;
    const NumberRead result = m_files[group].ReadNextValues(prefix, &read, console);
    // Groups before the failing one have already been stored, so bySlot may be partly updated on
    // this return.
    if (result != NumberRead::Number) return result;
    store(group, read, bySlot);
  }
  return NumberRead::Number;
}

bool PerFrameValueFiles::Close() {
  bool closed = true;
  // Close() stands before the && so that a failure in one group does not keep later groups from
  // being closed.
  for (ValueFileGroup& files : m_files) closed = files.Close() && closed;
  return closed;
}

}  // namespace view_synthesis

#pragma once

#include <functional>
#include <string>
#include <vector>

#include "common/CameraRecord.h"
#include "common/NumberToken.h"
#include "common/RunDriver.h"
#include "common/ValueFileGroup.h"

namespace view_synthesis {

// The per-frame value files of a packer's run: groups of camera slots (the
// slots of the program's settings, 0, 1 and 2 being cameras 1, 2 and 3), each
// group opened as one ValueFileGroup of three files per camera. Every frame
// takes one number from each file of the open groups, group after group.
class PerFrameValueFiles {
 public:
  // The key and path of one value file of a camera slot.
  using FileName = std::function<ValueFileName(int slot, int kind)>;

  PerFrameValueFiles(std::vector<std::vector<int>> groups, FileName fileName);

  // The keys and paths of a group's files: Near, Far, Trans per camera.
  std::vector<ValueFileName> Names(int group) const;
  // Opens the files of a group; false at the first that fails (the caller
  // reports it; Close releases what was opened).
  bool Open(int group);
  // Reads the first value of every file of the open groups and rewinds them;
  // the ranges of cameras 1, 2 and 3 go into the run values (0 for a camera
  // whose group is not open). False after printing one line naming the file.
  bool ReadFirstRanges(const std::string& prefix, RunValues& values);
  // Reads the next values of the open groups into bySlot[slot]: Number,
  // EndOfFile (no message), or NotANumber / ReadError after appending one
  // line to console.
  NumberRead ReadNextValues(const std::string& prefix, CameraFrameValues* bySlot, std::string& console);
  // Closes every group; false when a file did not close cleanly.
  bool Close();

 private:
  void store(size_t group, const std::vector<double>& read, CameraFrameValues* bySlot) const;

  std::vector<std::vector<int>> m_groups;
  FileName m_fileName;
  std::vector<ValueFileGroup> m_files;  // one per group
  size_t m_slots = 0;                   // largest slot of the groups + 1
};

}  // namespace view_synthesis

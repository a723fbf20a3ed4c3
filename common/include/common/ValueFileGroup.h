#pragma once

#include <string>
#include <vector>

#include "common/FileHandle.h"
#include "common/NumberToken.h"

namespace view_synthesis {

// A per-frame value file: its key (for messages) and its path.
struct ValueFileName {
  std::string key;
  std::string path;
};

// Per-frame value files opened together (the packers open them in groups):
// white-space separated decimal numbers, one per frame, read in step.
class ValueFileGroup {
 public:
  // Opens every file in order, then rewinds each; false at the first that
  // fails (the caller reports it; Close releases what was opened).
  bool Open(const std::vector<ValueFileName>& files);
  // Reads the first number of every file, then rewinds them all. False after
  // printing one line that names the key, the file and the token, if any.
  bool ReadFirstValues(const std::string& prefix, std::vector<double>* first);
  // Reads the next number of every file, in order, into *values. EndOfFile
  // when a file has no further number (no message); NotANumber or ReadError
  // after appending one line to console (a frame's read stage, whose text the
  // driver prints in frame order), which begins with a line end because the
  // frame line is open.
  NumberRead ReadNextValues(const std::string& prefix, std::vector<double>* values, std::string& console);
  // Closes every file; false when one did not close cleanly.
  bool Close();
  size_t Size() const { return m_names.size(); }

 private:
  std::vector<ValueFileName> m_names;
  std::vector<FileHandle> m_files;
};

}  // namespace view_synthesis

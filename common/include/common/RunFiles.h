#pragma once

#include <cstdint>
#include <string>
#include <vector>

// The files of one run as the run driver sees them: checked before any output
// is created, and cut back to whole frames after a failed frame write.
namespace view_synthesis {

struct RunFile {
  std::string key;     // the configuration key, for messages
  std::string path;    // as configured; an empty path takes no part in the checks
  int64_t frameBytes;  // 0 for an input; the frame size of an output sequence
};

// Bytes of one 4:2:0 frame of width x height.
inline int64_t FrameBytes420(int width, int height) {
  return int64_t(width) * height + 2 * int64_t(width / 2) * (height / 2);
}

// True when no output names the same file as an input or another output.
// Otherwise prints "<prefix><key> and <key> name the same file: <path>" and
// returns false. Same file: the same device and inode for files that exist
// (character devices such as /dev/null excepted: nothing in them can be lost),
// the same resolved path for files that do not exist yet.
bool CheckRunFiles(const std::string& prefix, const std::vector<RunFile>& files);

// Cuts every output that is a regular file back to its last whole frame, so a
// write that failed part-way through a frame leaves no partial frame behind.
// Pipes and devices are left alone.
void CutOutputsToWholeFrames(const std::vector<RunFile>& files);

}  // namespace view_synthesis

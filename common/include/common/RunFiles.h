#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

// The files of one run as the run driver sees them: checked before any output
// is created, and cut back to whole frames after a failed frame write.
namespace view_synthesis {

// The frame size of a packed sequence in one mode of the reading program.
struct ModeFrameBytes {
  std::string mode;
  int64_t frameBytes;
};

// The key under which the run's configuration file takes part in the checks.
constexpr const char* kConfigFileKey = "the configuration file";

struct RunFile {
  RunFile(std::string key_, std::string path_, int64_t frameBytes_, int64_t inputFrameBytes_ = 0,
          uint32_t firstFrame_ = 0)
      : key(std::move(key_)),
        path(std::move(path_)),
        frameBytes(frameBytes_),
        inputFrameBytes(inputFrameBytes_),
        firstFrame(firstFrame_) {}

  std::string key;     // the configuration key, for messages
  std::string path;    // as configured; an empty path takes no part in the checks
  int64_t frameBytes;  // 0 for an input; the frame size of an output sequence
  // A sequence input: its frame size and the first frame the run reads of it
  // (0 for inputs that are not sequences).
  int64_t inputFrameBytes = 0;
  uint32_t firstFrame = 0;
  // A packed input (DepthBind, ResidualsBind): its frame size in every mode of
  // the program. Its size must then be a whole number of frames, and a size
  // that fits other modes names them.
  std::vector<ModeFrameBytes> modeFrameBytes;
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

// Compares the size of every sequence input that is a regular file with its
// frame size, before any output is created. Returns false after printing one
// line "<prefix>File: ..." (key, path, size, frame size, frames held) when an
// input is too short for its first frame, or a packed input is not a whole
// number of frames. On standard error: a warning for another input that is
// not a whole number of frames, and a note when the inputs hold fewer than
// frameCount frames (the run then processes what they hold). Pipes, devices
// and files that cannot be looked at are left to the file step.
bool CheckInputSizes(const std::string& prefix, const std::vector<RunFile>& files, uint32_t frameCount);

// After a failed file step: names the first file of the run that cannot be
// opened, "<prefix>File: <key> <path>: <reason>" (inputs first), if any.
void PrintFileFailure(const std::string& prefix, const std::vector<RunFile>& files);

// The outputs of `files` that do not exist yet.
std::vector<std::string> MissingOutputs(const std::vector<RunFile>& files);
// Removes those of `paths` that are now empty regular files: a run that failed
// before writing a frame leaves no new empty output behind.
void RemoveEmptyOutputs(const std::vector<std::string>& paths);

// Cuts every output that is a regular file back to its last whole frame, so a
// write that failed part-way through a frame leaves no partial frame behind.
// Pipes and devices are left alone.
void CutOutputsToWholeFrames(const std::vector<RunFile>& files);

}  // namespace view_synthesis

#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "common/CIYuv.h"

namespace view_synthesis::tools {

// A raw 4:2:0 sequence file opened for reading, with its frame count known
// from the file size. Not copyable.
class SequenceReader {
 public:
  SequenceReader() = default;
  ~SequenceReader();
  SequenceReader(const SequenceReader&) = delete;
  SequenceReader& operator=(const SequenceReader&) = delete;

  // Opens path for width x height 4:2:0 frames. False, with a one-line reason
  // in error, when the file cannot be opened, holds no frame, or its size is
  // not a whole number of frames.
  bool Open(const std::string& path, int width, int height, std::string& error);
  int64_t FrameCount() const { return m_frameCount; }
  int64_t FrameSize() const { return m_frameSize; }
  const std::string& Path() const { return m_path; }
  // Reads frame index (0 <= index < FrameCount()) into a 420 picture of the
  // file's size. False when the read fails.
  bool ReadFrame(int64_t index, CIYuv& picture);

 private:
  FILE* m_file = nullptr;
  std::string m_path;
  int64_t m_frameSize = 0;
  int64_t m_frameCount = 0;
};

// Bytes of one width x height 4:2:0 frame.
int64_t FrameBytes420(int width, int height);

}  // namespace view_synthesis::tools

/*
 * Gives access by index to the frames of a raw 4:2:0 file. The frame count is worked out from the
 * file size and the given dimensions, so Open has to succeed before ReadFrame can deliver
 * anything.
 */
#include "tools/SequenceFile.h"

#include <filesystem>
#include <system_error>

namespace view_synthesis::tools {

// Widened to 64 bits before multiplying. Odd sizes round the chroma down: 5x5 gives 25 + 2 * 2 * 2
// = 33 bytes.
int64_t FrameBytes420(int width, int height) {
  const int64_t w = width, h = height;
  return w * h + 2 * (w / 2) * (h / 2);
}

SequenceReader::~SequenceReader() {
  if (m_file) std::fclose(m_file);
}

bool SequenceReader::Open(const std::string& path, int width, int height, std::string& error) {
  // A reader can be opened again. The old file and count go first, so after a failed Open the
  // count is 0 and ReadFrame refuses each index.
  if (m_file) std::fclose(m_file);
  m_file = nullptr;
  m_path = path;
  m_frameSize = FrameBytes420(width, height);
  m_frameCount = 0;
  const std::string size = std::to_string(width) + "x" + std::to_string(height);

  std::error_code ec;
  if (!std::filesystem::is_regular_file(path, ec)) {
    error = "cannot open " + path + " (no such file, or not a plain file)";
    return false;
  }
  const uintmax_t bytes = std::filesystem::file_size(path, ec);
  if (ec) {
    error = "cannot read the size of " + path;
    return false;
  }
  m_file = std::fopen(path.c_str(), "rb");
  if (!m_file) {
    error = "cannot open " + path;
    return false;
  }
  // A 4x2 frame takes 12 bytes, so a file of 36 bytes holds 3 frames and one of 40 is refused.
  if (bytes == 0 || bytes % uintmax_t(m_frameSize) != 0) {
    error = path + " holds " + std::to_string(bytes) + " bytes, not a whole number of " + size +
            " 4:2:0 frames of " + std::to_string(m_frameSize) + " bytes";
    return false;
  }
  m_frameCount = int64_t(bytes / uintmax_t(m_frameSize));
  return true;
}

bool SequenceReader::ReadFrame(int64_t index, CIYuv& picture) {
  if (!m_file || index < 0 || index >= m_frameCount || picture.GetFrameSize() != m_frameSize) {
    return false;
  }
  return picture.ReadOneFrame(m_file, index);
}

}  // namespace view_synthesis::tools

#include "common/FrameOutputs.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <mutex>

#include "common/FileHandle.h"

namespace view_synthesis {

namespace {

// Whether the stream's file takes frames in place from its position: a
// regular file, flushed, not appending, with nothing past the position.
bool inPlaceFrom(FILE* file, int64_t& position) {
  if (file == nullptr || std::fflush(file) != 0) return false;
  const int fd = fileno(file);
  const off_t at = ftello(file);
  const int flags = fcntl(fd, F_GETFL);
  struct stat info;
  if (at < 0 || flags < 0 || (flags & O_APPEND) != 0 || fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) ||
      info.st_size != at)
    return false;
  position = at;
  return true;
}

// Whether the stream's file holds an earlier result from its start on: a
// regular file, flushed, not appending, positioned at 0 with bytes in it.
bool earlierResultAtStart(FILE* file) {
  if (file == nullptr || std::fflush(file) != 0) return false;
  const int fd = fileno(file);
  const int flags = fcntl(fd, F_GETFL);
  struct stat info;
  return ftello(file) == 0 && flags >= 0 && (flags & O_APPEND) == 0 && fstat(fd, &info) == 0 &&
         S_ISREG(info.st_mode) && info.st_size > 0;
}

// Every byte at the offset.
bool writeAt(int fd, const void* bytes, size_t count, int64_t offset) {
  const uint8_t* next = static_cast<const uint8_t*>(bytes);
  while (count > 0) {
    const ssize_t written = pwrite(fd, next, count, off_t(offset));
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return false;
    next += written;
    count -= size_t(written);
    offset += written;
  }
  return true;
}

}  // namespace

void FrameOutputs::Start(const std::vector<FILE*>& files, const std::vector<size_t>& frameBytes, int contexts) {
  m_count = files.size();
  m_outputs = std::make_unique<Output[]>(m_count);
  m_frameOf.assign(size_t(contexts > 0 ? contexts : 1), 0);
  m_aheadOf.assign(m_frameOf.size(), std::vector<uint8_t>(m_count, 0));
  m_ahead = true;
  for (size_t i = 0; i < m_count; ++i) {
    Output& output = m_outputs[i];
    output.file = files[i];
    output.frameBytes = i < frameBytes.size() ? frameBytes[i] : 0;
    int64_t position = 0;
    if (inPlaceFrom(output.file, position)) {
      output.anchorOffset = position;
      output.inPlace = true;
    }
  }
}

int64_t FrameOutputs::offsetOf(const Output& output, uint32_t frame) const {
  return output.anchorOffset + int64_t(frame - output.anchorFrame) * int64_t(output.frameBytes);
}

void FrameOutputs::BeginFrame(int context, uint32_t frame) {
  if (size_t(context) >= m_frameOf.size()) return;
  m_frameOf[size_t(context)] = frame;
  std::fill(m_aheadOf[size_t(context)].begin(), m_aheadOf[size_t(context)].end(), uint8_t(0));
}

void FrameOutputs::WriteAhead(int context, size_t index, const void* bytes) {
  if (size_t(context) >= m_frameOf.size() || index >= m_count || bytes == nullptr || !m_ahead) return;
  const uint32_t frame = m_frameOf[size_t(context)];
  const std::shared_lock<std::shared_mutex> writing(m_cutting);
  Output& output = m_outputs[index];
  if (!m_ahead || !output.inPlace.load(std::memory_order_acquire) || frame < output.anchorFrame) return;
  m_aheadOf[size_t(context)][index] = writeAt(fileno(output.file), bytes, output.frameBytes, offsetOf(output, frame));
}

bool FrameOutputs::writeInTurn(Output& output, uint32_t frame, const void* bytes) {
  if (output.file == nullptr) return false;
  if (output.inPlace) return writeAt(fileno(output.file), bytes, output.frameBytes, offsetOf(output, frame));
  // An earlier result takes the run's frames in place from this one on, over
  // its own bytes: the file's pages are written again rather than dropped by
  // a cut and made anew, which would hold every frame in flight at the
  // run's first frame. What is left of it past the frames completed is cut
  // away at the end of the run (CutToCompleted), or at a failed write
  // (stopAhead: a failure here cuts the file to nothing, as its cut would).
  if (earlierResultAtStart(output.file)) {
    output.anchorFrame = frame;
    output.anchorOffset = 0;
    output.inPlace.store(true, std::memory_order_release);
    return writeAt(fileno(output.file), bytes, output.frameBytes, 0);
  }
  // Through the stream at its position. A regular file with nothing past the
  // frame then takes the later frames in place.
  if (!WriteOutputBytes(output.file, bytes, output.frameBytes)) return false;
  int64_t position = 0;
  if (inPlaceFrom(output.file, position)) {
    output.anchorFrame = frame + 1;
    output.anchorOffset = position;
    output.inPlace.store(true, std::memory_order_release);
  }
  return true;
}

void FrameOutputs::cutTo(Output& output, uint32_t frames) {
  // Nothing better is left to do when the cut fails: the run ends as a write
  // failure or with its frames, and the driver cuts to whole frames.
  if (output.inPlace && ftruncate(fileno(output.file), off_t(offsetOf(output, frames))) != 0) return;
}

void FrameOutputs::stopAhead(uint32_t frame, size_t failed) {
  const std::unique_lock<std::shared_mutex> cutting(m_cutting);
  m_ahead = false;
  for (size_t j = 0; j < m_count; ++j) cutTo(m_outputs[j], j < failed ? frame + 1 : frame);
}

size_t FrameOutputs::Complete(int context, const std::vector<const void*>& bytes) {
  if (size_t(context) >= m_frameOf.size()) return 0;
  const uint32_t frame = m_frameOf[size_t(context)];
  const std::vector<uint8_t>& writtenAhead = m_aheadOf[size_t(context)];
  // Whether the outputs' bytes of this frame written ahead still stand.
  bool aheadStands = true;
  for (size_t i = 0; i < m_count; ++i) {
    Output& output = m_outputs[i];
    if (aheadStands && i < writtenAhead.size() && writtenAhead[i] != 0) {
      output.completed = frame + 1;
      continue;
    }
    const void* frameBytes = i < bytes.size() ? bytes[i] : nullptr;
    bool written = frameBytes != nullptr && writeInTurn(output, frame, frameBytes);
    if (!written && frameBytes != nullptr && output.inPlace && m_ahead) {
      // Frames written ahead may hold the room this write needs: none goes
      // out ahead any more, those written are cut away (this frame's too from
      // this output on), and the turn goes on from here.
      stopAhead(frame, i);
      aheadStands = false;
      written = writeInTurn(output, frame, frameBytes);
    }
    if (written) {
      output.completed = frame + 1;
      continue;
    }
    // The turn ends here: this output and the later ones as before the frame.
    stopAhead(frame, i);
    return i;
  }
  return m_count;
}

void FrameOutputs::CutToCompleted() {
  const std::unique_lock<std::shared_mutex> cutting(m_cutting);
  m_ahead = false;
  for (size_t i = 0; i < m_count; ++i) cutTo(m_outputs[i], m_outputs[i].completed);
}

}  // namespace view_synthesis

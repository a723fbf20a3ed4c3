#include "common/FileHandle.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

#include <tbb/parallel_for.h>

namespace view_synthesis {

FileHandle OpenInput(const std::string& name, const char* mode) {
  if (name.empty()) return nullptr;
  FileHandle file(std::fopen(name.c_str(), mode));
  if (!file) return nullptr;
  struct stat info;
  if (fstat(fileno(file.get()), &info) != 0 || S_ISDIR(info.st_mode)) return nullptr;
  return file;
}

FileHandle CreateOutput(const std::string& name) {
  if (name.empty()) return nullptr;
  // O_CREAT without O_TRUNC: an existing result survives a run that fails
  // before its first frame is written.
  const int fd = open(name.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) return nullptr;
  FILE* file = fdopen(fd, "wb");
  if (file == nullptr) close(fd);
  return FileHandle(file);
}

bool WriteOutputBytes(FILE* file, const void* bytes, size_t count) {
  if (file == nullptr) return false;
  struct stat info;
  // ftello fails on pipes; devices are never cut.
  if (ftello(file) == 0 && fstat(fileno(file), &info) == 0 && S_ISREG(info.st_mode) && info.st_size > 0 &&
      ftruncate(fileno(file), 0) != 0)
    return false;
  return std::fwrite(bytes, 1, count, file) == count && std::fflush(file) == 0;
}

namespace {

// Whether the output takes its frame at a known offset: a regular file,
// flushed, not appending, with nothing past the stream's position (cutting
// it back to that offset then restores it as it was).
bool placeable(FILE* file, off_t& offset) {
  if (file == nullptr || std::fflush(file) != 0) return false;
  const int fd = fileno(file);
  struct stat info;
  const off_t position = ftello(file);
  const int flags = fcntl(fd, F_GETFL);
  if (position < 0 || flags < 0 || (flags & O_APPEND) != 0 || fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) ||
      info.st_size != position)
    return false;
  offset = position;
  return true;
}

// Every byte at the offset, then the stream's position after them.
bool writeAt(FILE* file, const uint8_t* bytes, size_t count, off_t offset) {
  const int fd = fileno(file);
  const off_t end = offset + off_t(count);
  while (count > 0) {
    const ssize_t written = pwrite(fd, bytes, count, offset);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return false;
    bytes += written;
    count -= size_t(written);
    offset += written;
  }
  return fseeko(file, end, SEEK_SET) == 0;
}

// Undoes a frame's write at offset. Nothing better is left to do when the
// cut fails: the run ends as a write failure, and the driver then cuts
// every output to whole frames.
void cutBack(FILE* file, off_t offset) {
  if (ftruncate(fileno(file), offset) == 0) fseeko(file, offset, SEEK_SET);
}

// An output of WriteOutputFrames: placed at its offset, and whether its write went out.
struct Placement {
  bool placed = false;
  bool written = false;
  off_t offset = 0;
};

}  // namespace

size_t WriteOutputFrames(const std::vector<OutputBytes>& outputs) {
  const size_t count = outputs.size();
  std::vector<Placement> placements(count);
  std::vector<size_t> placed;
  for (size_t i = 0; i < count; ++i) {
    placements[i].placed = placeable(outputs[i].file, placements[i].offset);
    if (placements[i].placed) placed.push_back(i);
  }
  auto writePlaced = [&](size_t i) {
    return writeAt(outputs[i].file, static_cast<const uint8_t*>(outputs[i].bytes), outputs[i].count,
                   placements[i].offset);
  };
  // The placed outputs share nothing: their writes run side by side.
  tbb::parallel_for(size_t(0), placed.size(), [&](size_t k) { placements[placed[k]].written = writePlaced(placed[k]); });

  // The turn in order. The others are written in it; a failed write ends it,
  // and the placed outputs after it are cut back. A placed write that failed
  // side by side may have failed for the room the others took (a full
  // disk): from it on, the placed outputs are cut back and written again in
  // turn.
  bool inTurn = false;
  for (size_t i = 0; i < count; ++i) {
    const Placement& placement = placements[i];
    if (placement.placed && !inTurn) {
      if (placement.written) continue;
      for (size_t j = i; j < count; ++j)
        if (placements[j].placed) cutBack(outputs[j].file, placements[j].offset);
      inTurn = true;
    }
    const bool ok = placement.placed ? writePlaced(i) : WriteOutputBytes(outputs[i].file, outputs[i].bytes, outputs[i].count);
    if (ok) continue;
    for (size_t j = i + 1; j < count; ++j)
      if (placements[j].placed) cutBack(outputs[j].file, placements[j].offset);
    return i;
  }
  return count;
}

std::string OpenFailureReason(const std::string& name) {
  if (name.empty()) return "no file name given";
  struct stat info;
  if (stat(name.c_str(), &info) != 0) return std::strerror(errno);
  if (S_ISDIR(info.st_mode)) return std::strerror(EISDIR);
  FILE* probe = std::fopen(name.c_str(), "rb");
  if (probe == nullptr) return std::strerror(errno);
  std::fclose(probe);
  return "cannot be read";
}

bool RewindFile(FILE* file) { return file && std::fseek(file, 0, SEEK_SET) == 0; }

bool CloseFile(FileHandle& file) {
  if (!file) return true;
  return std::fclose(file.release()) == 0;
}

}  // namespace view_synthesis

/*
 * Opens, creates, rewinds, writes and closes files through stdio, with POSIX calls for what stdio
 * cannot tell. CreateOutput leaves old content in place and WriteOutputBytes cuts it when writing
 * at position 0, so the two belong together. Failures come back as null or false;
 * OpenFailureReason finds the text afterwards by trying the name again.
 */
#include "common/FileHandle.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace view_synthesis {

FileHandle OpenInput(const std::string& name, const char* mode) {
  if (name.empty()) return nullptr;
  FileHandle file(std::fopen(name.c_str(), mode));
  if (!file) return nullptr;
  struct stat info;
  // Opening a directory for reading can succeed and fail only at the first read, so it is turned
  // down here.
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
  // The flush makes a full disk show in this result rather than at a later write or close.
  return std::fwrite(bytes, 1, count, file) == count && std::fflush(file) == 0;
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
  // release() gives up ownership first, so the handle does not close the stream a second time.
  return std::fclose(file.release()) == 0;
}

}  // namespace view_synthesis

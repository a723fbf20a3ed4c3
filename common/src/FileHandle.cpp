/*
 * Opens, rewinds and closes stdio files behind an owning handle; a null handle reports a failed
 * open.
 */
#include "common/FileHandle.h"

#include <sys/stat.h>

namespace view_synthesis {

FileHandle OpenInput(const std::string& name, const char* mode) {
  if (name.empty()) return nullptr;
  FileHandle file(std::fopen(name.c_str(), mode));
  if (!file) return nullptr;
  struct stat info;
  // fopen can succeed on a directory in read mode, so the file type is checked here, before a
  // caller starts reading.
  if (fstat(fileno(file.get()), &info) != 0 || S_ISDIR(info.st_mode)) return nullptr;
  return file;
}

FileHandle CreateOutput(const std::string& name) {
  if (name.empty()) return nullptr;
  return FileHandle(std::fopen(name.c_str(), "wb"));
}

bool RewindFile(FILE* file) { return file && std::fseek(file, 0, SEEK_SET) == 0; }

bool CloseFile(FileHandle& file) {
  if (!file) return true;
  // release() empties the handle before the close, so its deleter cannot close the file a second
  // time.
  return std::fclose(file.release()) == 0;
}

}  // namespace view_synthesis

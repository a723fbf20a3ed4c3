/*
 * Checks the files of a run by identity instead of by spelling, so two paths that reach one file
 * through links or ".." still count as the same. A list is refused when an output, an entry whose
 * frameBytes is not 0, shares its file with another entry. A separate step trims existing outputs
 * back to a whole number of frames.
 */
#include "common/RunFiles.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <system_error>

namespace view_synthesis {

namespace {

struct FileIdentity {
  bool exists = false;
  bool characterDevice = false;
  dev_t device = 0;
  ino_t inode = 0;
  std::string resolved;  // for a file that does not exist
};

FileIdentity identify(const std::string& path) {
  FileIdentity id;
  struct stat info;
  if (stat(path.c_str(), &info) == 0) {
    id.exists = true;
    id.characterDevice = S_ISCHR(info.st_mode);
    id.device = info.st_dev;
    id.inode = info.st_ino;
    return id;
  }
  // The existing part of the path resolved (links, "." and ".."), the rest
  // appended as written.
  std::error_code error;
  // Made absolute first, because weakly_canonical may leave a path relative when its first
  // component does not exist.
  const std::filesystem::path absolute = std::filesystem::absolute(path, error);
  const std::filesystem::path resolved = std::filesystem::weakly_canonical(absolute, error);
  id.resolved = error ? absolute.lexically_normal().string() : resolved.string();
  return id;
}

bool sameFile(const FileIdentity& a, const FileIdentity& b) {
  if (a.exists != b.exists) return false;
  if (!a.exists) return a.resolved == b.resolved;
  // Character devices such as /dev/null never match, so several entries may name the same one.
  return !a.characterDevice && a.device == b.device && a.inode == b.inode;
}

}  // namespace

bool CheckRunFiles(const std::string& prefix, const std::vector<RunFile>& files) {
  std::vector<FileIdentity> ids;
  ids.reserve(files.size());
  for (const RunFile& file : files) ids.push_back(identify(file.path));
  for (size_t out = 0; out < files.size(); ++out) {
    // Two inputs may share a file: only outputs start a comparison.
    if (files[out].frameBytes == 0 || files[out].path.empty()) continue;
    for (size_t other = 0; other < files.size(); ++other) {
      if (other == out || files[other].path.empty()) continue;
      // Two outputs are reported once, by the first of them.
      if (files[other].frameBytes != 0 && other < out) continue;
      if (!sameFile(ids[out], ids[other])) continue;
      std::printf("%s%s and %s name the same file: %s\n", prefix.c_str(), files[out].key.c_str(),
                  files[other].key.c_str(), files[out].path.c_str());
      return false;
    }
  }
  return true;
}

void CutOutputsToWholeFrames(const std::vector<RunFile>& files) {
  for (const RunFile& file : files) {
    if (file.frameBytes <= 0 || file.path.empty()) continue;
    struct stat info;
    if (stat(file.path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) continue;
    // With frameBytes 100, a file of 250 bytes has partial 50 and is cut to 200; one of 80 bytes
    // becomes empty.
    const off_t partial = off_t(info.st_size % file.frameBytes);
    if (partial != 0 && truncate(file.path.c_str(), info.st_size - partial) != 0) {
      std::perror(file.path.c_str());
    }
  }
}

}  // namespace view_synthesis

/*
 * Checks the files of a run around their opening and tidies the outputs when a run fails or is
 * stopped. A nonzero frameBytes marks an entry as an output, a positive inputFrameBytes has its
 * size checked as an input. The driver first checks identities and input sizes, takes
 * MissingOutputs before the file step can create anything, then repeats the identity check once
 * the outputs exist. That list later tells RemoveEmptyOutputs what it may delete, while
 * CutOutputsToWholeFrames runs after the release. Nothing is kept between calls: the answers come
 * from the list and the file system.
 */
#include "common/RunFiles.h"

#include "common/FileHandle.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>

namespace view_synthesis {

namespace {

// An existing file is known by its device and inode, a missing one only by its resolved path, so
// exists decides which fields count.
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
  // stat follows links, so a link and its target get the same device and inode.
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
  const std::filesystem::path absolute = std::filesystem::absolute(path, error);
  const std::filesystem::path resolved = std::filesystem::weakly_canonical(absolute, error);
  // When resolving fails, the path is only normalized as text, so links in it stay unresolved.
  id.resolved = error ? absolute.lexically_normal().string() : resolved.string();
  return id;
}

bool sameFile(const FileIdentity& a, const FileIdentity& b) {
  if (a.exists != b.exists) return false;
  if (!a.exists) return a.resolved == b.resolved;
  // Character devices never count as the same file, so two outputs may both go to /dev/null.
  return !a.characterDevice && a.device == b.device && a.inode == b.inode;
}

}  // namespace

bool CheckRunFiles(const std::string& prefix, const std::vector<RunFile>& files) {
  std::vector<FileIdentity> ids;
  // Every file gets an entry, even one with an empty path, because the loops below use the same
  // index for ids and files.
  ids.reserve(files.size());
  for (const RunFile& file : files) {
    // A path past the system's limit could not be told from another one.
    std::error_code error;
    const std::string absolute = std::filesystem::absolute(file.path, error).string();
    // PATH_MAX counts the terminating null, so a path of PATH_MAX characters is already too long.
    if (!file.path.empty() && (error || absolute.size() >= PATH_MAX)) {
      std::printf("%s%s: the path is longer than the system's limit of %d characters\n", prefix.c_str(),
                  file.key.c_str(), PATH_MAX - 1);
      return false;
    }
    ids.push_back(identify(file.path));
  }
  for (size_t out = 0; out < files.size(); ++out) {
    // Only pairs with at least one output are compared; two inputs may name the same file.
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

namespace {

std::string framesText(int64_t frames) { return std::to_string(frames) + (frames == 1 ? " frame" : " frames"); }

// "; its size fits Mode A, B" for the modes other than the run's whose frames
// the size holds a whole, non-zero number of; empty when none does.
std::string fittingModes(const RunFile& file, int64_t size) {
  std::string names;
  // A mode with the run's own frame size would fit no better and is left out. With 400 bytes a
  // frame in this run and a size of 600, modes of 200 and 300 bytes are named.
  for (const ModeFrameBytes& mode : file.modeFrameBytes) {
    if (mode.frameBytes <= 0 || mode.frameBytes == file.inputFrameBytes || size == 0 ||
        size % mode.frameBytes != 0)
      continue;
    names += (names.empty() ? "" : ", ") + mode.mode;
  }
  return names.empty() ? "" : "; its size fits Mode " + names;
}

}  // namespace

// Returns false only when the first frame is missing or a packed input has a partial frame; other
// mismatches are reported on standard error and the run goes on.
bool CheckInputSizes(const std::string& prefix, const std::vector<RunFile>& files, uint32_t frameCount) {
  // The warnings on standard error follow what standard output holds so far.
  std::fflush(stdout);
  const RunFile* shortest = nullptr;
  int64_t shortestFrames = 0;
  for (const RunFile& file : files) {
    if (file.inputFrameBytes <= 0 || file.path.empty()) continue;
    struct stat info;
    // Pipes and devices have no size to judge, and a missing file is left for the opening to
    // report.
    if (stat(file.path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) continue;
    const int64_t size = info.st_size;
    const int64_t frames = size / file.inputFrameBytes;
    const int64_t rest = size % file.inputFrameBytes;
    const bool packed = !file.modeFrameBytes.empty();
    // Frames count from 0: a file of 10 frames ends with frame 9, so firstFrame 10 fails here, as
    // does an empty file with firstFrame 0.
    if (frames <= int64_t(file.firstFrame)) {
      std::printf("%sFile: %s (%s) is %lld bytes, %s of %lld bytes: frame %u is not there%s.\n", prefix.c_str(),
                  file.key.c_str(), file.path.c_str(), static_cast<long long>(size), framesText(frames).c_str(),
                  static_cast<long long>(file.inputFrameBytes), file.firstFrame, fittingModes(file, size).c_str());
      return false;
    }
    if (rest != 0 && packed) {
      std::printf("%sFile: %s (%s) is %lld bytes, not a whole number of frames of %lld bytes in this Mode%s.\n",
                  prefix.c_str(), file.key.c_str(), file.path.c_str(), static_cast<long long>(size),
                  static_cast<long long>(file.inputFrameBytes), fittingModes(file, size).c_str());
      return false;
    }
    if (rest != 0) {
      std::fprintf(stderr,
                   "warning: %s (%s) is %lld bytes, %s of %lld bytes and %lld bytes more: are SourceWidth, "
                   "SourceHeight and Mode right?\n",
                   file.key.c_str(), file.path.c_str(), static_cast<long long>(size), framesText(frames).c_str(),
                   static_cast<long long>(file.inputFrameBytes), static_cast<long long>(rest));
    }
    // At least 1 after the check above. The input with the fewest frames left limits the run: 10
    // frames from frame 4 on leave 6, so a frameCount of 8 brings the note "6 of 8".
    const int64_t available = frames - int64_t(file.firstFrame);
    if (shortest == nullptr || available < shortestFrames) {
      shortest = &file;
      shortestFrames = available;
    }
  }
  if (shortest != nullptr && shortestFrames < int64_t(frameCount)) {
    std::fprintf(stderr, "note: %s (%s) holds %s from frame %u on: the run processes %lld of %u frames.\n",
                 shortest->key.c_str(), shortest->path.c_str(), framesText(shortestFrames).c_str(),
                 shortest->firstFrame, static_cast<long long>(shortestFrames), frameCount);
  }
  std::fflush(stderr);
  return true;
}

namespace {

// Why an output cannot be opened for writing, or empty when it can. Nothing is
// created or truncated: an existing file is opened without either, a missing
// one is judged by its folder.
std::string outputFailure(const std::string& path) {
  if (path.empty()) return "no file name given";
  struct stat info;
  if (stat(path.c_str(), &info) == 0) {
    if (S_ISDIR(info.st_mode)) return std::strerror(EISDIR);
    // O_NONBLOCK keeps the open from waiting for a reader when the path is a pipe; it fails with
    // ENXIO instead, which is not counted as a failure.
    const int fd = open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return errno == ENXIO ? "" : std::strerror(errno);  // ENXIO: a pipe without a reader yet
    close(fd);
    return "";
  }
  const std::filesystem::path folder = std::filesystem::path(path).parent_path();
  const std::string name = folder.empty() ? "." : folder.string();
  // Creating a file takes write and search permission on its folder.
  if (access(name.c_str(), W_OK | X_OK) != 0) return std::string(std::strerror(errno)) + " (its folder)";
  return "";
}

}  // namespace

// Finds the reason after an opening has failed, by trying the files again: inputs in the first
// pass, outputs in the second. Only the first reason found is printed, and nothing when every file
// passes now.
void PrintFileFailure(const std::string& prefix, const std::vector<RunFile>& files) {
  for (int outputs = 0; outputs < 2; ++outputs) {
    for (const RunFile& file : files) {
      // The configuration file has been read by now.
      if ((file.frameBytes > 0) != (outputs == 1) || file.key == kConfigFileKey) continue;
      std::string reason;
      if (outputs == 1) {
        reason = outputFailure(file.path);
      } else if (!OpenInput(file.path, "rb")) {
        reason = OpenFailureReason(file.path);
      }
      if (reason.empty()) continue;
      std::printf("%sFile: %s %s: %s\n", prefix.c_str(), file.key.c_str(), file.path.c_str(), reason.c_str());
      return;
    }
  }
}

std::vector<std::string> MissingOutputs(const std::vector<RunFile>& files) {
  std::vector<std::string> missing;
  for (const RunFile& file : files) {
    struct stat info;
    // lstat sees a dangling link as present, so the link is not listed and not removed later.
    // Errors other than ENOENT do not prove the file missing.
    if (file.frameBytes > 0 && !file.path.empty() && lstat(file.path.c_str(), &info) != 0 && errno == ENOENT)
      missing.push_back(file.path);
  }
  return missing;
}

void RemoveEmptyOutputs(const std::vector<std::string>& paths) {
  for (const std::string& path : paths) {
    struct stat info;
    // Looked at again just before the removal: a file that has received data, or is no longer a
    // regular file, stays.
    if (lstat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && info.st_size == 0) unlink(path.c_str());
  }
}

void CutOutputsToWholeFrames(const std::vector<RunFile>& files) {
  for (const RunFile& file : files) {
    if (file.frameBytes <= 0 || file.path.empty()) continue;
    struct stat info;
    if (stat(file.path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) continue;
    // With 400 bytes a frame, a file of 1050 bytes has 250 left over and is cut to 800. A failed
    // cut is reported and the next file still gets its turn.
    const off_t partial = off_t(info.st_size % file.frameBytes);
    if (partial != 0 && truncate(file.path.c_str(), info.st_size - partial) != 0) {
      std::perror(file.path.c_str());
    }
  }
}

}  // namespace view_synthesis

#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace testsupport {

// A fresh directory under the system temp folder, removed with its content.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return m_path; }
  std::string file(const std::string& name) const { return m_path + "/" + name; }

 private:
  std::string m_path;
};

void writeFile(const std::string& path, const std::string& bytes);
std::string readFile(const std::string& path);

// Result of running a command through the shell.
struct RunResult {
  int exitCode = -1;  // the program's exit status as a signed 8-bit value (-21, 105, ...)
  std::string out;
  std::string err;
};
// Runs `command` in `workDir` with standard output and error captured.
RunResult run(const std::string& command, const std::string& workDir = ".");

// 64-bit FNV-1a of a file's bytes, as 16 hex digits; "missing" when unreadable.
std::string checksum(const std::string& path);
std::string checksumBytes(const std::string& bytes);

// Golden lists: tests/goldens/<list>.txt, checked in, one line per recorded
// output: key (a file name, or mode/file), size in bytes, FNV-1a checksum.
// ExpectGolden fails the test with the key, both sizes and checksums and the
// refresh command when the bytes differ from the entry. Run with
// QRJ_REFRESH_GOLDENS=1 in the environment (scripts/refresh-goldens.sh) it
// records the bytes in the list instead.
void ExpectGolden(const std::string& list, const std::string& key, const std::string& bytes);
// The same for the bytes of a file; a missing file fails.
void ExpectGoldenFile(const std::string& list, const std::string& key, const std::string& path);

std::string binDir();     // where the programs are built
std::string sourceDir();  // the project root
std::string dataDir();    // the sample data in the repository (data/)

// Names every file of `names` (relative to dataDir()) that cannot be read, in
// one message for a failed assertion; empty when all are there. A test that
// needs the sample data fails with it instead of running on nothing.
std::string missingSampleData(const std::vector<std::string>& names);

// Timing figures vary from run to run; the format does not. Replaces every
// "<digits>.<four digits> sec" by "T sec", so a figure of another format stays
// visible and fails a comparison.
std::string maskTimes(const std::string& text);

}  // namespace testsupport

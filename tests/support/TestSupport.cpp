#include "TestSupport.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <sys/wait.h>

#include <filesystem>

namespace testsupport {

TempDir::TempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "qrjtest-XXXXXX").string();
  std::vector<char> buf(pattern.begin(), pattern.end());
  buf.push_back('\0');
  if (!mkdtemp(buf.data())) throw std::runtime_error("mkdtemp failed");
  m_path = buf.data();
}

TempDir::~TempDir() {
  std::error_code ec;
  std::filesystem::remove_all(m_path, ec);
}

void writeFile(const std::string& path, const std::string& bytes) {
  std::ofstream f(path, std::ios::binary);
  f.write(bytes.data(), std::streamsize(bytes.size()));
}

std::string readFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::ostringstream s;
  s << f.rdbuf();
  return s.str();
}

RunResult run(const std::string& command, const std::string& workDir) {
  TempDir capture;
  const std::string outPath = capture.file("out"), errPath = capture.file("err");
  const std::string full = "cd '" + workDir + "' && " + command + " >'" + outPath + "' 2>'" + errPath + "' </dev/null";
  const int status = std::system(full.c_str());
  RunResult r;
  if (status != -1 && WIFEXITED(status)) r.exitCode = int(int8_t(WEXITSTATUS(status)));
  else r.exitCode = 1000;  // killed by a signal
  r.out = readFile(outPath);
  r.err = readFile(errPath);
  return r;
}

std::string checksumBytes(const std::string& bytes) {
  uint64_t h = 1469598103934665603ull;
  for (unsigned char c : bytes) {
    h ^= c;
    h *= 1099511628211ull;
  }
  char text[17];
  std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(h));
  return text;
}

std::string checksum(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  if (!f) return "missing";
  return checksumBytes(readFile(path));
}

std::string binDir() { return QRJ_BIN_DIR; }
std::string sourceDir() { return QRJ_SOURCE_DIR; }
std::string dataDir() { return QRJ_DATA_DIR; }

std::string missingSampleData(const std::vector<std::string>& names) {
  std::string missing;
  for (const std::string& name : names) {
    std::ifstream f(dataDir() + "/" + name, std::ios::binary);
    if (!f) missing += "\n  " + dataDir() + "/" + name;
  }
  if (missing.empty()) return missing;
  return "sample data missing (the repository's data/ folder should hold it):" + missing;
}

}  // namespace testsupport

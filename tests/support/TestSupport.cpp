/*
 * Runs programs through the shell, captures what they print, and compares output bytes with lists
 * of sizes and checksums kept in the source tree. A golden check builds one text line from key,
 * size and checksum, then either looks for the key's line in the list or, in refresh mode, writes
 * the line there. Both paths share the same line format and key parser, so a recorded entry
 * matches when the same bytes are measured again. Failures are reported as non-fatal test
 * failures, so the calling test goes on.
 */
#include "TestSupport.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <sys/wait.h>

#include <filesystem>

#include <gtest/gtest.h>

namespace testsupport {

TempDir::TempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "qrjtest-XXXXXX").string();
  std::vector<char> buf(pattern.begin(), pattern.end());
  buf.push_back('\0');
  // mkdtemp overwrites the XXXXXX in place, so it needs a writable, null-terminated buffer instead
  // of the string's own constant data.
  if (!mkdtemp(buf.data())) throw std::runtime_error("mkdtemp failed");
  m_path = buf.data();
}

TempDir::~TempDir() {
  std::error_code ec;
  // The error_code overload reports a failed removal through ec; the throwing one could end the
  // program from a destructor.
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
  // The capture folder lives until this function returns, so both files must be read into the
  // result before then.
  TempDir capture;
  const std::string outPath = capture.file("out"), errPath = capture.file("err");
  // The command stays unquoted so that it can carry arguments and shell syntax. Standard input
  // comes from /dev/null, so a program that reads it meets end of file and does not wait for a
  // terminal.
  const std::string full = "cd '" + workDir + "' && " + command + " >'" + outPath + "' 2>'" + errPath + "' </dev/null";
  const int status = std::system(full.c_str());
  RunResult r;
  // The shell reports 0 to 255; the cast restores negative codes, so 235 becomes -21. The value
  // 1000 lies outside the 8-bit range and cannot be mistaken for a real exit status.
  if (status != -1 && WIFEXITED(status)) r.exitCode = int(int8_t(WEXITSTATUS(status)));
  else r.exitCode = 1000;  // killed by a signal
  r.out = readFile(outPath);
  r.err = readFile(errPath);
  return r;
}

std::string checksumBytes(const std::string& bytes) {
  uint64_t h = 1469598103934665603ull;
  // The unsigned type keeps byte 0xFF at 255. A signed char would be sign-extended and change the
  // upper bits of the hash too.
  for (unsigned char c : bytes) {
    h ^= c;
    h *= 1099511628211ull;
  }
  char text[17];
  std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(h));
  return text;
}

std::string checksum(const std::string& path) {
  // readFile returns "" for an unreadable file as well as for an empty one, so the open is tested
  // here to tell them apart.
  std::ifstream f(path, std::ios::binary);
  if (!f) return "missing";
  return checksumBytes(readFile(path));
}

namespace {

constexpr const char* kRefreshHint =
    "If this change of output is deliberate, rewrite the lists with scripts/refresh-goldens.sh [BUILD_DIR] "
    "(see the README, Goldens).";

std::string goldenPath(const std::string& list) { return sourceDir() + "/tests/goldens/" + list + ".txt"; }

bool refreshing() {
  const char* value = std::getenv("QRJ_REFRESH_GOLDENS");
  return value != nullptr && std::string(value) == "1";
}

std::vector<std::string> linesOf(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The key of an entry line, or "" for a comment or blank line.
std::string keyOf(const std::string& line) {
  if (line.empty() || line[0] == '#') return "";
  // Without a blank, find gives npos and the whole line is the key.
  return line.substr(0, line.find(' '));
}

// Replaces the key's line of the list (or appends one), keeping every other line.
void record(const std::string& list, const std::string& key, const std::string& entry) {
  // A list that does not exist yet reads as empty and starts with the header line below.
  std::vector<std::string> lines = linesOf(readFile(goldenPath(list)));
  if (lines.empty()) lines.push_back("# file size checksum (FNV-1a 64); rewritten by scripts/refresh-goldens.sh");
  bool replaced = false;
  for (std::string& line : lines) {
    if (keyOf(line) == key) {
      line = entry;
      replaced = true;
    }
  }
  if (!replaced) lines.push_back(entry);
  std::string text;
  for (const std::string& line : lines) text += line + "\n";
  writeFile(goldenPath(list), text);
}

}  // namespace

void ExpectGolden(const std::string& list, const std::string& key, const std::string& bytes) {
  const std::string measured = key + " " + std::to_string(bytes.size()) + " " + checksumBytes(bytes);
  if (refreshing()) {
    record(list, key, measured);
    return;
  }
  // Whole lines are compared, so a change in size or checksum fails. The first line with the key
  // decides.
  for (const std::string& line : linesOf(readFile(goldenPath(list)))) {
    if (keyOf(line) != key) continue;
    if (line != measured) {
      ADD_FAILURE() << "golden " << goldenPath(list) << ": " << key << " changed\n  recorded: " << line
                    << "\n  measured: " << measured << "\n" << kRefreshHint;
    }
    return;
  }
  ADD_FAILURE() << "golden " << goldenPath(list) << ": no entry for " << key << "\n  measured: " << measured << "\n"
                << kRefreshHint;
}

void ExpectGoldenFile(const std::string& list, const std::string& key, const std::string& path) {
  // Checked before the refresh branch can run; otherwise a missing file would be recorded as an
  // entry of size 0.
  if (!std::ifstream(path, std::ios::binary)) {
    ADD_FAILURE() << "golden " << goldenPath(list) << ": " << key << ": file " << path << " missing";
    return;
  }
  ExpectGolden(list, key, readFile(path));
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

std::string maskTimes(const std::string& text) {
  const auto isDigit = [](char c) { return c >= '0' && c <= '9'; };
  std::string out;
  size_t i = 0;
  while (i < text.size()) {
    size_t j = i;
    while (j < text.size() && isDigit(text[j])) ++j;
    // In "12.3456 sec", i = 0 and j = 2, and j + 9 = 11 is exactly the length, so the match is
    // replaced. "1.234 sec" and "0.12345 sec" fail the test and are copied as they are.
    if (j > i && text.compare(j, 1, ".") == 0 && j + 9 <= text.size() && isDigit(text[j + 1]) &&
        isDigit(text[j + 2]) && isDigit(text[j + 3]) && isDigit(text[j + 4]) &&
        text.compare(j + 5, 4, " sec") == 0) {
      out += "T sec";
      i = j + 9;
    } else if (j > i) {
      // Copies the whole digit run at once, so the scan does not restart in the middle of a
      // number.
      out.append(text, i, j - i);
      i = j;
    } else {
      out += text[i++];
    }
  }
  return out;
}

}  // namespace testsupport

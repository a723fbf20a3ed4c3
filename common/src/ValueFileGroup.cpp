/*
 * Reads several number files in step, one value from each file per round. Open comes first;
 * ReadFirstValues then looks at the first value of every file and rewinds them all, so that the
 * following ReadNextValues starts from those same values again. The file handles and their names
 * are parallel lists, and the index ties a value to the path and key shown in its message.
 */
#include "common/ValueFileGroup.h"

#include <cstdio>

namespace view_synthesis {

namespace {

constexpr const char* kFileKind = "Per-frame value file";

}  // namespace

// On failure the files opened so far stay in the group until the next Open or Close.
bool ValueFileGroup::Open(const std::vector<ValueFileName>& files) {
  Close();
  m_names = files;
  for (const ValueFileName& name : m_names) {
    m_files.push_back(OpenInput(name.path, "r"));
    if (!m_files.back()) return false;
  }
  // Rewinding already here refuses a file that cannot go back to its start, which ReadFirstValues
  // depends on.
  for (FileHandle& file : m_files)
    if (!RewindFile(file.get())) return false;
  return true;
}

bool ValueFileGroup::ReadFirstValues(const std::string& prefix, std::vector<double>* first) {
  first->assign(m_files.size(), 0.0);
  std::string token;
  for (size_t i = 0; i < m_files.size(); ++i) {
    const NumberRead read = ReadNumber(m_files[i].get(), kBlankSeparated, &(*first)[i], &token);
    if (read == NumberRead::Number) continue;
    if (read == NumberRead::NotANumber) {
      PrintRefusedNumber(prefix, kFileKind, m_names[i].path, m_names[i].key, token);
    } else {
      std::printf("%s%s \"%s\", %s: first value not readable.\n", prefix.c_str(), kFileKind,
                  m_names[i].path.c_str(), m_names[i].key.c_str());
    }
    return false;
  }
  // Rewinding starts only after every first value has been read, so a bad value is reported before
  // a failed rewind.
  for (size_t i = 0; i < m_files.size(); ++i) {
    if (RewindFile(m_files[i].get())) continue;
    std::printf("%s%s \"%s\", %s: cannot be rewound.\n", prefix.c_str(), kFileKind, m_names[i].path.c_str(),
                m_names[i].key.c_str());
    return false;
  }
  return true;
}

NumberRead ValueFileGroup::ReadNextValues(const std::string& prefix, std::vector<double>* values,
                                          std::string& console) {
  values->assign(m_files.size(), 0.0);
  std::string token;
  for (size_t i = 0; i < m_files.size(); ++i) {
    const NumberRead read = ReadNumber(m_files[i].get(), kBlankSeparated, &(*values)[i], &token);
    if (read == NumberRead::Number) continue;
    // The end of a file returns without a message, unlike a bad number. Files before it have
    // already moved on by one value, so the round is incomplete.
    if (read == NumberRead::EndOfFile) return read;
    // The text is appended for the caller to print, where ReadFirstValues prints directly.
    console += "\n" + (read == NumberRead::NotANumber
                           ? RefusedNumberText(prefix, kFileKind, m_names[i].path, m_names[i].key, token)
                           : prefix + kFileKind + " \"" + m_names[i].path + "\", " + m_names[i].key +
                                 ": cannot be read.\n");
    return read;
  }
  return NumberRead::Number;
}

bool ValueFileGroup::Close() {
  bool closed = true;
  // CloseFile stands before the && so that it still runs for the remaining files after one has
  // failed.
  for (FileHandle& file : m_files) closed = CloseFile(file) && closed;
  m_files.clear();
  m_names.clear();
  return closed;
}

}  // namespace view_synthesis

#include "common/ParameterBase.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <cstring>

#include "common/FileHandle.h"
#include "common/NumberToken.h"
#include <utility>

namespace view_synthesis {

namespace {

// The number of tokens a configuration line may hold; a blank after the last
// one makes the line malformed.
constexpr int kLastTokenIndex = 3;
// Only the key and the value are kept; the other tokens are checked and dropped.
constexpr int kKeptTokens = 2;
// Longest configuration line (without its line end): a longer one refuses the
// file at its first character past the limit, so memory and time stay bounded.
constexpr size_t kMaxLineLength = kMaxTokenChars;

void clearTags(ConfigTags* acTags) {
  for (std::string& tag : *acTags) tag.clear();
}

// Edit distance of two names, letters compared without case.
size_t editDistance(const std::string& a, const std::string& b) {
  std::vector<size_t> row(b.size() + 1);
  for (size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (size_t i = 1; i <= a.size(); ++i) {
    size_t diagonal = row[0];
    row[0] = i;
    for (size_t j = 1; j <= b.size(); ++j) {
      const bool same = std::tolower(static_cast<unsigned char>(a[i - 1])) ==
                        std::tolower(static_cast<unsigned char>(b[j - 1]));
      const size_t next = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (same ? 0 : 1)});
      diagonal = row[j];
      row[j] = next;
    }
  }
  return row[b.size()];
}

// The name of `names` nearest to `name`; the first of equally near ones.
std::string nearestName(const std::string& name, const std::vector<std::string>& names) {
  std::string best;
  size_t bestDistance = 0;
  for (const std::string& candidate : names) {
    const size_t distance = editDistance(name, candidate);
    if (best.empty() || distance < bestDistance) {
      best = candidate;
      bestDistance = distance;
    }
  }
  return best;
}

// Another spelling of a mode name that the programs take for the mode.
struct ModeSpelling {
  const char* written;
  const char* mode;
};
constexpr ModeSpelling kModeSpellings[] = {{"QUATER_L", "QUARTER_L"}};

}  // namespace

ParameterBase::ParameterBase() = default;

ParameterBase::~ParameterBase() = default;

int ParameterBase::xRunInitSequence(int argc, char** argv, const char* defaultConfigFile) {
  xReleaseConfigLines();
  xSetConfigLines();

  m_warnings.clear();
  const char* fileName = argc > 1 && argv != nullptr && argv[1] != nullptr ? argv[1] : defaultConfigFile;
  m_configNamed = fileName != nullptr;
  if (fileName == nullptr || xReadConfigFile(fileName) == -1) {
    xPrintUsage();
    xReleaseConfigLines();
    m_configNamed = false;
    return -1;
  }
  m_configNamed = false;
  if (xReadCommandLine(argc, argv) != 1) {
    xReleaseConfigLines();
    xFlushWarnings();
    return -1;
  }
  xPrintConfigLines();
  xReleaseConfigLines();
  // Warnings after the listing, so they are not lost above it.
  xFlushWarnings();
  if (xCheckModeName() != 1) return kInitModeUnknown;
  return xReadCameraParameters() ? 1 : -1;
}

void ParameterBase::SetRunTable(const std::string& prefix, const std::vector<std::string>& modeNames) {
  m_prefix = prefix;
  m_modeNames = modeNames;
}

int ParameterBase::xCheckModeName() {
  if (m_modeNames.empty()) return 1;
  auto known = [&](const std::string& name) {
    return std::find(m_modeNames.begin(), m_modeNames.end(), name) != m_modeNames.end();
  };
  for (const ModeSpelling& spelling : kModeSpellings) {
    if (m_common.Mode == spelling.written && known(spelling.mode)) m_common.Mode = spelling.mode;
  }
  if (known(m_common.Mode)) return 1;
  std::string list;
  for (const std::string& name : m_modeNames) list += (list.empty() ? "" : ", ") + name;
  std::printf("%sConfig parameter: Mode: ->%s<- Unknown.\n", m_prefix.c_str(), m_common.Mode.c_str());
  std::printf("%sConfig parameter: Mode: the modes are %s", m_prefix.c_str(), list.c_str());
  if (!m_common.Mode.empty()) std::printf(" (did you mean %s?)", nearestName(m_common.Mode, m_modeNames).c_str());
  std::printf(".\n\n");
  return kInitModeUnknown;
}

void ParameterBase::xWarnUnknownKey(const std::string& where, const std::string& key) {
  std::vector<std::string> keys;
  for (const auto& entry : m_entries) keys.push_back(entry->GetKey());
  m_warnings.push_back("warning: " + where + ": unknown key " + key + ", ignored (did you mean " +
                       nearestName(key, keys) + "?)");
}

void ParameterBase::xFlushWarnings() {
  if (m_warnings.empty()) return;
  std::fflush(stdout);
  for (const std::string& warning : m_warnings) std::fprintf(stderr, "%s\n", warning.c_str());
  std::fflush(stderr);
  m_warnings.clear();
}

bool ParameterBase::PrintUsageOnRequest(int argc, char** argv) {
  if (argc < 2 || argv == nullptr || argv[1] == nullptr || std::string(argv[1]).rfind("--", 0) != 0) return false;
  // The help lists the registered keys.
  xReleaseConfigLines();
  xSetConfigLines();
  xPrintHelp();
  xReleaseConfigLines();
  return true;
}

void ParameterBase::xPrintUsageBlock(const char* prefix, std::initializer_list<const char*> notes) const {
  std::printf("\n");
  // A named file that could not be read has its own message above.
  if (!m_configNamed) std::printf("%sConfig file name required.\n", prefix);
  std::printf("  Config files parameter set:\n");
  xPrintConfigKeys();
  std::printf("\n");
  for (const char* note : notes) std::fputs(note, stdout);
}

// Takes ownership of the entry. The order of the calls is the order in which keys and values are
// printed.
void ParameterBase::xAddEntry(std::unique_ptr<ConfigLineBase> entry) { m_entries.push_back(std::move(entry)); }

// The type of the field pointer selects the overload. The field must outlive the entry, which
// writes to it through SetValue.
void ParameterBase::xAddEntry(const std::string& key, std::string* field, const char* defaultValue) {
  xAddEntry(std::make_unique<ConfigLineStr>(key, field, defaultValue));
}

void ParameterBase::xAddEntry(const std::string& key, double* field, double defaultValue) {
  xAddEntry(std::make_unique<ConfigLineDbl>(key, field, defaultValue));
}

void ParameterBase::xAddEntry(const std::string& key, int32_t* field, int32_t defaultValue) {
  xAddEntry(std::make_unique<ConfigLineInt>(key, field, defaultValue));
}

void ParameterBase::xAddEntry(const std::string& key, uint32_t* field, int32_t defaultValue) {
  xAddEntry(std::make_unique<ConfigLineUInt>(key, field, defaultValue));
}

void ParameterBase::xAddEntry(const std::string& key, char* field, char defaultValue) {
  xAddEntry(std::make_unique<ConfigLineChar>(key, field, defaultValue));
}

int ParameterBase::xReadConfigFile(const std::string& fileName) {
  FileHandle file = OpenInput(fileName, "r");
  if (!file) {
    std::printf("failed to open %s parameter file: %s\n", fileName.c_str(), OpenFailureReason(fileName).c_str());
    return -1;
  }
  return xReadConfigStream(file.get(), fileName);
}

int ParameterBase::xReadConfigStream(FILE* file, const std::string& fileName) {
  ConfigTags tags;
  for (int line = 1; !std::feof(file); ++line) {
    const int read = xReadConfigLine(file, &tags);
    if (read == kConfigLineTooLong || read == kConfigLineNul) {
      if (read == kConfigLineTooLong) {
        std::printf("line %d of %s parameter file: longer than %zu characters\n", line, fileName.c_str(),
                    kMaxLineLength);
      } else {
        std::printf("line %d of %s parameter file: a NUL byte, no text\n", line, fileName.c_str());
      }
      return -1;
    }
    if (read != 1) {
      // A read error (a directory, a failing device) would otherwise look
      // like an endless run of empty lines; report it like an open failure.
      const bool readError = std::ferror(file) != 0;
      if (readError) {
        std::printf("failed to open %s parameter file: %s\n", fileName.c_str(), std::strerror(errno));
      } else {
        std::printf("line %d of %s parameter file: more than three words before the end of the line or '#'\n",
                    line, fileName.c_str());
      }
      return -1;
    }
    if (tags[0].empty()) continue;
    if (ConfigLineBase* entry = xFindEntry(tags[0])) {
      entry->SetValue(tags[1]);
    } else {
      xWarnUnknownKey(fileName + " line " + std::to_string(line), tags[0]);
    }
  }
  return 1;
}

int ParameterBase::xReadConfigLine(FILE* file, ConfigTags* acTags) {
  if (acTags == nullptr || file == nullptr) return -1;
  clearTags(acTags);
  int index = 0;
  bool tokenEmpty = true;
  bool comment = false;
  size_t length = 0;
  for (;;) {
    int c = std::getc(file);
    if (c == EOF) return std::ferror(file) ? -1 : 1;
    if (c == '\n') return 1;
    if (c == '\r') {
      // CR LF (or a CR at the very end) is a line end on every system.
      const int next = std::getc(file);
      if (next == '\n') return 1;
      if (next == EOF) return std::ferror(file) ? -1 : 1;
      std::ungetc(next, file);
    }
    // No line of a configuration comes near the limit, and a NUL is no text:
    // both end the reading at once (an endless device such as /dev/zero too).
    if (c == '\0') return kConfigLineNul;
    if (++length > kMaxLineLength) return kConfigLineTooLong;
    if (comment) continue;
    if (c == '#') {
      comment = true;
    } else if (c == ' ' || c == '\t') {
      if (index == kLastTokenIndex) return -1;
      if (!tokenEmpty) {
        ++index;
        tokenEmpty = true;
      }
    } else {
      if (index < kKeptTokens) (*acTags)[index].push_back(static_cast<char>(c));
      tokenEmpty = false;
    }
  }
}

int ParameterBase::xReadCommandLine(int argc, char** argv) {
  ConfigTags tags;
  int result = 1;
  for (int i = 2; i < argc; ++i) {
    if (argv[i] == nullptr) continue;
    if (xSplitArgument(argv[i], &tags) != 1) {
      std::printf("Unknown argument [%s]\n", argv[i]);
      // Before a '#' the argument must hold an '=': "Key Value" or a lone
      // key would otherwise be dropped and the run go on without it.
      const std::string argument(argv[i]);
      if (argument.substr(0, argument.find('#')).find('=') == std::string::npos) {
        std::printf("%sCommand line: ->%s<- is no Key=Value override.\n\n", m_prefix.c_str(), argv[i]);
        result = -1;
      }
      continue;
    }
    if (tags[0].empty()) continue;
    if (ConfigLineBase* entry = xFindEntry(tags[0])) {
      entry->SetValue(tags[1]);
    } else {
      std::printf("Unknown parameter [%s]\n", tags[0].c_str());
      xWarnUnknownKey("command line", tags[0]);
    }
  }
  return result;
}

// "StartFrame=5" gives "StartFrame" and "5". A missing or second '=' and an empty value are
// refused; "=5" returns 1 with an empty key, which xReadCommandLine skips.
int ParameterBase::xSplitArgument(const char* argument, ConfigTags* acTags) {
  if (acTags == nullptr) return -1;
  clearTags(acTags);
  if (argument == nullptr) return -1;
  int index = 0;
  // A # ends the argument, as it does in a configuration line: "Mode=a#b" sets "a".
  for (const char* p = argument; *p != '\0' && *p != '#'; ++p) {
    if (*p == '=') {
      if (index == 1) return -1;
      index = 1;
    } else {
      (*acTags)[index].push_back(*p);
    }
  }
  return index == 1 && !(*acTags)[1].empty() ? 1 : -1;
}

void ParameterBase::xPrintConfigLines() const {
  for (const auto& entry : m_entries) entry->Print(stdout);
}

void ParameterBase::xPrintConfigKeys() const {
  for (const auto& entry : m_entries) std::printf("    %s\n", entry->GetKey().c_str());
}

void ParameterBase::xReleaseConfigLines() { m_entries.clear(); }

std::vector<std::pair<std::string, std::string>> ParameterBase::xRegisteredDefaults() const {
  std::vector<std::pair<std::string, std::string>> values;
  for (const auto& entry : m_entries) {
    // The value exactly as the listing shows it: the entry's own Print into memory.
    char* text = nullptr;
    size_t size = 0;
    std::string line;
    if (FILE* stream = open_memstream(&text, &size)) {
      entry->Print(stream);
      std::fclose(stream);
      line.assign(text, size);
    }
    std::free(text);
    const std::string prefix = entry->GetKey() + " : ";
    if (line.compare(0, prefix.size(), prefix) == 0) line.erase(0, prefix.size());
    if (!line.empty() && line.back() == '\n') line.pop_back();
    values.emplace_back(entry->GetKey(), line);
  }
  return values;
}

// Keys must match exactly, including case, and the first of two equal keys wins. The entry stays
// owned by m_entries, so the pointer is valid until xReleaseConfigLines.
ConfigLineBase* ParameterBase::xFindEntry(const std::string& key) const {
  for (const auto& entry : m_entries) {
    if (entry->GetKey() == key) return entry.get();
  }
  return nullptr;
}

void ParameterBase::xAddFrameEntries() {
  xAddEntry("Mode", &m_common.Mode, "");
  xAddEntry("SourceWidth", &m_common.SourceWidth, 1280);
  xAddEntry("SourceHeight", &m_common.SourceHeight, 960);
  xAddEntry("TotalNumberOfFrames", &m_common.TotalNumberOfFrames, 1);
  xAddEntry("StartFrame", &m_common.StartFrame, 0);
}

void ParameterBase::xAddDepthRangeEntries() {
  // If both values of the first pair stay 0, JudgeSettings sets perFrameValues and skips the range
  // checks.
  xAddEntry("NearestDepthValue1", &m_common.NearestDepthValue1, 0.0);
  xAddEntry("FarthestDepthValue1", &m_common.FarthestDepthValue1, 0.0);
  xAddEntry("NearestDepthValue2", &m_common.NearestDepthValue2, 0.0);
  xAddEntry("FarthestDepthValue2", &m_common.FarthestDepthValue2, 0.0);
  xAddEntry("NearestDepthValue3", &m_common.NearestDepthValue3, 0.0);
  xAddEntry("FarthestDepthValue3", &m_common.FarthestDepthValue3, 0.0);
}

// The default 0 makes ResolveThreadCount use the default concurrency of oneTBB.
void ParameterBase::xAddThreadEntry() { xAddEntry("NumberOfThreads", &m_common.NumberOfThreads, 0); }

}  // namespace view_synthesis

/*
 * Fills settings fields from a configuration file and then from command-line arguments. Entries in
 * m_entries tie a key to a field; both sources split their text into a key and a value, look the
 * key up with xFindEntry and call SetValue, so an argument is applied after the file's value. The
 * entries exist just for one pass: xRunInitSequence sets them up, reads, prints and releases them,
 * and PrintUsageOnRequest does the same to list the keys.
 */
#include "common/ParameterBase.h"

#include <cstddef>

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
// A kept token longer than the shared token limit is too long to be a value:
// its line is refused, the rest of the file is read, and memory stays bounded.
constexpr size_t kMaxTokenLength = kMaxTokenChars;

void clearTags(ConfigTags* acTags) {
  for (std::string& tag : *acTags) tag.clear();
}

}  // namespace

ParameterBase::ParameterBase() = default;

ParameterBase::~ParameterBase() = default;

int ParameterBase::xRunInitSequence(int argc, char** argv, const char* defaultConfigFile) {
  // Entries left from an earlier call are dropped first, or each key would be registered twice.
  xReleaseConfigLines();
  xSetConfigLines();

  const char* fileName = argc > 1 && argv != nullptr && argv[1] != nullptr ? argv[1] : defaultConfigFile;
  // -1 covers a file that cannot be opened, a read error and a malformed line. Lines before the
  // malformed one have already been applied.
  if (fileName == nullptr || xReadConfigFile(fileName) == -1) {
    xPrintUsage();
    xReleaseConfigLines();
    return -1;
  }
  xReadCommandLine(argc, argv);
  xPrintConfigLines();
  xReleaseConfigLines();
  // This runs after the entries are released, so it has to work from the filled fields and not
  // from m_entries.
  return xReadCameraParameters() ? 1 : -1;
}

bool ParameterBase::PrintUsageOnRequest(int argc, char** argv) {
  // rfind with position 0 tests the prefix alone, so any first argument starting with "--" asks
  // for the usage text and cannot name a configuration file.
  if (argc < 2 || argv == nullptr || argv[1] == nullptr || std::string(argv[1]).rfind("--", 0) != 0) return false;
  // The usage block lists the registered keys.
  xReleaseConfigLines();
  xSetConfigLines();
  xPrintUsage();
  xReleaseConfigLines();
  return true;
}

void ParameterBase::xPrintUsageBlock(const char* prefix, std::initializer_list<const char*> notes) const {
  std::printf("\n");
  std::printf("%sConfig file name required.\n", prefix);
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
    std::printf("failed to open %s parameter file\n", fileName.c_str());
    return -1;
  }
  return xReadConfigStream(file.get(), fileName);
}

int ParameterBase::xReadConfigStream(FILE* file, const std::string& fileName) {
  ConfigTags tags;
  // feof becomes true only after a read has met the end, so a file ending in a line break yields
  // one more, empty line, skipped by the empty-key test.
  for (int line = 1; !std::feof(file); ++line) {
    const int read = xReadConfigLine(file, &tags);
    if (read == kConfigLineTooLong) {
      std::printf("line %d of %s parameter file: token longer than %zu characters, line ignored\n", line,
                  fileName.c_str(), kMaxTokenLength);
      continue;
    }
    if (read != 1) {
      // A read error (a directory, a failing device) would otherwise look
      // like an endless run of empty lines; report it like an open failure.
      const bool readError = std::ferror(file) != 0;
      if (readError) std::printf("failed to open %s parameter file\n", fileName.c_str());
      return -1;
    }
    if (tags[0].empty()) continue;
    // A key without an entry is passed over silently here, while xReadCommandLine prints a message
    // for it.
    if (ConfigLineBase* entry = xFindEntry(tags[0])) entry->SetValue(tags[1]);
  }
  return 1;
}

// Splits one line at blanks and tabs: "StartFrame 5 # first" gives the tags "StartFrame" and "5".
// Empty and comment-only lines return 1 with empty tags. A # starts a comment even inside a token.
int ParameterBase::xReadConfigLine(FILE* file, ConfigTags* acTags) {
  if (acTags == nullptr || file == nullptr) return -1;
  clearTags(acTags);
  int index = 0;
  bool tokenEmpty = true;
  bool comment = false;
  bool tooLong = false;
  const int lineRead = 1;
  auto lineEnd = [&] { return tooLong ? kConfigLineTooLong : lineRead; };
  for (;;) {
    int c = std::getc(file);
    if (c == EOF) return std::ferror(file) ? -1 : lineEnd();
    if (c == '\n') return lineEnd();
    if (c == '\r') {
      // CR LF (or a CR at the very end) is a line end on every system.
      const int next = std::getc(file);
      if (next == '\n') return lineEnd();
      if (next == EOF) return std::ferror(file) ? -1 : lineEnd();
      // A CR inside a line is no line end: the next character goes back to the stream, and the CR
      // is treated as an ordinary token character unless a comment has begun.
      std::ungetc(next, file);
    }
    if (comment) continue;
    if (c == '#') {
      comment = true;
    } else if (c == ' ' || c == '\t') {
      // The blank that closes a token raises index, so index is 3 after three closed tokens and
      // any further blank refuses the line, even one before a comment.
      if (index == kLastTokenIndex) return -1;
      if (!tokenEmpty) {
        ++index;
        tokenEmpty = true;
      }
    } else {
      if (index < kKeptTokens) {
        std::string& token = (*acTags)[index];
        // A token of exactly the limit is accepted. One character more sets the flag, and reading
        // goes on to the line end so that the next call starts on a fresh line.
        if (token.size() < kMaxTokenLength) {
          token.push_back(static_cast<char>(c));
        } else {
          tooLong = true;
        }
      }
      tokenEmpty = false;
    }
  }
}

int ParameterBase::xReadCommandLine(int argc, char** argv) {
  ConfigTags tags;
  // Starts at 2 because argv[1] is the configuration file name.
  for (int i = 2; i < argc; ++i) {
    if (argv[i] == nullptr) continue;
    if (xSplitArgument(argv[i], &tags) != 1) {
      std::printf("Unknown argument [%s]\n", argv[i]);
      continue;
    }
    if (tags[0].empty()) continue;
    if (ConfigLineBase* entry = xFindEntry(tags[0])) {
      entry->SetValue(tags[1]);
    } else {
      std::printf("Unknown parameter [%s]\n", tags[0].c_str());
    }
  }
  return 1;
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

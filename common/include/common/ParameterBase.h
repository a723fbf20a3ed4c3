#pragma once

#include <array>
#include <cstdint>
#include <cstdio>
#include <initializer_list>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "common/CommonSettings.h"
#include "common/ConfigLine.h"

namespace view_synthesis {

// xReadConfigLine's results for a line longer than kMaxTokenChars characters
// and for a line holding a NUL byte: the reading stops there, the file is
// refused.
constexpr int kConfigLineTooLong = 0;
constexpr int kConfigLineNul = -2;

// Init's result for a Mode text outside the program's mode table.
constexpr int kInitModeUnknown = -21;

// The tokens of one configuration line or argument: [0] key, [1] value.
using ConfigTags = std::array<std::string, 4>;

// Base of every program's settings class. The derived class registers one
// entry per key in xSetConfigLines (xAddEntry, one line each), implements Init
// as a call of xRunInitSequence, and keeps the values in plain members. The
// entries live only while Init runs; the bound members keep their values.
class ParameterBase {
 public:
  ParameterBase();
  // Releases any entries still registered.
  virtual ~ParameterBase();
  ParameterBase(const ParameterBase&) = delete;
  ParameterBase& operator=(const ParameterBase&) = delete;

  // 1 when the configuration was read and the cameras were looked up;
  // kInitModeUnknown when the Mode text names no mode of the program (set by
  // SetRunTable); else -1.
  virtual int Init(int argc, char** argv) = 0;

  // The program's message prefix and mode names. With mode names set, Init
  // checks the Mode text right after the listing, before the cameras are
  // looked up (the lookup follows the mode), and takes the spelling QUATER_L
  // for QUARTER_L where the program has that mode.
  void SetRunTable(const std::string& prefix, const std::vector<std::string>& modeNames);

  // When the first argument starts with "--" (--help, --version, ...), prints
  // the program's help (xPrintHelp) and returns true: the program then ends
  // with exit code 0 instead of trying to open a configuration file of that name.
  bool PrintUsageOnRequest(int argc, char** argv);

  // The settings every program shares (mode, size, frames, depth ranges).
  const CommonSettings& GetCommonSettings() const { return m_common; }
  const std::string& GetMode() const { return m_common.Mode; }
  uint32_t GetSourceWidth() const { return m_common.SourceWidth; }
  uint32_t GetSourceHeight() const { return m_common.SourceHeight; }
  uint32_t GetTotalNumberOfFrames() const { return m_common.TotalNumberOfFrames; }
  uint32_t GetStartFrame() const { return m_common.StartFrame; }

 protected:
  // Registers every entry of the program, in key order; returns their number.
  virtual int xSetConfigLines() = 0;
  // Prints the program's usage block (xPrintUsageBlock or xPrintConfigKeys).
  virtual void xPrintUsage() = 0;
  // Prints the help asked for with --help; the entries are registered while it
  // runs. By default the usage block.
  virtual void xPrintHelp() { xPrintUsage(); }
  // The usage block every program prints: a blank line, "<prefix>Config file
  // name required.", the key list, a blank line, then the program's notes as
  // they stand (each carries its own line ends).
  void xPrintUsageBlock(const char* prefix, std::initializer_list<const char*> notes) const;
  // Looks the program's cameras up; true when all were found and read.
  virtual bool xReadCameraParameters() = 0;

  // The common Init: register, read the file argv[1] (defaultConfigFile when
  // argc <= 1; nullptr means the name is required), apply the overrides, list,
  // release, read the cameras. Prints the usage block when no file name is
  // given or the file cannot be read. Returns 1 or -1.
  int xRunInitSequence(int argc, char** argv, const char* defaultConfigFile);

  // Registration: the table takes ownership; order of calls is the order of
  // search, listing and usage.
  void xAddEntry(std::unique_ptr<ConfigLineBase> entry);
  void xAddEntry(const std::string& key, std::string* field, const char* defaultValue);
  void xAddEntry(const std::string& key, double* field, double defaultValue);
  void xAddEntry(const std::string& key, int32_t* field, int32_t defaultValue);
  void xAddEntry(const std::string& key, uint32_t* field, int32_t defaultValue);
  void xAddEntry(const std::string& key, char* field, char defaultValue);
  int xNumConfigLines() const { return static_cast<int>(m_entries.size()); }
  // Registers Mode, SourceWidth (1280), SourceHeight (960),
  // TotalNumberOfFrames (1) and StartFrame (0), the first keys of every program.
  void xAddFrameEntries();
  // Registers NearestDepthValue1, FarthestDepthValue1 ... FarthestDepthValue3 (0).
  void xAddDepthRangeEntries();
  // Registers NumberOfThreads (0: every core), the last key of every program.
  void xAddThreadEntry();

  // Reads the file and applies its lines in order; 1 on success, -1 when the
  // file cannot be opened or read ("failed to open %s parameter file\n") or a
  // line is malformed, longer than kMaxTokenChars or holds a NUL byte (each
  // reported with its line number).
  int xReadConfigFile(const std::string& fileName);
  // The same on an open file (fileName only for messages).
  int xReadConfigStream(FILE* file, const std::string& fileName);
  // Reads one line char by char into acTags (key and value kept; the third and
  // fourth tokens are only checked, not stored). 1 when read, also at end of
  // file; kConfigLineTooLong at the first character past kMaxTokenChars,
  // kConfigLineNul at a NUL byte (the reading stops there); -1 when
  // malformed, on a read error, or when acTags is null.
  int xReadConfigLine(FILE* file, ConfigTags* acTags);
  // Applies argv[2] .. argv[argc-1] as Key=Value overrides. 1, or -1 when an
  // argument holds no '=' at all (a blank instead of '=', a lost value): it
  // is reported and the run refused rather than run on without it.
  int xReadCommandLine(int argc, char** argv);
  // Splits "Key=Value" ('#' ends the argument); 1 when one '=' was seen and
  // the value is non-empty, else -1.
  int xSplitArgument(const char* argument, ConfigTags* acTags);
  // Prints every entry's listing line on stdout, in table order.
  void xPrintConfigLines() const;
  // Prints "    key\n" for every entry, in table order (usage blocks).
  void xPrintConfigKeys() const;
  // Key and listed value (what Print writes after "key : ") of every entry, in
  // table order. Read right after registration, as in xPrintHelp, the values
  // are the defaults.
  std::vector<std::pair<std::string, std::string>> xRegisteredDefaults() const;
  // Deletes every entry; the bound fields keep their values.
  void xReleaseConfigLines();

  CommonSettings m_common;

 private:
  ConfigLineBase* xFindEntry(const std::string& key) const;
  // Queues a warning for a key no entry has: where it was given, and the
  // registered key nearest to it.
  void xWarnUnknownKey(const std::string& where, const std::string& key);
  // Prints the queued warnings on standard error, after standard output.
  void xFlushWarnings();
  // The mode check of Init: 1, or kInitModeUnknown after its message.
  int xCheckModeName();

  std::string m_prefix = "QRJ: ERR: ";
  std::vector<std::string> m_modeNames;
  std::vector<std::string> m_warnings;
  // Set while the configuration file was named: the usage block then leaves
  // out its "file name required" line.
  bool m_configNamed = false;

  std::vector<std::unique_ptr<ConfigLineBase>> m_entries;
};

}  // namespace view_synthesis

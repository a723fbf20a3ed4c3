#pragma once

#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "common/RunDriver.h"

// The text a program prints for --help: usage line, what it does, the
// configuration syntax, every key by group with its default, the modes and the
// exit codes. The program supplies the texts as tables; the defaults come from
// its registered entries and the mode list from its own mode table.
namespace view_synthesis {

// A key, mode or exit code and what it means (for a key: meaning, unit,
// allowed values; the default is added from the registered entry).
struct HelpItem {
  std::string name;
  std::string text;
};

// Keys printed together under a title; the note (may be empty) concerns all of them.
struct HelpGroup {
  std::string title;
  std::string note;
  std::vector<HelpItem> keys;
};

struct ProgramHelp {
  std::string usage;             // "Usage: depthpack CONFIG [Key=Value ...]"
  std::string about;             // what the program does, one paragraph
  std::vector<HelpGroup> groups;  // every registered key, each in one group
  std::vector<HelpItem> modes;   // a text per name of the program's mode table
  std::string modeNote;          // printed after the mode lines; may be empty
  std::string otherRejections;   // what else this program rejects with -21; may be empty
};

// Key and listed value of every registered entry, in registration order.
using RegisteredValues = std::vector<std::pair<std::string, std::string>>;

// The keys every program registers first: Mode ... StartFrame (xAddFrameEntries).
std::vector<HelpItem> FrameKeyHelp();
// NearestDepthValue1 ... FarthestDepthValue3 (xAddDepthRangeEntries);
// perFrameSource names where per-frame value mode takes the ranges from.
HelpGroup DepthRangeHelp(const std::string& perFrameSource);
// NumberOfThreads (xAddThreadEntry).
HelpGroup ThreadHelp();

// Prints the help on out. Keys are listed by the groups of `help`, each with
// the value `registered` gives for it; a registered key that no group names is
// listed under "Other keys" without text. Modes are listed in the order of
// `modes` (the program's mode table), one line per mode code: a later row with
// an earlier row's code is another spelling and gets no line of its own.
void PrintProgramHelp(FILE* out, const ProgramHelp& help, const RegisteredValues& registered,
                      const std::vector<ModeRow>& modes);

}  // namespace view_synthesis

// --help (any first argument starting with "--") prints each program's help
// on standard output and exits with 0: usage line, every key with its text and
// default, the modes and the exit codes. Without a configuration file the
// programs still print the usage block and exit with -10.

#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "TestSupport.h"

namespace {

using testsupport::RunResult;
using testsupport::TempDir;

struct ProgramCase {
  const char* program;
  const char* usageLine;
  std::vector<std::string> modes;  // the program's mode table, in its order
};

const std::vector<ProgramCase> kPrograms = {
    {"depthpack", "Usage: depthpack CONFIG [Key=Value ...]",
     {"QUARTER", "QUARTER_STACK", "HALF_QUARTER_STACK", "QUARTER_ODD", "FULL_ODD"}},
    {"residualpack", "Usage: residualpack CONFIG [Key=Value ...]",
     {"QUARTER", "QUARTER_L", "QUARTER_STACK", "HALF_QUARTER_STACK", "QUARTER_ODD", "QUARTER_ODD_L",
      "FULL_ODD_L"}},
    {"viewsynth", "Usage: viewsynth [CONFIG] [Key=Value ...]",
     {"QUARTER", "QUARTER_L", "QUARTER_STACK", "HALF_QUARTER_STACK", "QUARTER_ODD", "QUARTER_ODD_L",
      "FULL_ODD_L"}},
};

std::string programPath(const ProgramCase& c) { return testsupport::binDir() + "/" + c.program; }

std::vector<std::string> linesOf(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream stream(text);
  for (std::string line; std::getline(stream, line);) lines.push_back(line);
  return lines;
}

// Key and value of every registered entry as the program lists them ("key :
// value") when it reads a configuration file that sets nothing.
std::vector<std::pair<std::string, std::string>> RegisteredEntries(const ProgramCase& c) {
  const TempDir dir;
  testsupport::writeFile(dir.file("empty.cfg"), "");
  const RunResult r = testsupport::run(programPath(c) + " empty.cfg", dir.path());
  std::vector<std::pair<std::string, std::string>> entries;
  for (const std::string& line : linesOf(r.out)) {
    const size_t separator = line.find(" : ");
    if (separator == std::string::npos || separator == 0 || line.find(' ') < separator) continue;
    entries.emplace_back(line.substr(0, separator), line.substr(separator + 3));
  }
  return entries;
}

struct HelpEntry {
  std::string name;
  std::string text;
};

// The entries of the sections "Keys:", "Modes:" and "Exit codes:" of a help
// text: an entry starts on a line indented by two blanks (its name, then its
// text) and goes on over the lines indented further.
std::map<std::string, std::vector<HelpEntry>> HelpSections(const std::string& help) {
  std::map<std::string, std::vector<HelpEntry>> sections;
  std::vector<HelpEntry>* section = nullptr;
  for (const std::string& line : linesOf(help)) {
    if (line == "Keys:" || line == "Modes:" || line == "Exit codes:") {
      section = &sections[line];
    } else if (section != nullptr && line.rfind("  ", 0) == 0 && line.size() > 2 && line[2] != ' ') {
      const size_t nameEnd = line.find(' ', 2);
      const size_t textStart = line.find_first_not_of(' ', nameEnd);
      section->push_back({line.substr(2, nameEnd - 2), textStart == std::string::npos ? "" : line.substr(textStart)});
    } else if (section != nullptr && !section->empty() && line.rfind("   ", 0) == 0) {
      section->back().text += " " + line.substr(line.find_first_not_of(' '));
    }
  }
  return sections;
}

std::vector<std::string> namesOf(const std::vector<HelpEntry>& entries) {
  std::vector<std::string> names;
  for (const HelpEntry& entry : entries) names.push_back(entry.name);
  return names;
}

TEST(ProgramHelp, ARequestForHelpPrintsTheHelpOnStandardOutputAndExitsZero) {
  const TempDir empty;
  for (const ProgramCase& c : kPrograms) {
    SCOPED_TRACE(c.program);
    const RunResult help = testsupport::run(programPath(c) + " --help", empty.path());
    EXPECT_EQ(help.exitCode, 0);
    EXPECT_EQ(help.err, "");
    EXPECT_EQ(help.out.rfind(std::string(c.usageLine) + "\n", 0), 0u) << help.out;
    for (const char* arguments : {" --version", " --help Mode=QUARTER", " --"}) {
      SCOPED_TRACE(arguments);
      const RunResult r = testsupport::run(programPath(c) + arguments, empty.path());
      EXPECT_EQ(r.exitCode, 0);
      EXPECT_EQ(r.out, help.out);
      EXPECT_EQ(r.err, "");
    }
    // A single dash is no request for help: it names a configuration file.
    const RunResult dash = testsupport::run(programPath(c) + " -h", empty.path());
    EXPECT_EQ(dash.exitCode, -10);
    EXPECT_NE(dash.out.find("failed to open -h parameter file"), std::string::npos) << dash.out;
  }
}

TEST(ProgramHelp, WithoutAConfigurationFileTheUsageBlockListsEveryRegisteredKeyAndTheRunEndsWithMinusTen) {
  const TempDir empty;  // viewsynth without arguments looks for QRJViewSynth.cfg here
  for (const ProgramCase& c : kPrograms) {
    SCOPED_TRACE(c.program);
    const RunResult plain = testsupport::run(programPath(c), empty.path());
    EXPECT_EQ(plain.exitCode, -10);
    std::string expectedKeys = "  Config files parameter set:\n";
    for (const auto& entry : RegisteredEntries(c)) expectedKeys += "    " + entry.first + "\n";
    EXPECT_NE(plain.out.find(expectedKeys + "\n      "), std::string::npos) << plain.out;
    EXPECT_EQ(plain.out.find("Usage:"), std::string::npos) << plain.out;
  }
}

TEST(ProgramHelp, TheHelpGivesEveryRegisteredKeyOnceWithItsTextAndDefaultEveryModeAndEveryExitCode) {
  const TempDir empty;
  for (const ProgramCase& c : kPrograms) {
    SCOPED_TRACE(c.program);
    const auto registered = RegisteredEntries(c);
    ASSERT_FALSE(registered.empty());
    auto sections = HelpSections(testsupport::run(programPath(c) + " --help", empty.path()).out);

    std::map<std::string, std::vector<std::string>> keyTexts;
    for (const HelpEntry& key : sections["Keys:"]) keyTexts[key.name].push_back(key.text);
    for (const auto& [key, value] : registered) {
      const std::vector<std::string> texts = keyTexts[key];
      keyTexts.erase(key);
      if (texts.size() != 1) {
        ADD_FAILURE() << key << " is described " << texts.size() << " times";
        continue;
      }
      // The text, then the default as the listing shows it.
      const std::string tag = " [default: " + (value.empty() ? std::string("empty") : value) + "]";
      const std::string& text = texts.front();
      EXPECT_TRUE(text.size() > tag.size() && text.compare(text.size() - tag.size(), tag.size(), tag) == 0)
          << key << ": " << text;
    }
    for (const auto& described : keyTexts) ADD_FAILURE() << "help of a key that is not registered: " << described.first;

    EXPECT_EQ(namesOf(sections["Modes:"]), c.modes);
    EXPECT_EQ(namesOf(sections["Exit codes:"]),
              (std::vector<std::string>{"0", "-10", "-21", "-60", "-65", "-66", "105"}));
    for (const char* section : {"Modes:", "Exit codes:"}) {
      for (const HelpEntry& entry : sections[section]) EXPECT_NE(entry.text, "") << entry.name;
    }
  }
}

// --list-modes: every program prints the one mode table, a header line and
// tab-separated rows; the rows of a program name its modes in the order its
// mode check and its --help list them, and the help's usage names the option.
TEST(ProgramHelp, ListModesPrintsTheOneModeTableWhoseRowsAreEachProgramsModes) {
  const TempDir empty;
  const std::string header =
      "programs\tmode\tcode\tviews\tgroup\tdepthbind\tdepthbind_width\tdepthbind_height\tdepthbind_bands\t"
      "depthbind_row_step\tresidualsbind_width\tresidualsbind_height\tresiduals_width\tresiduals_height\t"
      "residuals_bands\tresiduals_row_step";
  std::string first;
  for (const ProgramCase& c : kPrograms) {
    SCOPED_TRACE(c.program);
    const RunResult r = testsupport::run(programPath(c) + " --list-modes", empty.path());
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.err, "");
    if (first.empty()) first = r.out;
    EXPECT_EQ(r.out, first) << "the programs print different tables";
    const std::vector<std::string> lines = linesOf(r.out);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines[0], header);

    // The program's rows, by the first column, in table order.
    std::vector<std::string> modes;
    for (size_t i = 1; i < lines.size(); ++i) {
      std::vector<std::string> fields;
      std::istringstream row(lines[i]);
      for (std::string field; std::getline(row, field, '\t');) fields.push_back(field);
      ASSERT_EQ(fields.size(), 16u) << lines[i];
      std::istringstream programs(fields[0]);
      for (std::string program; std::getline(programs, program, ',');) {
        if (program == c.program) modes.push_back(fields[1]);
      }
    }
    EXPECT_EQ(modes, c.modes);
    const std::string help = testsupport::run(programPath(c) + " --help", empty.path()).out;
    EXPECT_NE(help.find("\n       " + std::string(c.program) + " --list-modes "), std::string::npos) << help;
    // The program's mode check takes every listed Mode text and refuses others.
    std::vector<std::string> texts = modes;
    texts.push_back("QUARTER_LL");
    for (const std::string& mode : texts) {
      testsupport::writeFile(empty.file("m.cfg"), "Mode " + mode + "\n");
      const RunResult run = testsupport::run(programPath(c) + " m.cfg", empty.path());
      const bool refused = run.out.find("Mode: ->" + mode + "<- Unknown.") != std::string::npos;
      EXPECT_EQ(refused, mode == "QUARTER_LL") << run.out;
    }
  }
}

}  // namespace

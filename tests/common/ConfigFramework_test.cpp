/*
 * Drives the configuration layer end to end: typed entries bound to member variables, the reader
 * for "Key Value" lines, the "Key=Value" overrides, and the Init sequence that joins them. Two
 * small ParameterBase subclasses register their entries in xSetConfigLines, which also stores the
 * defaults, so that call has to come before any reading. Init then reads the file, applies the
 * overrides, lists the settings, releases the entries and runs the camera step, and a failure ends
 * it early with a negative result. Expected output is compared as text, so the order in which
 * entries are added shows up in the listings and usage blocks.
 */
#include "common/ConfigLine.h"
#include "common/NumberToken.h"
#include "common/ParameterBase.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <ostream>
#include <string>
#include <vector>

#include "TestSupport.h"

using testsupport::TempDir;
using testsupport::writeFile;
using view_synthesis::ConfigTags;
using view_synthesis::ParameterBase;

namespace {

// A small settings class with one entry of every type.
class TestSettings : public ParameterBase {
 public:
  // Tests that call xSetConfigLines directly have no Init to release the entries for them. After
  // Init the list is already empty, so the release must also work with no entries.
  ~TestSettings() override { xReleaseConfigLines(); }

  int Init(int argc, char** argv) override { return xRunInitSequence(argc, argv, defaultFile); }

  using ParameterBase::xNumConfigLines;
  using ParameterBase::xPrintConfigLines;
  using ParameterBase::xReadCommandLine;
  using ParameterBase::xReadConfigFile;
  using ParameterBase::xReadConfigLine;
  using ParameterBase::xSetConfigLines;
  using ParameterBase::xSplitArgument;

  // The order here is the order of the listing and of kUsage and kKeysBlock, so a new entry has to
  // be added to those texts too. The pointer's type selects the kind of entry, and the default is
  // written to the member at once: width is 1280 before any file is read.
  int xSetConfigLines() override {
    xAddEntry("Mode", &mode, "");
    xAddEntry("SourceWidth", &width, 1280);
    xAddEntry("StartFrame", &startFrame, 0);
    xAddEntry("NearestDepthValue1", &near1, 0.0);
    xAddEntry("CameraName1", &cameraName, "cam");
    xAddEntry("Level", &level, -3);
    xAddEntry("Letter", &letter, 'x');
    return xNumConfigLines();
  }

  void xPrintUsage() override { xPrintUsageBlock("Test: ERR: ", {}); }

  // Stands in for the camera lookup, noting how often it ran and how many entries were still
  // registered, and returning whatever result the test has set.
  bool xReadCameraParameters() override {
    ++cameraCalls;
    entriesAtCameraStep = xNumConfigLines();
    return cameraResult;
  }

  std::string mode, cameraName;
  uint32_t width = 0, startFrame = 0;
  double near1 = 0.0;
  int32_t level = 0;
  char letter = 0;

  // Null means that Init has no file to fall back on when the command line names none.
  const char* defaultFile = nullptr;
  bool cameraResult = true;
  int cameraCalls = 0;
  // Starts at -1 so that a step that never ran differs from one that found the list empty.
  int entriesAtCameraStep = -1;
};

// Expected when no file is named and there is no default either.
const char kUsage[] =
    "\nTest: ERR: Config file name required.\n  Config files parameter set:\n"
    "    Mode\n    SourceWidth\n    StartFrame\n    NearestDepthValue1\n    CameraName1\n"
    "    Level\n    Letter\n\n";
// The usage block after a named file that could not be read.
const char kKeysBlock[] =
    "\n  Config files parameter set:\n"
    "    Mode\n    SourceWidth\n    StartFrame\n    NearestDepthValue1\n    CameraName1\n"
    "    Level\n    Letter\n\n";

std::string stopCapture() {
  std::fflush(stdout);
  return testing::internal::GetCapturedStdout();
}

// Runs Init with the given arguments and returns its stdout.
std::string runInit(TestSettings& s, std::vector<std::string> args, int* result) {
  // Init wants writable char pointers, as main receives them. They point into args, which is a
  // copy, and stay valid because the strings are left alone until Init returns.
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  // argv ends with a null pointer as in main, and args.size() does not count it.
  argv.push_back(nullptr);
  testing::internal::CaptureStdout();
  *result = s.Init(static_cast<int>(args.size()), argv.data());
  return stopCapture();
}

// One file text with the values expected after reading it. The values are compared only when
// result is 1, so the rows with -1 carry mere fillers.
struct FileCase {
  const char* name;
  std::string text;
  int result;
  std::string mode;
  uint32_t width;
  std::string cameraName;
};

// GoogleTest finds this by its name and argument type and prints the case name instead of the raw
// bytes of the struct.
void PrintTo(const FileCase& c, std::ostream* os) { *os << c.name; }

class ConfigFileLines : public ::testing::TestWithParam<FileCase> {};

TEST_P(ConfigFileLines, SetTheExpectedValues) {
  const FileCase& c = GetParam();
  TempDir dir;
  writeFile(dir.file("a.cfg"), c.text);
  TestSettings s;
  // Stores the defaults first, so a key that the text leaves out must show 1280 or "cam"
  // afterwards.
  s.xSetConfigLines();
  testing::internal::CaptureStdout();
  EXPECT_EQ(s.xReadConfigFile(dir.file("a.cfg")), c.result);
  // A malformed line is named by its number; nothing else is printed.
  EXPECT_EQ(stopCapture(), c.result == 1 ? "" : "line 1 of " + dir.file("a.cfg") +
                                                    " parameter file: more than three words before the end of "
                                                    "the line or '#'\n");
  if (c.result == 1) {
    EXPECT_EQ(s.mode, c.mode);
    EXPECT_EQ(s.width, c.width);
    EXPECT_EQ(s.cameraName, c.cameraName);
  }
}

// A line may hold a key, a value and two more words. After the third word a single blank leads to
// the fourth, and a second blank fails the line: "Mode v unit " passes, "Mode v unit  # note" and
// "Mode v x y " do not. One CR directly before the line end or the end of the file is dropped and
// others belong to the token, so "c\r\r\n" gives "c\r". A key without a value overwrites the
// default with an empty string or 0. The names become part of the test names and must be unique
// and alphanumeric.
INSTANTIATE_TEST_SUITE_P(
    Syntax, ConfigFileLines,
    ::testing::Values(
        FileCase{"CommentAfterValue", "SourceWidth 1024 # width\n", 1, "", 1024, "cam"},
        FileCase{"CommentEmptyAndBlankLinesChangeNothing", "# SourceWidth 5\n\n \t  \n#\n", 1, "", 1280, "cam"},
        FileCase{"BlanksAndTabsSeparateLikeOne", "  SourceWidth \t  1024\t\n", 1, "", 1024, "cam"},
        FileCase{"KeyCaseMatters", "sourcewidth 5\nMODE Q\n", 1, "", 1280, "cam"},
        FileCase{"LaterLineWins", "SourceWidth 5\nSourceWidth 7\n", 1, "", 7, "cam"},
        FileCase{"KeyAloneGivesEmptyOrZero", "CameraName1\nSourceWidth\n", 1, "", 0, ""},
        FileCase{"FourTokensAccepted", "Mode v x y\n", 1, "v", 1280, "cam"},
        FileCase{"ThreeTokensAndOneBlankAccepted", "Mode v unit \n", 1, "v", 1280, "cam"},
        FileCase{"BlankAfterFourthTokenIsMalformed", "Mode v x y \n", -1, "", 0, ""},
        FileCase{"TwoBlanksAfterThirdTokenIsMalformed", "Mode v x  y\n", -1, "", 0, ""},
        FileCase{"TwoBlanksBeforeCommentIsMalformed", "Mode v unit  # note\n", -1, "", 0, ""},
        FileCase{"LastLineWithoutLineEnd", "Mode A\nSourceWidth 9", 1, "A", 9, "cam"},
        FileCase{"EmptyFileKeepsDefaults", "", 1, "", 1280, "cam"},
        FileCase{"UnknownKeyIgnored", "Foo 1\nMode=Q\nMode B\n", 1, "B", 1280, "cam"},
        FileCase{"NoQuoting", "Mode \"a b\"\n", 1, "\"a", 1280, "cam"},
        FileCase{"CrLfLineEnds", "Mode QUARTER\r\nSourceWidth 640\r\n\r\nCameraName1 c2\r", 1, "QUARTER", 640,
                 "c2"},
        FileCase{"CrLfAfterCommentAndFourTokens", "Mode Q # c\r\nCameraName1 v x y\r\n", 1, "Q", 1280, "v"},
        FileCase{"LoneCrIsPartOfToken", "Mode A\rB\nCameraName1 c\r\r\n", 1, "A\rB", 1280, "c\r"},
        FileCase{"NumberStopsAtText", "SourceWidth 12abc\n", 1, "", 12, "cam"}),
    [](const ::testing::TestParamInfo<FileCase>& testInfo) { return std::string(testInfo.param.name); });

// One text and what it becomes in each of the three integer-like entry types.
struct NumberCase {
  const char* text;
  int32_t asInt;
  uint32_t asUInt;
  char asChar;
};

// atoi results for every text that fits, saturate-then-narrow for the rest.
TEST(ConfigNumbers, ParseLikeAtoiWithoutUndefinedBehaviour) {
  // The number is read as 64 bits and then cut to the target's low bits. 321 is 256 + 65, so a
  // char gets 65, 'A'. -7 becomes 4294967296 - 7 = 4294967289 unsigned, with low byte 0xF9. Text
  // beyond 64 bits saturates: the largest value has its low 32 bits all set, giving -1 and
  // 4294967295, while the smallest has them all clear, giving 0.
  const NumberCase cases[] = {
      {"12", 12, 12u, 12},
      {"  -7x", -7, 4294967289u, static_cast<char>(0xF9)},
      {"-1", -1, 4294967295u, static_cast<char>(0xFF)},
      {"", 0, 0u, 0},
      {"abc", 0, 0u, 0},
      {"+65", 65, 65u, 'A'},
      {"321", 321, 321u, 'A'},
      {"2147483647", 2147483647, 2147483647u, static_cast<char>(0xFF)},
      {"-2147483648", INT32_MIN, 2147483648u, 0},
      {"4294967295", -1, 4294967295u, static_cast<char>(0xFF)},
      {"4294967296", 0, 0u, 0},
      {"99999999999999999999999999", -1, 4294967295u, static_cast<char>(0xFF)},
      {"-99999999999999999999999999", 0, 0u, 0},
  };
  for (const NumberCase& c : cases) {
    SCOPED_TRACE(c.text);
    // Neither this 5 nor the default 1 that the constructors store is an expected result, so a
    // SetValue that changed nothing would be noticed.
    int32_t i = 5;
    uint32_t u = 5;
    char ch = 5;
    view_synthesis::ConfigLineInt(std::string("I"), &i, 1).SetValue(c.text);
    view_synthesis::ConfigLineUInt(std::string("U"), &u, 1).SetValue(c.text);
    view_synthesis::ConfigLineChar(std::string("C"), &ch, 1).SetValue(c.text);
    EXPECT_EQ(i, c.asInt);
    EXPECT_EQ(u, c.asUInt);
    EXPECT_EQ(ch, c.asChar);
  }
  // Reading stops at the first character that does not fit, so " -2.5e1x" gives -25. Hexadecimal
  // is accepted, and overflow gives HUGE_VAL instead of an error.
  const std::pair<const char*, double> doubles[] = {
      {"2.5", 2.5}, {" -2.5e1x", -25.0}, {"0x10", 16.0}, {"", 0.0}, {"z1", 0.0}, {"1e400", HUGE_VAL}};
  for (const auto& [text, value] : doubles) {
    double d = 7.0;
    view_synthesis::ConfigLineDbl(std::string("D"), &d, 1.0).SetValue(text);
    EXPECT_EQ(d, value) << text;
  }
}

TEST(ConfigEntries, StoreDefaultsCarryTypeCodesAndPrintTheirFormats) {
  std::string str = "old";
  double dbl = 0;
  int32_t in = 0;
  uint32_t un = 0;
  char ch = 0;
  view_synthesis::ConfigLineStr s("Mode", &str, "QUARTER");
  view_synthesis::ConfigLineDbl d("NearestDepthValue1", &dbl, 0.0);
  view_synthesis::ConfigLineInt i("Level", &in, -3);
  view_synthesis::ConfigLineUInt u("StartFrame", &un, -1);
  view_synthesis::ConfigLineChar c("Letter", &ch, 'A');
  EXPECT_EQ(str, "QUARTER");
  EXPECT_EQ(un, 4294967295u);
  // The order matters: the type codes run from 1 to 5 as string, double, int, unsigned, char, and
  // the loop compares each with its index plus one.
  const view_synthesis::ConfigLineBase* all[] = {&s, &d, &i, &u, &c};
  for (int k = 0; k < 5; ++k) EXPECT_EQ(all[k]->GetType(), k + 1);

  testing::internal::CaptureStdout();
  // An unsigned entry prints as a signed number, so the stored 4294967295 is listed as -1. Doubles
  // print with six decimals, which turns 1.23456789 into 1.234568.
  for (const auto* entry : all) entry->Print(stdout);
  d.SetValue("1.23456789");
  s.SetValue("");
  d.Print(stdout);
  s.Print(stdout);
  EXPECT_EQ(stopCapture(),
            "Mode : QUARTER\nNearestDepthValue1 : 0.000000\nLevel : -3\nStartFrame : -1\nLetter : A\n"
            "NearestDepthValue1 : 1.234568\nMode : \n");
}

// One override with its output, the settings afterwards and the result of reading the command
// line.
struct ArgumentCase {
  const char* argument;
  std::string message;
  std::string mode;
  uint32_t startFrame;
  std::string cameraName;
  int result = 1;  // -1: an argument without '=' refuses the run
};

TEST(ConfigCommandLine, AppliesOverridesAndReportsBadArguments) {
  // '#' cuts off the rest of an argument before '=' is looked for: "Mode#=x" shrinks to "Mode" and
  // refuses the run, while "Mode=A#=B" sets A. With an '=' present, an empty value or a second '='
  // costs only a message and leaves the setting alone, and an empty key is passed over silently.
  // Blanks are not trimmed, so "Mode " is an unknown key and "a b" is stored whole.
  const ArgumentCase cases[] = {
      {"Mode", "Unknown argument [Mode]\nQRJ: ERR: Command line: ->Mode<- is no Key=Value override.\n\n", "keep", 3,
       "cam", -1},
      {"StartFrame 5", "Unknown argument [StartFrame 5]\nQRJ: ERR: Command line: ->StartFrame 5<- is no Key=Value "
       "override.\n\n", "keep", 3, "cam", -1},
      {"Mode#=x", "Unknown argument [Mode#=x]\nQRJ: ERR: Command line: ->Mode#=x<- is no Key=Value override.\n\n",
       "keep", 3, "cam", -1},
      {"Mode=", "Unknown argument [Mode=]\n", "keep", 3, "cam"},
      {"Mode=A=B", "Unknown argument [Mode=A=B]\n", "keep", 3, "cam"},
      {"Mode=#x", "Unknown argument [Mode=#x]\n", "keep", 3, "cam"},
      {"=5", "", "keep", 3, "cam"},
      {"Foo=1", "Unknown parameter [Foo]\n", "keep", 3, "cam"},
      {"Mode =1", "Unknown parameter [Mode ]\n", "keep", 3, "cam"},
      {"mode=1", "Unknown parameter [mode]\n", "keep", 3, "cam"},
      {"Mode=QUARTER", "", "QUARTER", 3, "cam"},
      {"Mode=A#=B", "", "A", 3, "cam"},
      {"StartFrame=12#x", "", "keep", 12, "cam"},
      {"StartFrame=12abc", "", "keep", 12, "cam"},
      {"StartFrame=-1", "", "keep", 4294967295u, "cam"},
      {"CameraName1=a b", "", "keep", 3, "a b"},
  };
  for (const ArgumentCase& c : cases) {
    SCOPED_TRACE(c.argument);
    TestSettings s;
    s.xSetConfigLines();
    // Set after xSetConfigLines, which would overwrite them with its defaults. "keep" and 3 differ
    // from the defaults "" and 0, so a setting that was reset is told apart from one left
    // untouched.
    s.mode = "keep";
    s.startFrame = 3;
    // Overrides begin at the third argument. Were the file name taken for one, its missing '='
    // would turn each result into -1.
    std::string program = "prog", file = "a.cfg", argument = c.argument;
    char* argv[] = {program.data(), file.data(), argument.data(), nullptr};
    testing::internal::CaptureStdout();
    EXPECT_EQ(s.xReadCommandLine(3, argv), c.result);
    EXPECT_EQ(stopCapture(), c.message);
    EXPECT_EQ(s.mode, c.mode);
    EXPECT_EQ(s.startFrame, c.startFrame);
    EXPECT_EQ(s.cameraName, c.cameraName);
  }
}

TEST(ConfigCommandLine, SplitsIntoKeyAndValue) {
  TestSettings s;
  ConfigTags tags;
  EXPECT_EQ(s.xSplitArgument("Key=Value#rest", &tags), 1);
  EXPECT_EQ(tags[0], "Key");
  EXPECT_EQ(tags[1], "Value");
  // An empty key still counts as a successful split; it is the command line reader that passes
  // over it.
  EXPECT_EQ(s.xSplitArgument("=5", &tags), 1);
  EXPECT_EQ(tags[0], "");
  // Without a place to store the tags, both functions must answer -1.
  EXPECT_EQ(s.xSplitArgument("Key=Value", nullptr), -1);
  EXPECT_EQ(s.xReadConfigLine(stdin, nullptr), -1);
}

TEST(ConfigInit, ListsSettingsAfterOverridesAndReleasesEntriesBeforeCameraStep) {
  TempDir dir;
  writeFile(dir.file("a.cfg"), "Mode FILE\nStartFrame 4\nNearestDepthValue1 2.5\nLetter 66\n");
  TestSettings s;
  int result = 0;
  // Covers a value that beats the file's (ARG over FILE) and two bad overrides that are reported
  // before the listing but do not stop the run.
  const std::string out = runInit(s, {"prog", dir.file("a.cfg"), "Mode=ARG", "Bad=", "Foo=2"}, &result);
  EXPECT_EQ(result, 1);
  // Letter is B because the file's 66 is read as a number and stored as that character code.
  EXPECT_EQ(out,
            "Unknown argument [Bad=]\nUnknown parameter [Foo]\n"
            "Mode : ARG\nSourceWidth : 1280\nStartFrame : 4\nNearestDepthValue1 : 2.500000\n"
            "CameraName1 : cam\nLevel : -3\nLetter : B\n");
  EXPECT_EQ(s.cameraCalls, 1);
  // Zero, and not seven, shows that the entries are released before the camera step. The values
  // outlive them because they are stored in the settings object.
  EXPECT_EQ(s.entriesAtCameraStep, 0);
  EXPECT_EQ(s.mode, "ARG");
}

TEST(ConfigInit, FailuresPrintTheUsageBlockAndRelease) {
  TempDir dir;
  writeFile(dir.file("bad.cfg"), "Mode A\nMode v x y z\nSourceWidth 4\n");
  writeFile(dir.file("good.cfg"), "SourceWidth 8\n");
  // The rows follow the order in which Init can fail: file, overrides, camera step. The last two
  // expect no usage block, and the camera failure comes after the listing has been printed.
  struct Case {
    const char* name;
    std::vector<std::string> args;
    const char* defaultFile;
    bool cameraResult;
    std::string out;
  } cases[] = {
      {"NoArgumentAndNoDefault", {"prog"}, nullptr, true, kUsage},
      // A named file that cannot be read says why; the usage block then
      // leaves out its "file name required" line.
      {"MissingFile", {"prog", dir.file("none.cfg")}, nullptr, true,
       "failed to open " + dir.file("none.cfg") + " parameter file: No such file or directory\n" + kKeysBlock},
      {"DirectoryAsFile", {"prog", dir.path()}, nullptr, true,
       "failed to open " + dir.path() + " parameter file: Is a directory\n" + kKeysBlock},
      {"MalformedLine", {"prog", dir.file("bad.cfg")}, nullptr, true,
       "line 2 of " + dir.file("bad.cfg") + " parameter file: more than three words before the end of the line or "
       "'#'\n" + kKeysBlock},
      {"MissingDefaultFile", {"prog"}, "QRJ_no_such_file.cfg", true,
       std::string("failed to open QRJ_no_such_file.cfg parameter file: No such file or directory\n") + kKeysBlock},
      // An override without '=' refuses the run before the listing.
      {"ArgumentWithoutEquals", {"prog", dir.file("good.cfg"), "SourceWidth", "StartFrame=2"}, nullptr, true,
       "Unknown argument [SourceWidth]\nQRJ: ERR: Command line: ->SourceWidth<- is no Key=Value override.\n\n"},
      {"CameraStepFails", {"prog", dir.file("good.cfg")}, nullptr, false,
       "Mode : \nSourceWidth : 8\nStartFrame : 0\nNearestDepthValue1 : 0.000000\nCameraName1 : cam\n"
       "Level : -3\nLetter : x\n"},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestSettings s;
    s.defaultFile = c.defaultFile;
    s.cameraResult = c.cameraResult;
    int result = 0;
    EXPECT_EQ(runInit(s, c.args, &result), c.out);
    EXPECT_EQ(result, -1);
    // A failed Init must leave no entries behind, wherever it stopped.
    EXPECT_EQ(s.xNumConfigLines(), 0);
    // Only the row whose camera step is set to fail gets as far as calling it.
    EXPECT_EQ(s.cameraCalls, c.cameraResult ? 0 : 1);
  }
}

TEST(ConfigInit, UnknownKeysAreWarnedOnStandardErrorWithTheNearestKey) {
  TempDir dir;
  writeFile(dir.file("a.cfg"), "# typos\nSourceWidht 456\nsourcewidth 5\nStartFrame 4\n");
  TestSettings s;
  int result = 0;
  // Started before runInit, which captures standard output by itself; the two captures are
  // independent.
  testing::internal::CaptureStderr();
  const std::string out = runInit(s, {"prog", dir.file("a.cfg"), "StartFrme=2", "=5"}, &result);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(result, 1);
  // Standard output keeps its lines; the warnings follow it on standard error.
  EXPECT_EQ(out,
            "Unknown parameter [StartFrme]\nMode : \nSourceWidth : 1280\nStartFrame : 4\n"
            "NearestDepthValue1 : 0.000000\nCameraName1 : cam\nLevel : -3\nLetter : x\n");
  // Unknown keys in the file are named on standard error only, an unknown override on both
  // streams, and "=5" on neither.
  EXPECT_EQ(err, "warning: " + dir.file("a.cfg") + " line 2: unknown key SourceWidht, ignored (did you mean SourceWidth?)\n"
                 "warning: " + dir.file("a.cfg") + " line 3: unknown key sourcewidth, ignored (did you mean SourceWidth?)\n"
                 "warning: command line: unknown key StartFrme, ignored (did you mean StartFrame?)\n");
}

// Settings with the common frame keys, so that Init checks their Mode.
class ModeSettings : public ParameterBase {
 public:
  ~ModeSettings() override { xReleaseConfigLines(); }
  int Init(int argc, char** argv) override { return xRunInitSequence(argc, argv, nullptr); }
  int xSetConfigLines() override {
    // Registers the shared frame keys, Mode among them, in place of entries of its own.
    xAddFrameEntries();
    return xNumConfigLines();
  }
  void xPrintUsage() override { xPrintUsageBlock("Test: ERR: ", {}); }
  bool xReadCameraParameters() override {
    ++cameraCalls;
    return true;
  }
  int cameraCalls = 0;
};

TEST(ConfigInit, AModeOutsideTheTableIsRefusedBeforeTheCameraLookup) {
  TempDir dir;
  writeFile(dir.file("a.cfg"), "SourceWidth 8\n");
  const std::vector<std::string> withL = {"QUARTER", "QUARTER_STACK", "QUARTER_L"};
  const std::vector<std::string> withoutL = {"QUARTER", "QUARTER_STACK"};
  const std::string known = "Test: ERR: Config parameter: Mode: the modes are ";
  // QUATER_L is taken as QUARTER_L only if the table holds QUARTER_L; the listing still shows the
  // spelling given, and GetMode returns the table's. Other near misses are refused with a
  // suggestion. "Mode=#" loses its value to the '#', so Mode stays empty and is refused without
  // one.
  struct Case {
    const char* mode;
    std::vector<std::string> table;
    int result;
    std::string modeAfter;  // the Mode the run goes on with
    std::string message;    // the end of standard output
  } cases[] = {
      {"Mode=QUARTER_STACK", withL, 1, "QUARTER_STACK", "Mode : QUARTER_STACK\n"},
      {"Mode=QUATER_L", withL, 1, "QUARTER_L", "Mode : QUATER_L\n"},
      {"Mode=QUARTER_STAK", withL, view_synthesis::kInitModeUnknown, "",
       "Test: ERR: Config parameter: Mode: ->QUARTER_STAK<- Unknown.\n" + known +
           "QUARTER, QUARTER_STACK, QUARTER_L (did you mean QUARTER_STACK?).\n\n"},
      {"Mode=QUATER_L", withoutL, view_synthesis::kInitModeUnknown, "",
       "Test: ERR: Config parameter: Mode: ->QUATER_L<- Unknown.\n" + known +
           "QUARTER, QUARTER_STACK (did you mean QUARTER?).\n\n"},
      {"Mode=#", withoutL, view_synthesis::kInitModeUnknown, "",
       "Test: ERR: Config parameter: Mode: -><- Unknown.\n" + known + "QUARTER, QUARTER_STACK.\n\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    ModeSettings s;
    // Has to come before Init, which checks Mode against this table and starts its messages with
    // this prefix.
    s.SetRunTable("Test: ERR: ", c.table);
    std::vector<std::string> args = {"prog", dir.file("a.cfg"), c.mode};
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    testing::internal::CaptureStdout();
    const int result = s.Init(3, argv.data());
    const std::string out = stopCapture();
    EXPECT_EQ(result, c.result);
    // A refused Mode must end the run before the camera step.
    EXPECT_EQ(s.cameraCalls, c.result == 1 ? 1 : 0);
    // Searched for and not compared whole, since an accepted run also lists the other frame keys.
    EXPECT_NE(out.find(c.message), std::string::npos) << out;
    if (c.result == 1) {
      EXPECT_EQ(s.GetMode(), c.modeAfter);
    }
  }
}

TEST(ConfigInit, FallsBackToTheDefaultFileWithoutArguments) {
  TempDir dir;
  writeFile(dir.file("default.cfg"), "SourceWidth 16\r\n");
  TestSettings s;
  const std::string name = dir.file("default.cfg");
  // Points into name, which therefore has to outlive the Init call.
  s.defaultFile = name.c_str();
  int result = 0;
  runInit(s, {"prog"}, &result);
  EXPECT_EQ(result, 1);
  EXPECT_EQ(s.width, 16u);
}

// A line of up to 4096 characters is read as any other; the first character
// past that, or a NUL byte, ends the reading at once and refuses the file, so
// an endless input (a device such as /dev/zero) cannot hold the program.
TEST(ConfigFile, LinesPastTheLimitOrWithANulRefuseTheFileWithoutReadingOn) {
  TempDir dir;
  const size_t limit = view_synthesis::kMaxTokenChars;
  // "CameraName1 " takes 12 characters, which leaves 4096 - 12 = 4084 for the value.
  const std::string value(limit - std::string("CameraName1 ").size(), 'v');  // a line of exactly the limit
  const std::string refusedLong = " parameter file: longer than 4096 characters\n";
  const std::string refusedNul = " parameter file: a NUL byte, no text\n";
  // The first row reaches the limit exactly, and its CR LF does not count towards it; one more v
  // makes 4097 and is refused. Comment lines obey the same limit. In the last row the first NUL
  // ends the reading, so the message is about the NUL although the line is far longer than 4096.
  // The NULs are built with std::string(n, '\0') because appending a literal stops at its first
  // NUL.
  struct Case {
    std::string text;
    int result;
    std::string cameraName;  // as read
    std::string output;      // printed after "line N of <file>"
  } cases[] = {
      {"CameraName1 " + value + "\r\nSourceWidth 2\n", 1, value, ""},
      {"CameraName1 " + value + "v\nSourceWidth 2\n", -1, "", "line 1 of"},
      {"# " + std::string(limit, 'c') + "\nSourceWidth 2\n", -1, "", "line 1 of"},
      {"CameraName1 a\nSourceWidth 2\n" + std::string(3 << 20, 'x'), -1, "", "line 3 of"},
      {"CameraName1 a\nMode Q" + std::string(1, '\0') + "UARTER\n", -1, "", "line 2 of"},
      {"# comment\n" + std::string(1 << 20, '\0'), -1, "", "line 2 of"},
  };
  for (const Case& c : cases) {
    // Shortened because some of the texts are megabytes long.
    SCOPED_TRACE(c.text.substr(0, 60));
    writeFile(dir.file("big.cfg"), c.text);
    TestSettings s;
    s.xSetConfigLines();
    testing::internal::CaptureStdout();
    const int result = s.xReadConfigFile(dir.file("big.cfg"));
    const std::string out = testing::internal::GetCapturedStdout();
    // An ASSERT, because the checks below are chosen by the expected result and mean nothing if
    // the actual one differs.
    ASSERT_EQ(result, c.result);
    if (c.result == 1) {
      EXPECT_EQ(out, "");
      EXPECT_EQ(s.cameraName, c.cameraName);
      EXPECT_EQ(s.width, 2u);
    } else {
      const bool nul = c.text.find('\0') != std::string::npos;
      EXPECT_EQ(out, c.output + " " + dir.file("big.cfg") + (nul ? refusedNul : refusedLong));
    }
  }
}

}  // namespace

/*
 * Builds and prints a program's help text: usage, configuration syntax, keys with their defaults,
 * modes and exit codes. The public helpers return ready-made key descriptions that a program puts
 * into its ProgramHelp, and PrintProgramHelp joins them by name with the registered keys and the
 * mode rows. Defaults come from the registered values, so the descriptions need not repeat them.
 * Nearly all text passes through one word wrapper, which sets the line breaks.
 */
#include "common/ProgramHelp.h"

#include <set>
#include <sstream>

namespace view_synthesis {

namespace {

// Lines are wrapped to fit an 80-column terminal; names stand in a column of
// their own, their texts start at kTextColumn.
constexpr size_t kLineWidth = 79;
constexpr size_t kNameIndent = 2;
constexpr size_t kTextColumn = 24;

// The literals join without a break, so each piece but the last needs its closing blank, or two
// words would run together.
const char* const kConfigSyntax =
    "CONFIG holds one \"Key Value\" per line: blanks or tabs between them, values are single words, "
    "'#' starts a comment, lines end in LF or CR LF. Keys the file does not name keep their defaults, "
    "keys the program does not know are ignored with a warning on standard error that names the nearest "
    "known key. Each Key=Value argument after CONFIG overrides the file, applied left to right ('#' ends "
    "the argument); an argument without '=' refuses the run. Every setting is listed before the run starts. "
    "A configuration file whose name starts with -- is given as ./--name.";

// Any run of white space separates words, so line breaks and double blanks in a help text do not
// reach the output.
std::vector<std::string> wordsOf(const std::string& text) {
  std::istringstream stream(text);
  std::vector<std::string> words;
  for (std::string word; stream >> word;) words.push_back(word);
  return words;
}

// Appends the words to line (which holds what precedes them) and prints the
// result wrapped between words; continuation lines start at indent.
void printWrapped(FILE* out, std::string line, size_t indent, const std::vector<std::string>& words) {
  bool lineHasWord = false;
  for (const std::string& word : words) {
    // A word of 8 characters still fits after 70, as 70 + 1 + 8 = 79, while one of 9 wraps. The
    // first word of a line is placed untested, so an overlong word sticks out past the width and
    // never leaves an empty line before it.
    if (lineHasWord && line.size() + 1 + word.size() > kLineWidth) {
      std::fprintf(out, "%s\n", line.c_str());
      line.assign(indent, ' ');
      lineHasWord = false;
    }
    if (lineHasWord) line += ' ';
    line += word;
    lineHasWord = true;
  }
  // Removes the column padding when an entry has no text. On a line of blanks only,
  // find_last_not_of gives npos, and npos + 1 wraps to 0, so the whole line is erased.
  line.erase(line.find_last_not_of(' ') + 1);
  std::fprintf(out, "%s\n", line.c_str());
}

// One entry: the name indented, its text from kTextColumn on (on the next line
// when the name reaches into that column). The tag, e.g. "[default: 0]", ends
// the text and is never split.
void printEntry(FILE* out, const std::string& name, const std::string& text, const std::string& tag = "") {
  std::string line = std::string(kNameIndent, ' ') + name;
  if (line.size() + 1 >= kTextColumn) {
    std::fprintf(out, "%s\n", line.c_str());
    line.clear();
  }
  line.resize(kTextColumn, ' ');
  std::vector<std::string> words = wordsOf(text);
  // Added after the splitting, so the tag counts as one word despite its blanks.
  if (!tag.empty()) words.push_back(tag);
  printWrapped(out, line, kTextColumn, words);
}

void printParagraph(FILE* out, const std::string& text) { printWrapped(out, "", 0, wordsOf(text)); }

// The result points into registered and is valid only while that list is unchanged; null means the
// key is not there.
const std::string* findValue(const RegisteredValues& registered, const std::string& key) {
  for (const auto& entry : registered) {
    if (entry.first == key) return &entry.second;
  }
  return nullptr;
}

// "[default: value]" of a key, from its registered entry.
std::string defaultTag(const std::string& key, const RegisteredValues& registered) {
  const std::string* value = findValue(registered, key);
  // A described key that the program did not register is shown with this mark, which makes a
  // misspelt name visible in the help.
  if (value == nullptr) return "[not a key of this program]";
  return "[default: " + (value->empty() ? std::string("empty") : *value) + "]";
}

const HelpItem* findItem(const std::vector<HelpItem>& items, const std::string& name) {
  for (const HelpItem& item : items) {
    if (item.name == name) return &item;
  }
  return nullptr;
}

// Any count other than 2 gets the three-view text.
std::string viewsText(int views) { return views == 2 ? "2 views (cameras 1, 2)." : "3 views (cameras 1, 2, 3)."; }

// otherRejections is put between "; " and the closing full stop, so it must be a phrase without
// end punctuation; when empty, the separator goes too.
std::vector<HelpItem> exitCodeHelp(const std::string& otherRejections) {
  const std::string rejected =
      "settings rejected: unknown Mode; odd, zero or oversized picture size (3 x W x H above 2^31 - 1 "
      "bytes); inconsistent depth ranges; NumberOfThreads out of range" +
      (otherRejections.empty() ? std::string() : "; " + otherRejections) + ".";
  return {
      {std::to_string(kExitDone), "done; also when the input data ended early (\"QRJ: Data files: EOF.\"), "
                                  "and after --help."},
      {std::to_string(kExitSettingsNotLoaded),
       "settings not loaded: no or unreadable configuration file, a malformed line, a command-line "
       "argument without '=', camera parameter file missing, camera not found or incomplete."},
      {std::to_string(kExitSettingsRejected), rejected},
      {std::to_string(kExitFiles),
       "an input file cannot be opened or read, an output file cannot be created, an output names the "
       "same file as an input or another output, an input sequence is too short for its first frame, or "
       "a DepthBind or ResidualsBind is not a whole number of frames of the mode (all checked before any "
       "output is created)."},
      {std::to_string(kFrameProcessingFailed), "processing of a frame failed."},
      {std::to_string(kExitWriteFailed), "writing a frame failed, or an output file failed to close."},
      {std::to_string(kExitNoProcessing), "the processing object could not be built."},
  };
}

}  // namespace

// The names must match the registered keys letter for letter, since both the default lookup and
// the list of other keys compare them exactly.
std::vector<HelpItem> FrameKeyHelp() {
  return {
      {"Mode", "Packing mode: one of the modes below, exactly as written (case-sensitive). Required."},
      {"SourceWidth",
       "Width W of the source pictures, in pixels (luma samples); the packed frame sizes follow from it "
       "and the mode. Even, not 0, and 3 x W x H at most 2^31 - 1."},
      {"SourceHeight", "Height H of the source pictures, in pixels; the same rules as SourceWidth."},
      {"TotalNumberOfFrames", "Number of frames to process, from StartFrame on; 0 processes none."},
      {"StartFrame",
       "Index of the first frame read from the input sequences (0 is a file's first frame); frame 0 of "
       "every output belongs to it."},
  };
}

// perFrameSource completes the last sentence of the note, so it has to be a noun phrase without a
// full stop.
HelpGroup DepthRangeHelp(const std::string& perFrameSource) {
  return {"Depth ranges",
          "Z (distance along the optical axis, in the units of the camera positions) of depth level 255, "
          "the nearest, and of level 0, the farthest, per camera. Positive and negative values must not "
          "be mixed; a camera's near and far must differ and not both be 0. Camera 3's range is ignored "
          "in the two-view modes. NearestDepthValue1 and FarthestDepthValue1 both 0 select per-frame "
          "value mode: the ranges and the cameras' x translations then come frame by frame from " +
              perFrameSource + ".",
          {
              {"NearestDepthValue1", "Z near of camera 1 (left)."},
              {"FarthestDepthValue1", "Z far of camera 1 (left)."},
              {"NearestDepthValue2", "Z near of camera 2 (centre)."},
              {"FarthestDepthValue2", "Z far of camera 2 (centre)."},
              {"NearestDepthValue3", "Z near of camera 3 (right); three-view modes."},
              {"FarthestDepthValue3", "Z far of camera 3 (right); three-view modes."},
          }};
}

// The empty note makes the printed heading just "Threads:".
HelpGroup ThreadHelp() {
  return {"Threads",
          "",
          {{"NumberOfThreads",
            "Threads of the run: 0 = every core, 1 = one frame at a time on one thread, at most " +
                std::to_string(kMaxThreads) +
                ". The outputs are the same bytes for every thread count."}}};
}

void PrintProgramHelp(FILE* out, const ProgramHelp& help, const RegisteredValues& registered,
                      const std::vector<ModeRow>& modes) {
  // The usage text is printed unwrapped, so its own line breaks and indents are kept.
  std::fprintf(out, "%s\n\n", help.usage.c_str());
  printParagraph(out, help.about);
  std::fprintf(out, "\n");
  printParagraph(out, kConfigSyntax);

  std::fprintf(out, "\nKeys:\n");
  std::set<std::string> described;
  for (const HelpGroup& group : help.groups) {
    std::fprintf(out, "\n");
    printParagraph(out, group.title + ":" + (group.note.empty() ? "" : " " + group.note));
    for (const HelpItem& key : group.keys) {
      printEntry(out, key.name, key.text, defaultTag(key.name, registered));
      described.insert(key.name);
    }
  }
  bool otherKeysTitled = false;
  // Registered keys that no group describes are still listed, with their default alone, so a newly
  // added key cannot be missing from the help. The heading appears only once such a key is found.
  for (const auto& entry : registered) {
    if (described.count(entry.first) != 0) continue;
    if (!otherKeysTitled) std::fprintf(out, "\nOther keys:\n");
    otherKeysTitled = true;
    printEntry(out, entry.first, "", defaultTag(entry.first, registered));
  }

  std::fprintf(out, "\nModes:\n");
  std::set<int> codesListed;
  for (const ModeRow& mode : modes) {
    // Rows that share a code are one mode under several names; only the first is shown, so the
    // order of modes decides which name users see.
    if (!codesListed.insert(mode.code).second) continue;
    const HelpItem* item = findItem(help.modes, mode.name);
    // A mode without a description is still listed, but by its name alone, without the view count.
    printEntry(out, mode.name, item == nullptr ? "" : viewsText(mode.views) + " " + item->text);
  }
  if (!help.modeNote.empty()) {
    std::fprintf(out, "\n");
    printParagraph(out, help.modeNote);
  }

  std::fprintf(out, "\nExit codes:\n");
  for (const HelpItem& code : exitCodeHelp(help.otherRejections)) printEntry(out, code.name, code.text);
  // 256 - 10 = 246 and 256 - 21 = 235, for example. These numbers are fixed text, unlike the codes
  // listed above, which come from the constants, so a changed constant needs a change here too.
  printParagraph(out, "(As an 8-bit process status the negative codes show up as 256 plus the code: "
                      "246, 235, 196, 191, 190.)");
}

}  // namespace view_synthesis

// Configuration lines: a whole configuration file, then the same bytes split at
// line ends as Key=Value command-line arguments.
#include <cmath>
#include <string>
#include <vector>

#include "FuzzInput.h"
#include "common/NumberToken.h"
#include "common/ParameterBase.h"

namespace {

class FuzzSettings : public view_synthesis::ParameterBase {
 public:
  int Init(int, char**) override { return 1; }
  int Run(FILE* file, std::vector<char*>& args) {
    xSetConfigLines();
    const int result = xReadConfigStream(file, "fuzz.cfg");
    FUZZ_CHECK(result == 1 || result == -1);
    // A value from the file is never longer than the token limit (arguments may be).
    FUZZ_CHECK(name.size() <= view_synthesis::kMaxTokenChars);
    xReadCommandLine(int(args.size()), args.data());
    xPrintConfigLines();
    xReleaseConfigLines();
    return result;
  }

 protected:
  int xSetConfigLines() override {
    xAddFrameEntries();
    xAddDepthRangeEntries();
    xAddEntry("Name", &name, "");
    xAddEntry("Offset", &offset, 0);
    xAddEntry("Letter", &letter, 'a');
    return xNumConfigLines();
  }
  void xPrintUsage() override {}
  bool xReadCameraParameters() override { return true; }

 private:
  std::string name;
  int32_t offset = 0;
  char letter = 0;
};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  SilenceStandardOutput();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzInput input(data, size);
  // Arguments: argv[0], argv[1] (the file name), then one per line.
  std::vector<std::string> words = {"fuzz", "fuzz.cfg", ""};
  for (size_t i = 0; i < size; ++i) {
    if (data[i] == '\n') {
      words.emplace_back();
    } else {
      words.back().push_back(char(data[i]));
    }
  }
  std::vector<char*> args;
  for (std::string& word : words) args.push_back(word.data());
  FuzzSettings settings;
  settings.Run(input.file(), args);
  return 0;
}

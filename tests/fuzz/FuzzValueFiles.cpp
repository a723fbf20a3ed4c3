// Per-frame value files: the number reader on every token, and a group of
// three files (the same bytes) read to its end as the packers read them.
#include <unistd.h>

#include <cmath>
#include <string>
#include <vector>

#include "FuzzInput.h"
#include "common/NumberToken.h"
#include "common/ValueFileGroup.h"

using namespace view_synthesis;

namespace {

// Feeds the input to the number reader token by token, then to a ValueFileGroup that opens one
// scratch file under three names. The group takes paths, so the bytes must be on disk first; the
// path is made once per process, rewritten for each input and removed at exit.
std::string scratchPath;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  SilenceStandardOutput();
  char pattern[] = "/tmp/qrjfuzz-values-XXXXXX";
  const int fd = mkstemp(pattern);
  if (fd < 0) std::abort();
  close(fd);
  scratchPath = pattern;
  std::atexit([] { unlink(scratchPath.c_str()); });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Covers a caller that did not run the initializer; once the path is set, this does nothing.
  if (scratchPath.empty()) LLVMFuzzerInitialize(nullptr, nullptr);
  {
    FuzzInput input(data, size);
    std::string token;
    for (;;) {
      double value = 0.0;
      const NumberRead read = ReadNumber(input.file(), kBlankSeparated, &value, &token);
      FUZZ_CHECK(token.size() <= kMaxTokenChars + 1);
      if (read == NumberRead::Number) {
        FUZZ_CHECK(std::isfinite(value));
        continue;
      }
      // A refused token does not end the loop, so the reader must move past it or this would never
      // finish.
      if (read != NumberRead::NotANumber) break;
    }
  }

  FILE* scratch = std::fopen(scratchPath.c_str(), "wb");
  if (!scratch) std::abort();
  // Opening with "wb" has already emptied the file, so an empty input needs no write and no bytes
  // of the previous input remain.
  if (size) std::fwrite(data, 1, size, scratch);
  std::fclose(scratch);
  ValueFileGroup group;
  FUZZ_CHECK(group.Open({{"Near1", scratchPath}, {"Far1", scratchPath}, {"Trans1", scratchPath}}));
  std::vector<double> values;
  if (group.ReadFirstValues("FUZZ: ", &values)) {
    FUZZ_CHECK(values.size() == 3);
    std::string console;
    while (group.ReadNextValues("FUZZ: ", &values, console) == NumberRead::Number)
      for (double v : values) FUZZ_CHECK(std::isfinite(v));
  }
  FUZZ_CHECK(group.Close());
  return 0;
}

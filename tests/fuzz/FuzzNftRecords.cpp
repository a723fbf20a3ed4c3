// NFT records: 27 numbers each, read record by record to the end of the file.
#include <cmath>
#include <string>

#include "FuzzInput.h"
#include "viewsynth/NftRecord.h"

using namespace view_synthesis;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzInput input(data, size);
  for (;;) {
    viewsynth::NftRecord record{};
    std::string refused;
    const NumberRead read = viewsynth::ReadNftRecord(input.file(), record, &refused);
    FUZZ_CHECK(refused.size() <= kMaxTokenChars + 1);
    if (read != NumberRead::Number) {
      // A record is refused, or the file ends: a reader stops there.
      if (read != NumberRead::NotANumber) FUZZ_CHECK(refused.empty());
      break;
    }
    for (double v : record) FUZZ_CHECK(std::isfinite(v));
  }
  return 0;
}

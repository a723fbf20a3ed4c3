#include "viewsynth/NftRecord.h"

namespace view_synthesis::viewsynth {

namespace {

// The 27th number ends at a comma too, but leaves it for the next record.
constexpr TokenPolicy kLastNumber{",", false};

}  // namespace

NumberRead ReadNftRecord(FILE* file, NftRecord& record, std::string* refused) {
  std::string token;
  for (int i = 0; i < kNftNumbers; ++i) {
    // "%lf," takes the comma after numbers 1-26; after the 27th it stays.
    const TokenPolicy& policy = i + 1 < kNftNumbers ? kCommaSeparated : kLastNumber;
    const NumberRead read = ReadNumber(file, policy, &record[size_t(i)], &token);
    if (read == NumberRead::Number) continue;
    if (read == NumberRead::NotANumber && refused) *refused = token;
    return read;
  }
  return NumberRead::Number;
}

}  // namespace view_synthesis::viewsynth

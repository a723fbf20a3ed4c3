#include "viewsynth/NftRecord.h"

namespace view_synthesis::viewsynth {

namespace {

// The widest number text read (the width keeps the reader's memory bounded);
// a number that fills it is taken as malformed rather than split in two.
constexpr int kMaxNumberChars = 4000;

bool readNumber(FILE* file, double& value) {
  int before = 0, after = 0;
  if (std::fscanf(file, " %n%4000lf%n", &before, &value, &after) != 1) return false;
  return after - before < kMaxNumberChars;
}

}  // namespace

bool ReadNftRecord(FILE* file, NftRecord& record) {
  if (!file) return false;
  for (int i = 0; i < kNftNumbers; ++i) {
    if (!readNumber(file, record[size_t(i)])) return false;
    // "%lf,": a comma right after the number is consumed, anything else stays.
    if (i + 1 < kNftNumbers) {
      const int next = std::fgetc(file);
      if (next != ',' && next != EOF) std::ungetc(next, file);
    }
  }
  return true;
}

}  // namespace view_synthesis::viewsynth

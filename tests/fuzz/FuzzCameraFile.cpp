// Camera parameter file: the lookup of a few names, with both match policies.
#include <cmath>
#include <string>

#include "FuzzInput.h"
#include "common/CameraParameterFile.h"
#include "common/NumberToken.h"

using namespace view_synthesis;

namespace {

bool finite(const CameraRecord& r) {
  for (int i = 0; i < 3; ++i) {
    if (!std::isfinite(r.t[i])) return false;
    for (int j = 0; j < 3; ++j)
      if (!std::isfinite(r.K[i][j]) || !std::isfinite(r.R[i][j])) return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzInput input(data, size);
  // The first token of the input is looked up too, so entries are found often.
  std::string first;
  ReadToken(input.file(), kBlankSeparated, &first);
  for (const std::string& name : {std::string("cam1"), std::string("0"), first, std::string()}) {
    for (CameraMatchPolicy policy : {CameraMatchPolicy::FirstOccurrence, CameraMatchPolicy::LastOccurrence}) {
      CameraRecord record;
      std::string refused;
      const CameraLookupResult result = LookUpCamera(input.file(), name, policy, &record, &refused);
      if (result == CameraLookupResult::Found) FUZZ_CHECK(finite(record));
      if (result != CameraLookupResult::NotANumber) FUZZ_CHECK(refused.empty());
      FUZZ_CHECK(refused.size() <= kMaxTokenChars + 1);
    }
  }
  return 0;
}

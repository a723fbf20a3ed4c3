#include "common/CameraParameterFile.h"

#include <cctype>
#include <cmath>
#include <cstddef>
#include <cstdlib>

namespace view_synthesis {

namespace {

// Reads the next white-space separated token; false at end of file. At most
// `limit` characters are kept and *cut tells whether the token was longer, so
// scanning for a name never holds more than the name's length of a token.
bool readToken(FILE* file, std::string* token, size_t limit, bool* cut) {
  token->clear();
  *cut = false;
  int c = std::getc(file);
  while (c != EOF && std::isspace(c)) c = std::getc(file);
  if (c == EOF) return false;
  while (c != EOF && !std::isspace(c)) {
    if (token->size() < limit) {
      token->push_back(static_cast<char>(c));
    } else {
      *cut = true;
    }
    c = std::getc(file);
  }
  return true;
}

// Reads one number token; only a whole token holding a finite number counts,
// so that "nan", "inf" or text glued to a number never reach the geometry.
bool readNumber(FILE* file, std::string* token, double* value) {
  bool cut = false;
  if (!readToken(file, token, std::string::npos, &cut)) return false;
  const char* begin = token->c_str();
  char* end = nullptr;
  const double parsed = std::strtod(begin, &end);
  if (end != begin + token->size() || !std::isfinite(parsed)) return false;
  *value = parsed;
  return true;
}

// The 23 numbers after a camera name.
bool readEntry(FILE* file, CameraRecord* record) {
  std::string token;
  for (int row = 0; row < 3; ++row) {
    for (int col = 0; col < 3; ++col) {
      if (!readNumber(file, &token, &record->K[row][col])) return false;
    }
  }
  double ignored = 0.0;
  for (int i = 0; i < 2; ++i) {
    if (!readNumber(file, &token, &ignored)) return false;
  }
  for (int row = 0; row < 3; ++row) {
    for (int col = 0; col < 3; ++col) {
      if (!readNumber(file, &token, &record->R[row][col])) return false;
    }
    if (!readNumber(file, &token, &record->t[row])) return false;
  }
  return true;
}

}  // namespace

CameraLookupResult LookUpCamera(FILE* file, const std::string& name, CameraMatchPolicy policy,
                                CameraRecord* record) {
  if (file == nullptr || std::fseek(file, 0, SEEK_SET) != 0) return CameraLookupResult::Malformed;
  bool found = false;
  CameraRecord kept;
  std::string token;
  bool cut = false;
  while (readToken(file, &token, name.size(), &cut)) {
    if (cut || token != name) continue;
    CameraRecord entry;
    if (!readEntry(file, &entry)) {
      return std::ferror(file) ? CameraLookupResult::ReadError : CameraLookupResult::Malformed;
    }
    kept = entry;
    found = true;
    if (policy == CameraMatchPolicy::FirstOccurrence) break;
  }
  if (std::ferror(file)) return CameraLookupResult::ReadError;
  if (!found) return CameraLookupResult::NotFound;
  *record = kept;
  return CameraLookupResult::Found;
}

CameraStepResult ReadCameraParameters(const std::string& fileName, const std::vector<CameraSlot>& slots,
                                      const CameraStepMessages& messages) {
  FILE* file = std::fopen(fileName.c_str(), "r");
  if (file == nullptr) return CameraStepResult::CannotOpen;
  CameraStepResult result = CameraStepResult::Read;
  for (const CameraSlot& slot : slots) {
    if (!slot.lookedUp) continue;
    const CameraLookupResult lookup = LookUpCamera(file, slot.name, messages.policy, slot.record);
    if (lookup == CameraLookupResult::Found) continue;
    if (lookup == CameraLookupResult::NotFound) {
      std::printf("%s%s\n", messages.notFound, slot.name.c_str());
      if (messages.printCameraId) std::printf("CameraID: %s\n", slot.name.c_str());
    }
    result = lookup == CameraLookupResult::ReadError ? CameraStepResult::CannotOpen : CameraStepResult::Failed;
    break;
  }
  std::fclose(file);
  return result;
}

void PrintCameraFileOpenFailure(const CameraStepMessages& messages) { std::printf("%s\n", messages.openFailure); }

}  // namespace view_synthesis

/*
 * Finds cameras by name in a text file of blank-separated tokens and fills one record per
 * requested camera. ReadCameraParameters opens the file once and runs LookUpCamera for each slot
 * marked for lookup; every lookup rewinds and scans from the start, so the slots may come in any
 * order. The first lookup that fails ends the whole read, while records filled for earlier slots
 * keep their new values.
 */
#include "common/CameraParameterFile.h"

#include "common/FileHandle.h"
#include "common/NumberToken.h"

namespace view_synthesis {

namespace {

// The 23 numbers after a camera name: Number, or the first other result
// (*token then holds the token read last).
NumberRead readEntry(FILE* file, CameraRecord* record, std::string* token) {
  // Destinations in file order: nine K entries row by row, two numbers that are read and dropped,
  // then three rows of R, each followed by its t entry: 9 + 2 + 3 * 4 = 23.
  double* targets[23];
  int n = 0;
  double ignored[2] = {};
  for (int row = 0; row < 3; ++row)
    for (int col = 0; col < 3; ++col) targets[n++] = &record->K[row][col];
  targets[n++] = &ignored[0];
  targets[n++] = &ignored[1];
  for (int row = 0; row < 3; ++row) {
    for (int col = 0; col < 3; ++col) targets[n++] = &record->R[row][col];
    targets[n++] = &record->t[row];
  }
  for (double* target : targets) {
    const NumberRead read = ReadNumber(file, kBlankSeparated, target, token);
    if (read != NumberRead::Number) return read;
  }
  return NumberRead::Number;
}

}  // namespace

CameraLookupResult LookUpCamera(FILE* file, const std::string& name, CameraMatchPolicy policy,
                                CameraRecord* record, std::string* refused) {
  if (!RewindFile(file)) return CameraLookupResult::Malformed;
  bool found = false;
  CameraRecord kept;
  std::string token;
  TokenRead read;
  while ((read = ReadToken(file, kBlankSeparated, &token)) == TokenRead::Token) {
    if (token != name) continue;
    CameraRecord entry;
    switch (readEntry(file, &entry, &token)) {
      case NumberRead::Number: break;
      case NumberRead::EndOfFile: return CameraLookupResult::Malformed;
      case NumberRead::ReadError: return CameraLookupResult::ReadError;
      case NumberRead::NotANumber:
        if (refused) *refused = token;
        return CameraLookupResult::NotANumber;
    }
    // Unless the policy stops at the first occurrence, the scan goes on and a later entry of the
    // same name replaces this one, so a bad later entry fails a lookup that already had a good
    // one.
    kept = entry;
    found = true;
    if (policy == CameraMatchPolicy::FirstOccurrence) break;
  }
  if (read == TokenRead::ReadError) return CameraLookupResult::ReadError;
  if (read == TokenRead::TooLong) {
    if (refused) *refused = token;
    return CameraLookupResult::NotANumber;
  }
  // The caller's record is written only past this point, so a failed lookup leaves it untouched.
  if (!found) return CameraLookupResult::NotFound;
  *record = kept;
  return CameraLookupResult::Found;
}

CameraStepResult ReadCameraParameters(const std::string& fileName, const std::vector<CameraSlot>& slots,
                                      const CameraStepMessages& messages) {
  FileHandle file = OpenInput(fileName, "r");
  if (!file) return CameraStepResult::CannotOpen;
  for (const CameraSlot& slot : slots) {
    if (!slot.lookedUp) continue;
    std::string refused;
    const CameraLookupResult lookup = LookUpCamera(file.get(), slot.name, messages.policy, slot.record, &refused);
    if (lookup == CameraLookupResult::Found) continue;
    if (lookup == CameraLookupResult::NotFound) {
      std::printf("%s%s\n", messages.notFound, slot.name.c_str());
      if (messages.printCameraId) std::printf("CameraID: %s\n", slot.name.c_str());
      if (slot.name.empty()) std::printf("%sA camera name the Mode needs is empty.\n", messages.prefix);
    }
    if (lookup == CameraLookupResult::NotANumber)
      PrintRefusedNumber(messages.prefix, "Camera parameter file", fileName, "camera " + slot.name, refused);
    // Only a missing camera and a refused number print a message above; Malformed and ReadError
    // return silently, and ReadError is folded into CannotOpen.
    return lookup == CameraLookupResult::ReadError ? CameraStepResult::CannotOpen : CameraStepResult::Failed;
  }
  return CameraStepResult::Read;
}

void PrintCameraFileOpenFailure(const CameraStepMessages& messages, const std::string& fileName) {
  std::printf("%s\n", messages.openFailure);
  std::printf("%sCameraParameterFile %s: %s\n", messages.prefix, fileName.c_str(), OpenFailureReason(fileName).c_str());
}

}  // namespace view_synthesis

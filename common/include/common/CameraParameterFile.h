#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "common/CameraRecord.h"

namespace view_synthesis {

// Which entry counts when a camera name occurs more than once in the file.
enum class CameraMatchPolicy {
  LastOccurrence,   // scan to the end; each later entry is read again over the record
  FirstOccurrence,  // stop at the first entry of the name
};

enum class CameraLookupResult {
  Found,     // record filled
  NotFound,  // the name is no token of the file (an empty name never matches)
  Malformed,  // the file ends before the 23 numbers of a match, or cannot be rewound
  NotANumber,  // a token of the matched entry is no finite number filling it (in *refused)
  ReadError,  // the file could not be read (an I/O error)
};

// Looks one camera up in an open camera parameter file, from its start. The
// file is white-space separated tokens; an entry is the name and 23 numbers
// (K by rows, two ignored, then R row i followed by t[i] for i = 0..2). Tokens
// of any length are read with the shared number reader (NumberToken.h). The
// record is written only on Found; on NotANumber *refused (when given) holds
// the token.
CameraLookupResult LookUpCamera(FILE* file, const std::string& name, CameraMatchPolicy policy,
                                CameraRecord* record, std::string* refused = nullptr);

// One camera slot of a settings object.
struct CameraSlot {
  std::string name;
  CameraRecord* record;
  bool lookedUp;  // false: the slot is skipped in this mode and its record stays as it is
};

// The program's texts and policy for the camera step.
struct CameraStepMessages {
  const char* openFailure;  // printed with a line end when the file cannot be opened or read
  const char* notFound;     // printed followed by the name and a line end
  bool printCameraId;       // also print "CameraID: %s\n" after the not-found line
  CameraMatchPolicy policy;
  const char* prefix;  // of the line that refuses a token which is no number
};

enum class CameraStepResult {
  Read,        // every looked-up slot was found and read
  CannotOpen,  // nothing printed: the caller raises its NoInfile and prints the open failure
  Failed,      // a slot was not found or held a token that is no number (message
               // printed), or its entry ended early
};

// The camera step: opens fileName and looks the slots up in slot order; the
// first failing slot ends the step. The file is closed before returning.
CameraStepResult ReadCameraParameters(const std::string& fileName, const std::vector<CameraSlot>& slots,
                                      const CameraStepMessages& messages);

// Prints messages.openFailure and a line end on stdout (the NoInfile handler),
// then a line naming the file and why it could not be opened.
void PrintCameraFileOpenFailure(const CameraStepMessages& messages, const std::string& fileName);

// The camera step as a program's settings run it: a file that cannot be opened
// raises the program's NoInfile, caught here, which prints the open failure.
// True when every looked-up slot was read.
template <class NoInfile>
bool ReadCameraParametersRaising(const std::string& fileName, const std::vector<CameraSlot>& slots,
                                 const CameraStepMessages& messages) {
  try {
    const CameraStepResult result = ReadCameraParameters(fileName, slots, messages);
    if (result == CameraStepResult::CannotOpen) throw NoInfile();
    return result == CameraStepResult::Read;
  } catch (const NoInfile&) {
    PrintCameraFileOpenFailure(messages, fileName);
    return false;
  }
}

}  // namespace view_synthesis

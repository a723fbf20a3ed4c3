/*
 * Maps the exact, case-sensitive names REFERENCE and ENHANCED to their enum values.
 */
#include "viewsynth/enhanced/SynthesisMethod.h"

namespace view_synthesis::viewsynth {

bool ParseSynthesisMethod(const std::string& text, SynthesisMethod* method) {
  SynthesisMethod parsed;
  if (text == "REFERENCE") {
    parsed = SynthesisMethod::Reference;
  } else if (text == "ENHANCED") {
    parsed = SynthesisMethod::Enhanced;
  } else {
    return false;
  }
  // Reached only on a match, so a failed parse leaves *method untouched; null just tests the name.
  if (method) *method = parsed;
  return true;
}

}  // namespace view_synthesis::viewsynth

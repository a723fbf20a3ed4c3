#pragma once

#include <string>

// Which synthesis viewsynth runs: the standard one (REFERENCE, the default)
// or the enhanced one (ENHANCED), which reads the same inputs and writes the
// same target files with its own steps.
namespace view_synthesis::viewsynth {

enum class SynthesisMethod { Reference, Enhanced };

// The value of the Synthesis key before any configuration is read.
constexpr const char* kDefaultSynthesis = "REFERENCE";

// REFERENCE or ENHANCED exactly (case-sensitive, like Mode); false for any other text.
bool ParseSynthesisMethod(const std::string& text, SynthesisMethod* method);

}  // namespace view_synthesis::viewsynth

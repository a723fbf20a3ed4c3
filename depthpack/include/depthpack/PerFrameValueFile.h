#pragma once

#include <cstdio>

namespace view_synthesis::depthpack {

enum class ValueRead {
  Number,      // a finite number was read
  EndOfFile,   // only white space was left
  NotANumber,  // the next token is not a finite decimal number, or the file cannot be read
};

// Longest token accepted as a number; anything longer is NotANumber, so that
// a file without white space cannot make the reader hold it all.
constexpr int kMaxValueTokenLength = 1000;

// Reads the next white-space separated token of a per-frame value file and
// parses it as a whole as a decimal floating-point number (the numbers the
// "%lf" conversion reads). `value` is written only on Number.
ValueRead ReadNextValue(FILE* file, double& value);

}  // namespace view_synthesis::depthpack

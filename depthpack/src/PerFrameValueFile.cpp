/*
 * Pulls whitespace-separated numbers one at a time from an open text stream, telling a clean end
 * of data apart from bad text and read errors; value is written only when a finite number was
 * parsed.
 */
#include "depthpack/PerFrameValueFile.h"

#include <cctype>
#include <cmath>
#include <cstdlib>
#include <string>

namespace view_synthesis::depthpack {

ValueRead ReadNextValue(FILE* file, double& value) {
  if (!file) return ValueRead::NotANumber;
  int c = std::getc(file);
  while (c != EOF && std::isspace(c)) c = std::getc(file);
  if (c == EOF) return std::ferror(file) ? ValueRead::NotANumber : ValueRead::EndOfFile;

  std::string token;
  while (c != EOF && !std::isspace(c)) {
    if (int(token.size()) == kMaxValueTokenLength) return ValueRead::NotANumber;
    token.push_back(char(c));
    c = std::getc(file);
  }
  if (std::ferror(file)) return ValueRead::NotANumber;

  char* end = nullptr;
  const double parsed = std::strtod(token.c_str(), &end);
  // The whole token must be consumed, so 1.5x fails, as do nan and inf.
  if (end != token.c_str() + token.size() || !std::isfinite(parsed)) return ValueRead::NotANumber;
  value = parsed;
  return ValueRead::Number;
}

}  // namespace view_synthesis::depthpack

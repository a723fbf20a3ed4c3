/*
 * Converts text to numbers strictly and back again: a string counts only when all of it parses and
 * the value is in range, and the output arguments are written only on success. The numeric parsers
 * share one from_chars template, so the locale has no influence.
 */
#include "tools/ArgParse.h"

#include <charconv>
#include <cmath>
#include <system_error>

namespace view_synthesis::tools {

namespace {

template <typename T>
bool ParseWhole(const std::string& text, T& value) {
  if (text.empty()) return false;
  const char* first = text.data();
  const char* last = first + text.size();
  if (*first == '+') {  // from_chars takes no plus sign
    ++first;
    // Refuses "+" alone and "+-5"; without the second test the latter would parse as -5.
    if (first == last || *first == '-') return false;
  }
  T parsed{};
  const auto result = std::from_chars(first, last, parsed);
  if (result.ec != std::errc() || result.ptr != last) return false;
  value = parsed;
  return true;
}

}  // namespace

bool ParseSize(const std::string& text, int maxSide, int& width, int& height) {
  // Splits at the first x, so "640x480x2" fails because "480x2" is no whole number.
  const size_t cross = text.find('x');
  if (cross == std::string::npos) return false;
  int64_t w = 0, h = 0;
  if (!ParseInteger(text.substr(0, cross), 1, maxSide, w)) return false;
  if (!ParseInteger(text.substr(cross + 1), 1, maxSide, h)) return false;
  width = int(w);
  height = int(h);
  return true;
}

bool ParseInteger(const std::string& text, int64_t minValue, int64_t maxValue, int64_t& value) {
  int64_t parsed = 0;
  if (!ParseWhole(text, parsed) || parsed < minValue || parsed > maxValue) return false;
  value = parsed;
  return true;
}

bool ParseUnsigned64(const std::string& text, uint64_t& value) {
  if (!text.empty() && text[0] == '-') return false;
  return ParseWhole(text, value);
}

bool ParseFinite(const std::string& text, double& value) {
  double parsed = 0.0;
  // from_chars also accepts "inf" and "nan".
  if (!ParseWhole(text, parsed) || !std::isfinite(parsed)) return false;
  value = parsed;
  return true;
}

std::string ExactDecimal(double value) {
  char text[64];
  const auto result = std::to_chars(text, text + sizeof text, value);
  return std::string(text, result.ptr);
}

}  // namespace view_synthesis::tools

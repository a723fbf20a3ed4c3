#pragma once

#include <cstdint>
#include <string>

namespace view_synthesis::tools {

// Strict parsers for command-line values: the whole text must be the number,
// no blanks, no trailing characters. False leaves the output unchanged.

// "WxH" with 1 <= W, H <= maxSide.
bool ParseSize(const std::string& text, int maxSide, int& width, int& height);
// Decimal integer within [minValue, maxValue].
bool ParseInteger(const std::string& text, int64_t minValue, int64_t maxValue, int64_t& value);
// Unsigned decimal that fits 64 bits.
bool ParseUnsigned64(const std::string& text, uint64_t& value);
// Finite decimal floating-point number.
bool ParseFinite(const std::string& text, double& value);

// Shortest decimal text that reads back as exactly the same double.
std::string ExactDecimal(double value);

}  // namespace view_synthesis::tools

/*
 * Feeds short texts to the number reader through a temporary file and turns each outcome into a
 * string, so that one comparison covers the values, their order and the way the reading stopped. A
 * list ends with "end" or "bad", because the loop is left only on a result that is not a number.
 * The null stream is the one case handed to the reader directly.
 */
#include "depthpack/PerFrameValueFile.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "TestSupport.h"

namespace view_synthesis::depthpack {
namespace {

// Reads `text` number by number until something other than a number comes;
// the numbers read, then "end" or "bad".
std::vector<std::string> readAll(const std::string& text) {
  const testsupport::TempDir dir;
  testsupport::writeFile(dir.file("values.txt"), text);
  FILE* file = std::fopen(dir.file("values.txt").c_str(), "r");
  std::vector<std::string> out;
  for (;;) {
    double value = -99.0;
    const ValueRead r = ReadNextValue(file, value);
    if (r != ValueRead::Number) {
      out.push_back(r == ValueRead::EndOfFile ? "end" : "bad");
      break;
    }
    char number[64];
    // %g drops trailing zeros and the plus sign, so 3e2 comes back as "300" and +0.25 as "0.25".
    std::snprintf(number, sizeof number, "%g", value);
    out.push_back(number);
  }
  std::fclose(file);
  return out;
}

TEST(PerFrameValueFile, ReadsDecimalNumbersSeparatedByAnyWhiteSpace) {
  using V = std::vector<std::string>;
  EXPECT_EQ(readAll("1000\n2000\n"), (V{"1000", "2000", "end"}));
  EXPECT_EQ(readAll("  -12.5\t3e2\r\n+0.25 7"), (V{"-12.5", "300", "0.25", "7", "end"}));
  EXPECT_EQ(readAll(""), (V{"end"}));
  EXPECT_EQ(readAll(" \n\t "), (V{"end"}));
}

TEST(PerFrameValueFile, RejectsTokensThatAreNotWholeFiniteNumbers) {
  using V = std::vector<std::string>;
  EXPECT_EQ(readAll("abc"), (V{"bad"}));
  // The 7 must not appear: readAll stops at the first bad token and does not look behind it.
  EXPECT_EQ(readAll("5 12abc 7"), (V{"5", "bad"}));
  EXPECT_EQ(readAll("1 inf"), (V{"1", "bad"}));
  EXPECT_EQ(readAll("nan"), (V{"bad"}));
  EXPECT_EQ(readAll("1e999"), (V{"bad"}));
  // "1.000...": the longest token accepted, and one character more.
  EXPECT_EQ(readAll("1." + std::string(size_t(kMaxValueTokenLength) - 2, '0')), (V{"1", "end"}));
  EXPECT_EQ(readAll("1." + std::string(size_t(kMaxValueTokenLength) - 1, '0')), (V{"bad"}));
  double value = 0;
  EXPECT_EQ(ReadNextValue(nullptr, value), ValueRead::NotANumber);
}

}  // namespace
}  // namespace view_synthesis::depthpack

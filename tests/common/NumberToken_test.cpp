/*
 * Reads numbers from small temporary files and compares the result as a list of strings. The
 * single-file tests read with a separator policy until something other than a number comes, so the
 * last entry of an expected list tells how reading ended. The group test then reads two files in
 * step, one value from each per call, and goes through a fixed order: open, first values, next
 * values, close, open again.
 */
#include "common/NumberToken.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "TestSupport.h"
#include "common/ValueFileGroup.h"

namespace view_synthesis {
namespace {

// Reads `text` number by number with a policy until something other than a
// number comes; the numbers read, then "end", "bad <token>" or "error".
std::vector<std::string> readAll(const std::string& text, const TokenPolicy& policy = kBlankSeparated) {
  const testsupport::TempDir dir;
  testsupport::writeFile(dir.file("values.txt"), text);
  FILE* file = std::fopen(dir.file("values.txt").c_str(), "r");
  std::vector<std::string> out;
  for (;;) {
    // A start value that no input here contains: if a number were reported without being stored,
    // -99 would show up in the list.
    double value = -99.0;
    std::string token;
    const NumberRead r = ReadNumber(file, policy, &value, &token);
    if (r == NumberRead::EndOfFile) out.push_back("end");
    if (r == NumberRead::NotANumber) out.push_back("bad " + TokenForMessage(token));
    if (r == NumberRead::ReadError) out.push_back("error");
    // The non-number results have added their closing entry by now; a number falls through to be
    // printed and the loop goes on.
    if (r != NumberRead::Number) break;
    char number[64];
    // %g drops the notation of the input, so 3e2 comes back as "300" and +0.25 as "0.25".
    std::snprintf(number, sizeof number, "%g", value);
    out.push_back(number);
  }
  std::fclose(file);
  return out;
}

using V = std::vector<std::string>;

TEST(NumberToken, ReadsDecimalNumbersSeparatedByAnyWhiteSpace) {
  EXPECT_EQ(readAll("1000\n2000\n"), (V{"1000", "2000", "end"}));
  EXPECT_EQ(readAll("  -12.5\t3e2\r\n+0.25 7"), (V{"-12.5", "300", "0.25", "7", "end"}));
  // 0x1p3 is 1 times 2 to the power 3, so 8. 1e-400 is smaller than a double can hold and is
  // accepted as 0, while the overflowing 1e999 is refused in the next test.
  EXPECT_EQ(readAll("0x1p3 1e-400"), (V{"8", "0", "end"}));  // what "%lf" reads
  EXPECT_EQ(readAll(""), (V{"end"}));
  EXPECT_EQ(readAll(" \n\t "), (V{"end"}));
}

TEST(NumberToken, RefusesTokensThatAreNotWholeFiniteNumbers) {
  EXPECT_EQ(readAll("abc"), (V{"bad abc"}));
  EXPECT_EQ(readAll("5 12abc 7"), (V{"5", "bad 12abc"}));
  EXPECT_EQ(readAll("1 inf"), (V{"1", "bad inf"}));
  EXPECT_EQ(readAll("nan"), (V{"bad nan"}));
  EXPECT_EQ(readAll("1e999"), (V{"bad 1e999"}));
  EXPECT_EQ(readAll("1,5"), (V{"bad 1,5"}));
  // The literal is '1', a zero byte and '2', so the lengths must be given or the strings would end
  // at the zero byte: 3 for the input, 7 with the four characters of "bad ".
  EXPECT_EQ(readAll(std::string("1\0002", 3)), (V{std::string("bad 1\0002", 7)}));
  double value = 0;
  std::string token;
  EXPECT_EQ(ReadNumber(nullptr, kBlankSeparated, &value, &token), NumberRead::ReadError);
}

// A token past the limit is refused at its first character too many: nothing
// after it is read, so an endless input ends there.
TEST(NumberToken, ATokenPastTheLimitIsRefusedWithoutReadingOn) {
  // "1.000...": the longest token kept, one character more, a megabyte.
  const std::string longest = "1." + std::string(kMaxTokenChars - 2, '0');
  // "1." and kMaxTokenChars - 2 zeros make exactly the limit, and the number after it is still
  // read.
  EXPECT_EQ(readAll(longest + " 2"), (V{"1", "2", "end"}));
  // One zero more and the token is refused. The message keeps its first 40 characters, "1." and 38
  // zeros, and adds the dots.
  EXPECT_EQ(readAll(longest + "0 2"), (V{"bad 1.00000000000000000000000000000000000000..."}));
  const testsupport::TempDir dir;
  testsupport::writeFile(dir.file("big.txt"), std::string(1 << 20, '7') + " 5");
  FILE* file = std::fopen(dir.file("big.txt").c_str(), "r");
  std::string token;
  double value = 0;
  EXPECT_EQ(ReadNumber(file, kBlankSeparated, &value, &token), NumberRead::NotANumber);
  EXPECT_EQ(token.size(), kMaxTokenChars + 1);
  // The position shows how far reading went into the megabyte of digits: the limit and the one
  // character that broke it.
  EXPECT_EQ(std::ftell(file), long(kMaxTokenChars + 1));
  // Reading goes on from inside the same run of digits, which is still far longer than the limit.
  EXPECT_EQ(ReadToken(file, kBlankSeparated, &token), TokenRead::TooLong);
  std::fclose(file);
  EXPECT_EQ(TokenForMessage(std::string(40, 'x')), std::string(40, 'x'));
  EXPECT_EQ(TokenForMessage(std::string(41, 'x')), std::string(40, 'x') + "...");
}

TEST(NumberToken, CommaSeparatedNumbersTakeTheCommaRightAfterANumber) {
  EXPECT_EQ(readAll("1,2,\n 3,4", kCommaSeparated), (V{"1", "2", "3", "4", "end"}));
  EXPECT_EQ(readAll("1 ,2", kCommaSeparated), (V{"1", "bad "}));  // a blank before the comma ends the number
  // The first comma belongs to the 1; the second stands where a number should start, so the
  // refused token is empty.
  EXPECT_EQ(readAll("1,,2", kCommaSeparated), (V{"1", "bad "}));
  EXPECT_EQ(readAll("1.5x,2", kCommaSeparated), (V{"bad 1.5x"}));
}

TEST(ValueFileGroup, ReadsInStepAndNamesTheFileThatFails) {
  const testsupport::TempDir dir;
  testsupport::writeFile(dir.file("a.txt"), "1 2 3");
  testsupport::writeFile(dir.file("b.txt"), "10\n20\nx9\n");
  ValueFileGroup group;
  ASSERT_FALSE(group.Open({{"A", dir.file("a.txt")}, {"B", dir.file("missing.txt")}}));
  // On Linux fopen opens a directory for reading and only the read fails, so a check for a null
  // stream would not refuse this one.
  ASSERT_FALSE(group.Open({{"A", dir.file("a.txt")}, {"B", dir.path()}}));  // a directory
  ASSERT_TRUE(group.Open({{"A", dir.file("a.txt")}, {"B", dir.file("b.txt")}}));
  std::vector<double> values;
  ASSERT_TRUE(group.ReadFirstValues("P: ", &values));
  EXPECT_EQ(values, (std::vector<double>{1, 10}));
  // The first values are read again: the files were rewound.
  std::string console;
  ASSERT_EQ(group.ReadNextValues("P: ", &values, console), NumberRead::Number);
  EXPECT_EQ(values, (std::vector<double>{1, 10}));
  ASSERT_EQ(group.ReadNextValues("P: ", &values, console), NumberRead::Number);
  EXPECT_EQ(console, "");
  testing::internal::CaptureStdout();
  // Third step: A still has its 3, but B comes to x9, and one bad file fails the step. The message
  // goes into the console string, starting on a new line, and not to stdout.
  EXPECT_EQ(group.ReadNextValues("P: ", &values, console), NumberRead::NotANumber);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(console, "\nP: Per-frame value file \"" + dir.file("b.txt") + "\", B: \"x9\" is not a finite number.\n");
  EXPECT_TRUE(group.Close());

  testsupport::writeFile(dir.file("empty.txt"), " \n");
  ASSERT_TRUE(group.Open({{"A", dir.file("a.txt")}, {"E", dir.file("empty.txt")}}));
  // Unlike the later reads, reading the first values prints its message to stdout itself, with no
  // line break in front.
  testing::internal::CaptureStdout();
  EXPECT_FALSE(group.ReadFirstValues("P: ", &values));
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "P: Per-frame value file \"" + dir.file("empty.txt") + "\", E: first value not readable.\n");
}

}  // namespace
}  // namespace view_synthesis

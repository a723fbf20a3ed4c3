// --help (any first argument starting with "--") prints each program's usage
// block, the same block a missing configuration file brings, and exits with 0.

#include <gtest/gtest.h>

#include <string>

#include "TestSupport.h"

namespace {

using testsupport::RunResult;
using testsupport::TempDir;

// The usage block within the output of a run without a usable configuration
// file: from the blank line before the "Config file name required." line on.
std::string UsageBlockOf(const std::string& out) {
  const size_t line = out.find("ERR: Config file name required.");
  if (line == std::string::npos) return "(no usage block)";
  const size_t start = out.rfind('\n', out.rfind('\n', line) - 1);
  return out.substr(start == std::string::npos ? 0 : start + 1);
}

TEST(ProgramHelp, AFirstArgumentStartingWithTwoDashesPrintsTheUsageBlockAndExitsZero) {
  const TempDir empty;  // viewsynth without arguments looks for QRJViewSynth.cfg here
  for (const char* program : {"depthpack", "residualpack", "viewsynth"}) {
    SCOPED_TRACE(program);
    const std::string path = testsupport::binDir() + "/" + program;
    const RunResult plain = testsupport::run(path, empty.path());
    EXPECT_EQ(plain.exitCode, -10);
    const std::string usage = UsageBlockOf(plain.out);
    ASSERT_NE(usage, "(no usage block)") << plain.out;
    for (const char* arguments : {" --help", " --version", " --help Mode=QUARTER", " --"}) {
      SCOPED_TRACE(arguments);
      const RunResult r = testsupport::run(path + arguments, empty.path());
      EXPECT_EQ(r.exitCode, 0);
      EXPECT_EQ(r.out, usage);
      EXPECT_EQ(r.err, "");
    }
    // A single dash is no request for help: it names a configuration file.
    const RunResult dash = testsupport::run(path + " -h", empty.path());
    EXPECT_EQ(dash.exitCode, -10);
    EXPECT_NE(dash.out.find("failed to open -h parameter file"), std::string::npos) << dash.out;
  }
}

}  // namespace

#pragma once

// A program for the run driver's tests: settings the test sets, and a
// pipeline whose steps record their calls and return what the test chose.

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "TestSupport.h"
#include "common/RunDriver.h"

namespace view_synthesis::fake {

inline const std::vector<ModeRow> kResidualModes = {{"QUARTER", 3, 2},       {"QUARTER_L", 13, 2},
                                                    {"QUARTER_STACK", 4, 3}, {"HALF_QUARTER_STACK", 6, 3},
                                                    {"QUARTER_ODD", 7, 3},   {"QUARTER_ODD_L", 8, 3},
                                                    {"FULL_ODD_L", 10, 3}};

// Error classes of three programs, each raised and caught by its own check.
namespace first_program {
class NoEven {};
class MixPosNeg {};
}  // namespace first_program
namespace second_program {
class NoEven {};
class MixPosNeg {};
}  // namespace second_program
namespace third_program {
class NoEven {};
class MixPosNeg {};
}  // namespace third_program

inline const SettingsCheck kProgramChecks[] = {
    &CheckSettingsRaising<first_program::NoEven, first_program::MixPosNeg>,
    &CheckSettingsRaising<second_program::NoEven, second_program::MixPosNeg>,
    &CheckSettingsRaising<third_program::NoEven, third_program::MixPosNeg>};

using Calls = std::vector<std::string>;

struct FakeProgram : FramePipeline {
  CommonSettings settings;
  int initResult = 1;
  int extraResult = 1;
  bool withExtraCheck = false;
  int fileResult = 1;
  int processingResult = 1;
  bool releaseResult = true;
  // The read stage of this frame (counted from 0) returns failResult.
  uint32_t failAtRunIndex = std::numeric_limits<uint32_t>::max();
  int failResult = kFrameEndOfData;

  std::vector<RunFile> files;  // what RunFiles returns

  // Steps that replace the recording ones, for the cases that need them.
  std::function<int(RunValues&)> fileStep;
  std::function<int(const RunValues&)> processingInit;
  std::function<int(uint32_t frame)> readStep;

  Calls calls;
  std::vector<uint32_t> frames, runIndices;
  RunValues seen;  // run values as the file step saw them

  FakeProgram() {
    settings.SourceWidth = 8;
    settings.SourceHeight = 6;
    settings.StartFrame = 5;
    settings.TotalNumberOfFrames = 3;
    settings.NearestDepthValue1 = 10;
    settings.FarthestDepthValue1 = 200;
    settings.NearestDepthValue2 = 10;
    settings.FarthestDepthValue2 = 200;
    settings.NearestDepthValue3 = 10;
    settings.FarthestDepthValue3 = 200;
    settings.Mode = "QUARTER_ODD";
  }

  int CheckOwnSettings() override {
    if (!withExtraCheck) return kGoOn;
    calls.push_back("extra");
    return extraResult;
  }
  std::vector<RunFile> RunFiles(const RunValues&) const override { return files; }
  int FileStep(RunValues& v) override {
    if (fileStep) return fileStep(v);
    calls.push_back("files");
    seen = v;
    return fileResult;
  }
  int ProcessingInit(const RunValues& v) override {
    if (processingInit) return processingInit(v);
    calls.push_back("processing");
    return processingResult;
  }
  int ReadStep(const RunValues&, int, uint32_t frame, uint32_t runIndex, std::string&) override {
    if (readStep) return readStep(frame);
    calls.push_back("frame");
    frames.push_back(frame);
    runIndices.push_back(runIndex);
    return runIndex == failAtRunIndex ? failResult : kFrameDone;
  }
  int ProcessStep(int, std::string&) override { return kFrameDone; }
  int WriteStep(int, std::string&) override { return kFrameDone; }
  bool ReleaseStep() override {
    calls.push_back("release");
    return releaseResult;
  }

  RunPlugin plugin(const std::string& prefix = "QRJ: ERR: ") {
    RunPlugin p;
    p.banner = "Banner one two";
    p.prefix = prefix;
    p.settingsCheck = kProgramChecks[1];
    p.modes = kResidualModes;
    p.loadSettings = [this](int, char**) {
      calls.push_back("init");
      return initResult;
    };
    p.commonSettings = [this] { return settings; };
    p.pipeline = std::shared_ptr<FramePipeline>(std::shared_ptr<FramePipeline>(), this);  // not owned
    return p;
  }

  // Runs the driver on a configuration file argument; returns the exit code
  // and fills `out` with stdout, the times masked.
  int run(std::string& out, const std::string& prefix = "QRJ: ERR: ") { return runPlugin(plugin(prefix), out); }

  static int runPlugin(const RunPlugin& p, std::string& out) {
    char name[] = "prog";
    char cfg[] = "x.cfg";
    char* argv[] = {name, cfg, nullptr};
    testing::internal::CaptureStdout();
    const int code = RunDriver(p, 2, argv);
    std::fflush(stdout);
    out = testsupport::maskTimes(testing::internal::GetCapturedStdout());
    return code;
  }
};

}  // namespace view_synthesis::fake

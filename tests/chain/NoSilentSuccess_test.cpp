// What a new user gets wrong - a typo in a key, a wrong size or mode, a frame
// range past the input, an override without '=', a missing file - ends with a
// line that names it, and never in an exit 0 with empty files or an earlier
// result wiped.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "TestSupport.h"

using testsupport::binDir;
using testsupport::readFile;
using testsupport::RunResult;
using testsupport::TempDir;
using testsupport::writeFile;

namespace {

// The byte counts expected in the case table follow from these. A 4:2:0 frame takes 256 * 192 * 3
// / 2 = 73728 bytes and a view of three frames 221184, so changing a constant means recomputing
// those texts.
constexpr int kW = 256, kH = 192, kFrames = 3;

// A rendered scene with mkscene's configurations, packed once in QUARTER_ODD
// and QUARTER (depthpack) and QUARTER_ODD_L (residualpack).
class NoSilentSuccess : public ::testing::Test {
 protected:
  // Runs once before the first test, and the order matters: mkscene creates the scene folder with
  // its configurations, then depthpack writes the packed depth, then residualpack runs on the same
  // scene. The first step calls testsupport::run in the temporary folder because the fixture's own
  // run() starts in the scene folder, which does not exist yet.
  static void SetUpTestSuite() {
    folder = new TempDir;
    RunResult r = testsupport::run("'" + binDir() + "/mkscene' --out scene --size " + std::to_string(kW) + "x" +
                                       std::to_string(kH) + " --frames " + std::to_string(kFrames),
                                   folder->path());
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    for (const char* config : {"depthpack_QUARTER_ODD.cfg", "depthpack_QUARTER.cfg"}) {
      r = run("depthpack", config);
      ASSERT_EQ(r.exitCode, 0) << r.out;
    }
    r = run("residualpack", "residualpack_QUARTER_ODD_L.cfg");
    ASSERT_EQ(r.exitCode, 0) << r.out;
    writeFile(file("short.yuv"), std::string(100000, '\x80'));  // 1.36 full-size 4:2:0 frames
  }
  static void TearDownTestSuite() {
    delete folder;
    folder = nullptr;
  }
  // Valid only between SetUpTestSuite and TearDownTestSuite, since it dereferences folder.
  static std::string dir() { return folder->file("scene"); }
  static std::string file(const std::string& name) { return dir() + "/" + name; }
  static RunResult run(const std::string& program, const std::string& arguments) {
    // The working directory is the scene folder, so configurations and overrides can name their
    // files without a path.
    return testsupport::run("'" + binDir() + "/" + program + "' " + arguments, dir());
  }
  static std::set<std::string> listing() {
    std::set<std::string> names;
    // Holds names only, so comparing two listings shows files created or removed but not changed
    // contents.
    for (const auto& entry : std::filesystem::directory_iterator(dir())) names.insert(entry.path().filename());
    return names;
  }
  // Static because GoogleTest builds a new fixture object for each test, while the rendered scene
  // is shared by the whole suite.
  static TempDir* folder;
};
TempDir* NoSilentSuccess::folder = nullptr;

struct Case {
  const char* name;
  const char* program;
  const char* config;  // a configuration of the scene, run as case.cfg; nullptr: none (nosuch.cfg)
  // With {} both pointers are null and the configuration is copied unedited.
  const char* edit[2];  // a text of the configuration and what replaces it
  const char* overrides;
  int exitCode;
  // Each part is searched for on its own, so neither their order nor other output matters. An
  // empty list checks nothing.
  std::vector<std::string> out;  // parts of standard output
  std::vector<std::string> err;  // parts of standard error
  // If false, kept.yuv must have changed instead. This is separate from the exit code: a run asked
  // for zero frames exits with 0 and still has to leave the file alone.
  bool earlierResultKept;        // kept.yuv untouched and no file created
  const char* absent = nullptr;  // a text standard output must not hold
};

// A char array, so the table wraps it in std::string wherever a literal follows; two character
// pointers cannot be added.
const char kIn[] = "QRJ: ERR: ";

// The output each program writes to kept.yuv, which holds an earlier result.
std::string outputKey(const std::string& program) {
  if (program == "depthpack") return "DepthBind";
  if (program == "residualpack") return "ResidualsBind";
  return "Target1";
}

TEST_F(NoSilentSuccess, EachCarelessInputIsNamedAndLeavesAnEarlierResultAlone) {
  // The numbers in the texts can be rederived. Without SourceWidth a frame counts as 368640 bytes,
  // which at height 192 means width 1280, so the 221184 bytes of depth1.yuv hold no whole frame.
  // With SourceHeight=190 a frame is 256 * 190 * 3 / 2 = 72960 bytes; three take 218880 and leave
  // 2304. The packed QUARTER_ODD depth has 55296 / 3 = 18432 bytes a frame, a quarter of the 73728
  // that FULL_ODD_L expects.
  const Case cases[] = {
      {"typo in a key of the file", "depthpack", "depthpack_QUARTER_ODD.cfg", {"SourceWidth ", "SourceWidht "}, "",
       -60,
       {"Depak: ERR: File: Depth1 (depth1.yuv) is 221184 bytes, 0 frames of 368640 bytes: frame 0 is not there.\n"},
       {"warning: case.cfg line 3: unknown key SourceWidht, ignored (did you mean SourceWidth?)\n"},
       true},
      {"packed depth of another mode", "viewsynth", "viewsynth_FULL_ODD_L.cfg", {},
       "DepthBind=depthbind_QUARTER_ODD.yuv ResidualsBind=residuals_QUARTER_ODD_L.yuv", -60,
       {std::string(kIn) + "File: DepthBind (depthbind_QUARTER_ODD.yuv) is 55296 bytes, 0 frames of 73728 bytes: "
                           "frame 0 is not there; its size fits Mode QUARTER, QUARTER_L, HALF_QUARTER_STACK, "
                           "QUARTER_ODD, QUARTER_ODD_L.\n"},
       {},
       true},
      {"StartFrame past the input", "residualpack", "residualpack_QUARTER_ODD_L.cfg", {}, "StartFrame=5", -60,
       {std::string(kIn) + "File: View1 (view1.yuv) is 221184 bytes, 3 frames of 73728 bytes: frame 5 is not there.\n"},
       {},
       true},
      {"picture size that is no whole number of frames", "residualpack", "residualpack_QUARTER_ODD_L.cfg", {},
       "SourceHeight=190", -60,
       {std::string(kIn) + "File: DepthBind (depthbind_QUARTER_ODD.yuv) is 55296 bytes, not a whole number of frames "
                           "of 18176 bytes in this Mode.\n"},
       {"warning: View1 (view1.yuv) is 221184 bytes, 3 frames of 72960 bytes and 2304 bytes more: are SourceWidth, "
        "SourceHeight and Mode right?\n"},
       true},
      {"ResidualsBind cut short", "viewsynth", "viewsynth_QUARTER_ODD_L.cfg", {}, "ResidualsBind=short.yuv", -60,
       {std::string(kIn) + "File: ResidualsBind (short.yuv) is 100000 bytes, not a whole number of frames of 73728 "
                           "bytes in this Mode.\n"},
       {},
       true},
      {"misspelt mode", "residualpack", "residualpack_QUARTER_ODD_L.cfg", {}, "Mode=QUARTER_STAK", -21,
       {std::string(kIn) + "Config parameter: Mode: ->QUARTER_STAK<- Unknown.\n" + kIn +
        "Config parameter: Mode: the modes are QUARTER, QUARTER_L, QUARTER_STACK, HALF_QUARTER_STACK, "
        "QUARTER_ODD, QUARTER_ODD_L, FULL_ODD_L (did you mean QUARTER_STACK?).\n\n"},
       {},
       true,
       "Camera ID"},
      {"the usage block's spelling QUATER_L", "residualpack", "residualpack_QUARTER_L.cfg", {}, "Mode=QUATER_L", 0,
       {"Mode : QUATER_L\n", "frame number = 2++++..->End"},
       {},
       false},
      {"missing configuration file", "depthpack", nullptr, {}, "", -10,
       {"failed to open nosuch.cfg parameter file: No such file or directory\n\n  Config files parameter set:\n"},
       {},
       true,
       "Config file name required"},
      {"missing camera file", "viewsynth", "viewsynth_QUARTER_ODD_L.cfg", {}, "CameraParameterFile=nocams.txt", -10,
       {std::string(kIn) + "Camera parameter file: Not specify files, or File path/IO error.\n" + kIn +
        "CameraParameterFile nocams.txt: No such file or directory\n"},
       {},
       true},
      {"unknown key on the command line", "depthpack", "depthpack_QUARTER_ODD.cfg", {}, "StartFrme=1", 0,
       {"Unknown parameter [StartFrme]\n", "frame number = 2..->End"},
       {"warning: command line: unknown key StartFrme, ignored (did you mean StartFrame?)\n"},
       false},
      {"override with a blank instead of '='", "residualpack", "residualpack_QUARTER_ODD_L.cfg", {},
       "'NumberOfThreads 2'", -10,
       {"Unknown argument [NumberOfThreads 2]\n" + std::string(kIn) +
        "Command line: ->NumberOfThreads 2<- is no Key=Value override.\n"},
       {},
       true,
       "Initialization"},
      {"fewer frames than asked for", "depthpack", "depthpack_QUARTER_ODD.cfg", {}, "TotalNumberOfFrames=10", 0,
       {"frame number = 2..->End", "frame number = 3\nQRJ: Data files: EOF.\n"},
       {"note: Depth1 (depth1.yuv) holds 3 frames from frame 0 on: the run processes 3 of 10 frames.\n"},
       false},
      {"missing third view", "residualpack", "residualpack_QUARTER_ODD_L.cfg", {}, "View3=none.yuv", -60,
       {std::string(kIn) + "3 view files: Not specify files, or File path/IO error.\n"},
       {},
       true},
      {"no frame asked for", "depthpack", "depthpack_QUARTER_ODD.cfg", {}, "TotalNumberOfFrames=0", 0,
       {"Total: "},
       {},
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string earlier = "an earlier result";
    // Written anew for each case, because the cases that succeed overwrite it.
    writeFile(file("kept.yuv"), earlier);
    writeFile(file("Dummykept.yuv"), earlier);  // depthpack's second output beside kept.yuv
    std::string config = "nosuch.cfg";
    if (c.config != nullptr) {
      std::string text = readFile(file(c.config));
      if (c.edit[0] != nullptr) {
        const size_t at = text.find(c.edit[0]);
        // Without this check an edit that matches nothing would run the unchanged configuration. A
        // failure here ends the whole test, whereas the EXPECT checks below let the remaining
        // cases run.
        ASSERT_NE(at, std::string::npos);
        // Replaces the first match only. The blank ending "SourceWidth " keeps the match to the
        // complete key name.
        text.replace(at, std::string(c.edit[0]).size(), c.edit[1]);
      }
      config = "case.cfg";
      writeFile(file(config), text);
    }
    // Taken after case.cfg and both earlier results are in place, so that only files the program
    // itself creates can make a difference.
    const std::set<std::string> before = listing();
    // The output key comes last on the command line, after the case's own overrides.
    const RunResult r =
        run(c.program, config + " " + c.overrides + " " + outputKey(c.program) + "=kept.yuv");
    EXPECT_EQ(r.exitCode, c.exitCode) << r.out;
    for (const std::string& part : c.out) EXPECT_NE(r.out.find(part), std::string::npos) << part << "\n" << r.out;
    for (const std::string& part : c.err) EXPECT_NE(r.err.find(part), std::string::npos) << part << "\n" << r.err;
    if (c.absent != nullptr) {
      EXPECT_EQ(r.out.find(c.absent), std::string::npos) << r.out;
    }
    if (c.earlierResultKept) {
      EXPECT_EQ(readFile(file("kept.yuv")), earlier);
      EXPECT_EQ(listing(), before);
    } else {
      EXPECT_NE(readFile(file("kept.yuv")), earlier);
    }
    // Keeps a case's configuration from lingering into the next one. For the case without a
    // configuration there is nothing to delete, and remove() then just returns false.
    std::filesystem::remove(file("case.cfg"));
  }
}

// A run that writes its frames replaces the whole earlier result, also a
// longer one: the file holds exactly this run's frames.
TEST_F(NoSilentSuccess, AWrittenRunReplacesALongerEarlierResultWhole) {
  const std::string fresh = "fresh.yuv";
  // The reference run writes to a name of its own, so its output owes nothing to earlier contents
  // of kept.yuv.
  ASSERT_EQ(run("depthpack", "depthpack_QUARTER_ODD.cfg DepthBind=" + fresh).exitCode, 0);
  // 1 << 20 is 1048576 bytes, far more than the 55296 of three packed QUARTER_ODD frames. If the
  // program wrote over the start without truncating, a tail of 'x' would remain and the comparison
  // below would fail.
  writeFile(file("kept.yuv"), std::string(1 << 20, 'x'));
  writeFile(file("Dummykept.yuv"), std::string(1 << 20, 'x'));
  ASSERT_EQ(run("depthpack", "depthpack_QUARTER_ODD.cfg DepthBind=kept.yuv").exitCode, 0);
  EXPECT_EQ(readFile(file("kept.yuv")), readFile(file(fresh)));
  // The second output takes its name from DepthBind with "Dummy" in front, here Dummyfresh.yuv,
  // and must be replaced just as completely.
  EXPECT_EQ(readFile(file("Dummykept.yuv")), readFile(file("Dummy" + fresh)));
}

}  // namespace

// Faults of the machine around a run, not of its input: threads and memory
// the system will not give, a file size limit, an output that cannot be
// written, signals, outputs that meet
// through links, endless devices as text files. Each ends with a line that
// names it and whole frames in every output, never a crash.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "TestSupport.h"

using testsupport::binDir;
using testsupport::readFile;
using testsupport::RunResult;
using testsupport::TempDir;
using testsupport::writeFile;

namespace {

#if defined(__SANITIZE_ADDRESS__)
// The address sanitizer reserves terabytes of address space: an address-space
// limit cannot be tried under it.
constexpr bool kAddressLimitsWork = false;
#else
constexpr bool kAddressLimitsWork = true;
#endif

constexpr int kW = 64, kH = 48;
constexpr size_t kFrameBytes = size_t(kW) * kH * 3 / 2;

// A small rendered scene packed in QUARTER_ODD / QUARTER_ODD_L and synthesized once.
class MachineFaults : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    folder = new TempDir;
    RunResult r = testsupport::run("'" + binDir() + "/mkscene' --out scene --size " + std::to_string(kW) + "x" +
                                       std::to_string(kH) + " --frames 3",
                                   folder->path());
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    for (const char* step : {"depthpack depthpack_QUARTER_ODD.cfg", "residualpack residualpack_QUARTER_ODD_L.cfg",
                             "viewsynth viewsynth_QUARTER_ODD_L.cfg"}) {
      r = testsupport::run("'" + binDir() + "'/" + step, dir());
      ASSERT_EQ(r.exitCode, 0) << step << "\n" << r.out;
    }
    // Readable by the unprivileged user of the process-limit case.
    using std::filesystem::perms;
    std::filesystem::permissions(folder->path(), perms::others_read | perms::others_exec, std::filesystem::perm_options::add);
    std::filesystem::permissions(dir(), perms::others_read | perms::others_exec, std::filesystem::perm_options::add);
  }
  static void TearDownTestSuite() {
    delete folder;
    folder = nullptr;
  }
  static std::string dir() { return folder->file("scene"); }
  static std::string file(const std::string& name) { return dir() + "/" + name; }
  static TempDir* folder;
};
TempDir* MachineFaults::folder = nullptr;

// The exit status as the test support reports it (a signed 8-bit value).
int status(int code) { return int(int8_t(uint8_t(code))); }

size_t sizeOf(const std::string& path) {
  std::error_code error;
  const auto size = std::filesystem::file_size(path, error);
  return error ? size_t(-1) : size_t(size);
}

struct Case {
  const char* name;
  std::string script;  // bash, in the scene folder; $B is the programs' folder
  int exitCode;
  std::vector<std::string> out, err;  // parts of standard output and error
  std::function<void(const std::string& dir)> after = nullptr;
  bool needsAddressLimits = false;
  bool needsRoot = false;
};

// Every synthesized target holds the same number of whole frames, at least one.
void targetsWhole(const std::string& dir) {
  const size_t first = sizeOf(dir + "/synth_QUARTER_ODD_L_1.yuv");
  EXPECT_GT(first, 0u);
  EXPECT_EQ(first % kFrameBytes, 0u) << first;
  for (int k : {2, 3, 4, 6, 7, 8, 9}) EXPECT_EQ(sizeOf(dir + "/synth_QUARTER_ODD_L_" + std::to_string(k) + ".yuv"), first);
}

TEST_F(MachineFaults, EachEndsWithItsLineAndWholeFrames) {
  const std::string vs = "$B/viewsynth viewsynth_QUARTER_ODD_L.cfg ";
  // Inputs that never end (zeros) keep a run going until the signal comes.
  const std::string endless = vs + "View2=/dev/zero DepthBind=/dev/zero ResidualsBind=/dev/zero TotalNumberOfFrames=100000000";
  const Case cases[] = {
      {"threads the address space cannot hold", "prlimit --as=$((1536 << 20)) $B/viewsynth viewsynth_QUARTER_ODD_L.cfg NumberOfThreads=1024",
       0, {"frame number = 2..->End"}, {"warning: NumberOfThreads 1024: under an address-space limit the run uses "},
       targetsWhole, true},
      {"threads past the process limit", "setpriv --reuid=nobody --regid=nogroup --clear-groups prlimit --nproc=12 "
       "$B/viewsynth viewsynth_QUARTER_ODD_L.cfg NumberOfThreads=128 Target1=/dev/null Target2=/dev/null "
       "Target3=/dev/null Target4=/dev/null Target6=/dev/null Target7=/dev/null Target8=/dev/null Target9=/dev/null",
       0, {"frame number = 2..->End"}, {"warning: NumberOfThreads 128: the system let only "}, nullptr, false, true},
      {"a picture the memory cannot hold",
       "prlimit --as=$((3 << 30)) $B/viewsynth viewsynth_QUARTER_ODD_L.cfg SourceWidth=7680 SourceHeight=4320", 105,
       {"QRJ: ERR: Memory: a frame in flight needs about 4872 MB, the run may use ",
        "QRJ: ERR: SUBMIX area can't initialize: .\n"}, {}, nullptr, true},
      // The enhanced synthesis' estimate, not the reference's.
      {"a picture the memory cannot hold, enhanced synthesis",
       "prlimit --as=$((3 << 30)) $B/viewsynth viewsynth_QUARTER_ODD_L.cfg SourceWidth=7680 SourceHeight=4320 "
       "Synthesis=ENHANCED", 105,
       {"QRJ: ERR: Memory: a frame in flight needs about 5948 MB, the run may use ",
        "QRJ: ERR: SUBMIX area can't initialize: .\n"}, {}, nullptr, true},
      {"a dangling link to a sibling output", "rm -f l.yuv Dummyl.yuv; ln -s Dummyl.yuv l.yuv; "
       "$B/depthpack depthpack_QUARTER_ODD.cfg DepthBind=l.yuv", -60,
       {"Depak: ERR: DepthBind and DepthBind's dummy file name the same file: l.yuv\n"}, {},
       [](const std::string& d) { EXPECT_FALSE(std::filesystem::exists(d + "/Dummyl.yuv")); }},
      {"a NUL byte in a value", "cp viewsynth_QUARTER_ODD_L.cfg nul.cfg; printf 'Target1 t.yuv\\0a\\n' >> nul.cfg; "
       "$B/viewsynth nul.cfg", -10, {" of nul.cfg parameter file: a NUL byte, no text\n"}, {}},
      {"a path past the system's limit", "$B/depthpack depthpack_QUARTER_ODD.cfg DepthBind=$(printf 'a/%.0s' $(seq 2100))x.yuv",
       -60, {"Depak: ERR: DepthBind: the path is longer than the system's limit of 4095 characters\n"}, {}},
      {"viewsynth's default configuration as an output", "rm -rf dc; mkdir dc; sed -e 's# \\([a-z_0-9]*\\.\\(yuv\\|txt\\)\\)# ../\\1#' "
       "-e 's|^Target1 .*|Target1 QRJViewSynth.cfg|' viewsynth_QUARTER_ODD_L.cfg > dc/QRJViewSynth.cfg; "
       "cp dc/QRJViewSynth.cfg dc/copy; cd dc && $B/viewsynth; rc=$?; cmp -s QRJViewSynth.cfg copy || rc=99; exit $rc",
       -60, {"QRJ: ERR: Target1 and the configuration file name the same file: QRJViewSynth.cfg\n"}, {}},
      {"the file size limit", "ulimit -f 10; " + vs, -66, {"frame number = 2.\nQRJ: Data files: EOF.\n"}, {},
       [](const std::string& d) { EXPECT_EQ(sizeOf(d + "/synth_QUARTER_ODD_L_1.yuv"), 2 * kFrameBytes); }},
      // Target3 fails at frame 0: Target1 and Target2 hold it; Target4 keeps
      // its earlier result; Targets 6-9, new files written side by side, are
      // cut back to nothing.
      {"a target that cannot be written", "cp synth_QUARTER_ODD_L_4.yuv earlier4; rm -f synth_QUARTER_ODD_L_[6-9].yuv; "
       "$B/viewsynth viewsynth_QUARTER_ODD_L.cfg Target3=/dev/full; rc=$?; cmp -s earlier4 synth_QUARTER_ODD_L_4.yuv || rc=99; "
       "exit $rc", -66, {"frame number = 0.\nQRJ: Data files: EOF.\n"}, {"EOF\n"},
       [](const std::string& d) {
         for (int k : {1, 2}) EXPECT_EQ(sizeOf(d + "/synth_QUARTER_ODD_L_" + std::to_string(k) + ".yuv"), kFrameBytes);
         for (int k : {6, 7, 8, 9}) EXPECT_EQ(sizeOf(d + "/synth_QUARTER_ODD_L_" + std::to_string(k) + ".yuv"), 0u) << k;
       }},
      {"SIGTERM mid-run", endless + " & sleep 0.5; kill -TERM $!; wait $!", status(128 + 15),
       {"QRJ: ERR: Stopped by signal 15 (Terminated): every output holds whole frames.\nTotal: "}, {}, targetsWhole},
      {"SIGINT mid-run", endless + " & sleep 0.5; kill -INT $!; wait $!", status(128 + 2),
       {"QRJ: ERR: Stopped by signal 2 (Interrupt): every output holds whole frames.\nTotal: "}, {}, targetsWhole},
      {"an endless configuration", "timeout 60 $B/depthpack /dev/zero", -10,
       {"line 1 of /dev/zero parameter file: a NUL byte, no text\n"}, {}},
      {"an endless camera file", "timeout 60 $B/depthpack depthpack_QUARTER_ODD.cfg CameraParameterFile=/dev/zero", -10,
       {"Depak: ERR: Camera parameter file \"/dev/zero\", camera "}, {}},
      {"an endless value file", "timeout 60 $B/depthpack depthpack_QUARTER_ODD.cfg NearestDepthValue1=0 "
       "FarthestDepthValue1=0 Near1=/dev/zero Far1=/dev/zero Trans1=/dev/zero Near2=/dev/zero Far2=/dev/zero "
       "Trans2=/dev/zero Near3=/dev/zero Far3=/dev/zero Trans3=/dev/zero NearV1=/dev/zero FarV1=/dev/zero "
       "TransV1=/dev/zero", -60, {"Depak: ERR: Per-frame value file \"/dev/zero\", Near1: \""}, {}},
      // Target1 and Target2, opened before Target3, keep their earlier frames (cmp).
      {"an output the file step cannot open", "cp synth_QUARTER_ODD_L_1.yuv earlier; rm -rf synth_QUARTER_ODD_L_3.yuv; "
       "mkdir synth_QUARTER_ODD_L_3.yuv; $B/viewsynth viewsynth_QUARTER_ODD_L.cfg; rc=$?; "
       "rmdir synth_QUARTER_ODD_L_3.yuv; cmp -s earlier synth_QUARTER_ODD_L_1.yuv || rc=99; exit $rc", -60,
       {"QRJ: ERR: File: Target3 synth_QUARTER_ODD_L_3.yuv: Is a directory\n"}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.needsAddressLimits && !kAddressLimitsWork) continue;
    if (c.needsRoot && geteuid() != 0) continue;
    writeFile(file("case.sh"), "B='" + binDir() + "'\n" + c.script + "\n");
    const RunResult r = testsupport::run("bash case.sh", dir());
    EXPECT_EQ(r.exitCode, c.exitCode) << r.out << r.err;
    for (const std::string& part : c.out) EXPECT_NE(r.out.find(part), std::string::npos) << part << "\n" << r.out;
    for (const std::string& part : c.err) EXPECT_NE(r.err.find(part), std::string::npos) << part << "\n" << r.err;
    if (c.after) c.after(dir());
  }
}

}  // namespace

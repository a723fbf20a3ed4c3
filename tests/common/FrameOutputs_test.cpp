// A run's outputs frame after frame (FrameOutputs): frames written ahead from
// any thread, completed in frame order, and every output left as writes in
// frame order, one output after another, would leave it, the turn ending at
// the first failure. The failures come from a file size limit (a file whose
// frame starts past it, or straddles it) and from a full device.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <string>
#include <vector>

#include "TestSupport.h"
#include "common/FileHandle.h"
#include "common/FrameOutputs.h"

using namespace view_synthesis;
using testsupport::readFile;
using testsupport::TempDir;
using testsupport::writeFile;

namespace {

constexpr size_t kFrame = 1000;
// Files may grow to four and a half frames during the writes.
constexpr rlim_t kSizeLimit = 4500;

enum class Kind {
  File,         // a regular file, its stream at the end of the frames this run wrote before
  EarlierFile,  // a regular file holding an earlier result, its stream at the start
  Full,         // /dev/full
  Pipe,
};

struct Output {
  Kind kind;
  int frames = 0;  // frames the file holds before the run's first frame
};

struct Case {
  const char* name;
  std::vector<Output> outputs;
  int frames;     // frames in flight at once (one context each), in frame order
  bool ahead;     // every frame written ahead for every output before any is completed
  int completed;  // frames completed (the run stops at the first failure)
  std::vector<size_t> written;  // Complete's results
  // Per output afterwards: "k" the run's first k frames after what the
  // output held (an earlier result replaced), "k+p" and p bytes of the next,
  // "-" the earlier content as it was; a pipe: the frames that went through.
  std::vector<std::string> after;
};

// Bytes as runs "<count> x <byte>", short enough to read in a failure.
std::string runsOf(const std::string& bytes) {
  std::string text;
  for (size_t i = 0; i < bytes.size();) {
    size_t end = i;
    while (end < bytes.size() && bytes[end] == bytes[i]) ++end;
    text += std::to_string(end - i) + " x " + bytes[i] + "; ";
    i = end;
  }
  return text;
}

std::string earlierFrame(size_t output, int frame) { return std::string(kFrame, char('A' + 8 * output + frame)); }
std::string runFrame(size_t output, int frame) { return std::string(kFrame, char('a' + 8 * output + frame)); }

TEST(FrameOutputs, LeaveEveryOutputAsWritesInFrameOrderWould) {
  const Case cases[] = {
      {"regular files, written ahead", {{Kind::File, 1}, {Kind::File, 1}, {Kind::File, 1}}, 1, true, 1, {3},
       {"1", "1", "1"}},
      {"regular files, written in turn", {{Kind::File, 1}, {Kind::File, 1}, {Kind::File, 1}}, 1, false, 1, {3},
       {"1", "1", "1"}},
      {"the second file's frame starts past the limit: the later ones are cut back",
       {{Kind::File, 1}, {Kind::File, 5}, {Kind::File, 1}, {Kind::File, 1}}, 1, true, 1, {1}, {"1", "0", "0", "0"}},
      {"the second file's frame straddles the limit: the part goes as a cut to whole frames would take it",
       {{Kind::File, 1}, {Kind::File, 4}, {Kind::File, 1}}, 1, true, 1, {1}, {"1", "0", "0"}},
      {"a frame straddles the limit in turn", {{Kind::File, 0}, {Kind::File, 4}}, 1, false, 1, {1}, {"1", "0"}},
      {"a later frame straddles the limit", {{Kind::File, 0}, {Kind::File, 2}, {Kind::File, 0}}, 3, true, 3,
       {3, 3, 1}, {"3", "2", "2"}},
      {"a full device in the middle, a frame ahead beyond it", {{Kind::File, 0}, {Kind::Full}, {Kind::File, 0}}, 2,
       true, 2, {1}, {"1", "", "0"}},
      {"frames written ahead of the end of the run are cut away", {{Kind::File, 0}, {Kind::File, 1}}, 3, true, 1,
       {2}, {"1", "1"}},
      {"an earlier result takes nothing ahead before the run's first frame", {{Kind::Full}, {Kind::EarlierFile, 3}},
       2, true, 2, {0}, {"", "-"}},
      {"an earlier result is replaced by the run's frames", {{Kind::EarlierFile, 3}, {Kind::File, 1}}, 3, true, 3,
       {2, 2, 2}, {"3", "3"}},
      {"an earlier result longer than the run's frames keeps none of its own past them",
       {{Kind::EarlierFile, 4}, {Kind::File, 0}}, 2, true, 2, {2, 2}, {"2", "2"}},
      {"an earlier result written in turn only", {{Kind::EarlierFile, 4}}, 2, false, 2, {1, 1}, {"2"}},
      {"a pipe in turn", {{Kind::File, 1}, {Kind::Pipe}, {Kind::File, 0}}, 2, true, 2, {3, 3}, {"2", "2", "2"}},
      {"nothing goes through a pipe after a failure", {{Kind::File, 0}, {Kind::Full}, {Kind::Pipe}}, 1, true, 1, {1},
       {"1", "", "0"}},
  };
  // Past the limit a write fails with EFBIG instead of ending the process.
  const auto previous = std::signal(SIGXFSZ, SIG_IGN);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    std::vector<FILE*> files;
    std::vector<std::string> paths;
    std::vector<int> pipeReads;
    for (size_t i = 0; i < c.outputs.size(); ++i) {
      const Output& o = c.outputs[i];
      FILE* file = nullptr;
      int readEnd = -1;
      paths.push_back("");
      if (o.kind == Kind::File || o.kind == Kind::EarlierFile) {
        paths.back() = dir.file("out" + std::to_string(i));
        std::string earlier;
        for (int f = 0; f < o.frames; ++f) earlier += earlierFrame(i, f);
        writeFile(paths.back(), earlier);
        file = CreateOutput(paths.back()).release();
        ASSERT_NE(file, nullptr);
        if (o.kind == Kind::File) {
          ASSERT_EQ(std::fseek(file, 0, SEEK_END), 0);
        }
      } else if (o.kind == Kind::Full) {
        file = std::fopen("/dev/full", "wb");
        if (file == nullptr) {
          GTEST_SKIP() << "no /dev/full";
        }
      } else {
        int ends[2];
        ASSERT_EQ(pipe(ends), 0);
        readEnd = ends[0];
        file = fdopen(ends[1], "wb");
        ASSERT_NE(file, nullptr);
      }
      files.push_back(file);
      pipeReads.push_back(readEnd);
    }
    std::vector<std::vector<std::string>> bytes(size_t(c.frames));
    std::vector<std::vector<const void*>> frames(size_t(c.frames));
    for (int f = 0; f < c.frames; ++f) {
      for (size_t i = 0; i < files.size(); ++i) bytes[size_t(f)].push_back(runFrame(i, f));
      for (const std::string& b : bytes[size_t(f)]) frames[size_t(f)].push_back(b.data());
    }

    struct rlimit saved;
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    struct rlimit limited = saved;
    limited.rlim_cur = kSizeLimit;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limited), 0);
    FrameOutputs outputs;
    outputs.Start(files, std::vector<size_t>(files.size(), kFrame), c.frames);
    for (int f = 0; f < c.frames; ++f) outputs.BeginFrame(f, uint32_t(f));
    if (c.ahead)
      for (int f = 0; f < c.frames; ++f)
        for (size_t i = 0; i < files.size(); ++i) outputs.WriteAhead(f, i, frames[size_t(f)][i]);
    std::vector<size_t> written;
    for (int f = 0; f < c.completed; ++f) {
      written.push_back(outputs.Complete(f, frames[size_t(f)]));
      if (written.back() < files.size()) break;
    }
    outputs.CutToCompleted();
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &saved), 0);
    EXPECT_EQ(written, c.written);

    for (size_t i = 0; i < files.size(); ++i) {
      SCOPED_TRACE("output " + std::to_string(i));
      const Output& o = c.outputs[i];
      std::fclose(files[i]);
      const std::string& after = c.after[i];
      if (o.kind == Kind::Full) continue;
      std::string expected;
      if (after == "-" || o.kind == Kind::File)
        for (int f = 0; f < o.frames; ++f) expected += earlierFrame(i, f);
      if (after != "-") {
        const size_t plus = after.find('+');
        const int whole = std::stoi(after.substr(0, plus));
        for (int f = 0; f < whole; ++f) expected += runFrame(i, f);
        if (plus != std::string::npos) expected += runFrame(i, whole).substr(0, std::stoul(after.substr(plus + 1)));
      }
      if (o.kind == Kind::Pipe) {
        std::string through(4 * kFrame, '\0');
        const ssize_t got = read(pipeReads[i], through.data(), through.size());
        through.resize(got > 0 ? size_t(got) : 0);
        EXPECT_EQ(runsOf(through), runsOf(expected)) << after;
        close(pipeReads[i]);
        continue;
      }
      EXPECT_EQ(runsOf(readFile(paths[i])), runsOf(expected)) << after;
    }
  }
  std::signal(SIGXFSZ, previous);
}

}  // namespace

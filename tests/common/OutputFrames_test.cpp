// One frame written to several outputs (WriteOutputFrames): regular files
// side by side, the others in turn, and every output left as the writes one
// after another would leave it, the turn ending at the first failure. The
// failures come from a file size limit (a file whose frame starts past it,
// or straddles it) and from a full device.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <string>
#include <vector>

#include "TestSupport.h"
#include "common/FileHandle.h"

using namespace view_synthesis;
using testsupport::readFile;
using testsupport::TempDir;
using testsupport::writeFile;

namespace {

constexpr size_t kFrame = 1000;
// Files may grow to two and a half frames during the writes.
constexpr rlim_t kSizeLimit = 2500;

enum class Kind {
  File,         // a regular file, its stream at the end of the frames this run wrote
  EarlierFile,  // a regular file holding an earlier result, its stream at the start (a first frame)
  Full,         // /dev/full
  Pipe,
};

struct Output {
  Kind kind;
  int frames = 0;  // frames the file holds before the write
};

struct Case {
  const char* name;
  std::vector<Output> outputs;
  size_t written;  // WriteOutputFrames' result
  // Per output what it holds afterwards: its earlier frames and then "new"
  // (the frame), "-" (nothing more) or a count of the frame's bytes (a
  // partial write); for a pipe what went through it.
  std::vector<std::string> after;
};

std::string frameOf(size_t output, int frame) { return std::string(kFrame, char('A' + 8 * output + frame)); }
std::string newFrameOf(size_t output) { return std::string(kFrame, char('a' + output)); }

TEST(OutputFrames, LeaveEveryOutputAsTheWritesInTurnWould) {
  const Case cases[] = {
      {"regular files side by side", {{Kind::File, 1}, {Kind::File, 1}, {Kind::File, 1}}, 3, {"new", "new", "new"}},
      {"the second file's frame starts past the limit: the later ones are cut back",
       {{Kind::File, 1}, {Kind::File, 3}, {Kind::File, 1}, {Kind::File, 1}}, 1, {"new", "0", "-", "-"}},
      {"the second file's frame straddles the limit: its part stays, the later one is cut back",
       {{Kind::File, 1}, {Kind::File, 2}, {Kind::File, 1}}, 1, {"new", "500", "-"}},
      {"a full device in the middle", {{Kind::File, 1}, {Kind::Full}, {Kind::File, 1}}, 1, {"new", "", "-"}},
      {"a first frame after a failure leaves the earlier result", {{Kind::Full}, {Kind::EarlierFile, 3}}, 0, {"", "-"}},
      {"a first frame replaces an earlier result", {{Kind::EarlierFile, 3}, {Kind::File, 1}}, 2, {"new", "new"}},
      {"a pipe in turn", {{Kind::File, 1}, {Kind::Pipe}, {Kind::File, 0}}, 3, {"new", "new", "new"}},
      {"nothing goes through a pipe after a failure", {{Kind::File, 0}, {Kind::Full}, {Kind::Pipe}}, 1, {"new", "", "-"}},
  };
  // Past the limit a write fails with EFBIG instead of ending the process.
  const auto previous = std::signal(SIGXFSZ, SIG_IGN);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    std::vector<FILE*> files;
    std::vector<std::string> paths;
    std::vector<int> pipeReads;
    std::vector<std::string> frames;
    std::vector<OutputBytes> outputs;
    for (size_t i = 0; i < c.outputs.size(); ++i) {
      const Output& o = c.outputs[i];
      FILE* file = nullptr;
      int readEnd = -1;
      if (o.kind == Kind::File || o.kind == Kind::EarlierFile) {
        paths.push_back(dir.file("out" + std::to_string(i)));
        std::string earlier;
        for (int f = 0; f < o.frames; ++f) earlier += frameOf(i, f);
        writeFile(paths.back(), earlier);
        file = CreateOutput(paths.back()).release();
        ASSERT_NE(file, nullptr);
        if (o.kind == Kind::File) ASSERT_EQ(std::fseek(file, 0, SEEK_END), 0);
      } else if (o.kind == Kind::Full) {
        paths.push_back("");
        file = std::fopen("/dev/full", "wb");
        if (file == nullptr) {
          GTEST_SKIP() << "no /dev/full";
        }
      } else {
        paths.push_back("");
        int ends[2];
        ASSERT_EQ(pipe(ends), 0);
        readEnd = ends[0];
        file = fdopen(ends[1], "wb");
        ASSERT_NE(file, nullptr);
      }
      files.push_back(file);
      pipeReads.push_back(readEnd);
      frames.push_back(newFrameOf(i));
    }
    for (size_t i = 0; i < files.size(); ++i) outputs.push_back({files[i], frames[i].data(), kFrame});

    struct rlimit saved;
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    struct rlimit limited = saved;
    limited.rlim_cur = kSizeLimit;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limited), 0);
    const size_t written = WriteOutputFrames(outputs);
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &saved), 0);
    EXPECT_EQ(written, c.written);

    for (size_t i = 0; i < files.size(); ++i) {
      SCOPED_TRACE("output " + std::to_string(i));
      const Output& o = c.outputs[i];
      std::fclose(files[i]);
      const std::string& after = c.after[i];
      if (o.kind == Kind::Full) continue;
      if (o.kind == Kind::Pipe) {
        std::string through(2 * kFrame, '\0');
        const ssize_t got = read(pipeReads[i], through.data(), through.size());
        through.resize(got > 0 ? size_t(got) : 0);
        EXPECT_EQ(through, after == "new" ? frames[i] : std::string()) << after;
        close(pipeReads[i]);
        continue;
      }
      // A first frame over an earlier result replaces it; a frame not
      // written leaves the earlier frames as they were.
      std::string expected;
      if (!(o.kind == Kind::EarlierFile && after == "new"))
        for (int f = 0; f < o.frames; ++f) expected += frameOf(i, f);
      if (after == "new") expected += frames[i];
      if (after != "new" && after != "-") expected += frames[i].substr(0, size_t(std::stoul(after)));
      EXPECT_EQ(readFile(paths[i]), expected) << after;
    }
  }
  std::signal(SIGXFSZ, previous);
}

}  // namespace

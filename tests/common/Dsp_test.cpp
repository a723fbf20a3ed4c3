// The table test of the pixel kernels: every entry of every kernel table, on
// every vector set this CPU has, against the plain C++ reference, on seeded
// random samples over one table of sizes (widths 1 ... 67, 1 x N and N x 1,
// the tails of every block width), with guard bytes around every row. A
// kernel is covered as soon as ForEachKernel lists it; a kernel of a new
// signature needs one check() overload here (the build says so).
#include "common/dsp/Dsp.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "DspMeshChecks.h"

namespace {

using namespace view_synthesis::dsp;

TEST(DspTables, EveryKernelGivesTheBytesOfItsReferenceOnEveryVectorSet) {
  const KernelTable plain = KernelsFor(VectorSet::kPlain);
  int checked = 0;
  ForEachKernel([&](const char* family, const char* name, auto entry) {
    const auto reference = entry(plain);
    auto narrower = reference;
    std::string line = std::string(family) + "." + name + ":";
    for (const VectorSet set : kVectorSets) {
      if (set == VectorSet::kPlain) continue;
      if (!CpuHas(set)) {
        line += std::string(" ") + NameOf(set) + " not run (not on this CPU);";
        continue;
      }
      const auto kernel = entry(KernelsFor(set));
      if (kernel == narrower) {
        line += std::string(" ") + NameOf(set) + (kernel == reference ? " = C;" : " = narrower set;");
        continue;
      }
      narrower = kernel;
      // The same seed for every set: each meets the same samples.
      std::mt19937 random(20250);
      const std::string failure = testsupport::check(reference, kernel, random);
      EXPECT_EQ(failure, "") << family << "." << name << " on " << NameOf(set);
      line += std::string(" ") + NameOf(set) + (failure.empty() ? " ok;" : " FAILED;");
      ++checked;
    }
    std::printf("%s\n", line.c_str());
  });
  EXPECT_GT(checked, 0);
}

// The checks themselves find a kernel that differs from its reference in one
// sample, and one that writes past a row.
TEST(DspTables, TheChecksCatchAWrongSampleAndAStrayWrite) {
  const KernelTable plain = KernelsFor(VectorSet::kPlain);
  std::mt19937 random(5);
  const auto wrongSample = [](const uint8_t* const* s, uint8_t* const* t, int w, int h, int first, int end) {
    KernelsFor(VectorSet::kPlain).window.max3x3(s, t, w, h, first, end);
    if (w > 40 && end > first) t[first][w - 1] ^= 1;
  };
  EXPECT_NE(testsupport::check(plain.window.max3x3, +wrongSample, random), "");
  const auto strayWrite = [](const uint8_t* row, int count, uint8_t* out) {
    KernelsFor(VectorSet::kPlain).split.doubleSamples(row, count, out);
    out[2 * count] = 7;
  };
  EXPECT_NE(testsupport::check(plain.split.doubleSamples, +strayWrite, random), "");
}

}  // namespace

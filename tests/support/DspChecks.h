/*
 * Compares an implementation of a kernel with its reference on generated input and describes the
 * first case that differs. The type of the function pointers selects the check overload, which
 * walks a table of sizes and usually the sample patterns too, gives both functions equal buffers
 * and hands the results to compare. Scans return a position, so their answers are compared
 * directly. All input is drawn from the caller's generator, which advances from case to case;
 * repeating a failure therefore takes the same seed and the same sequence of checks, not just the
 * reported size.
 */
#pragma once

// check(reference, kernel, random): runs a kernel and its reference on the
// same seeded random samples over the size table, one overload per kernel
// signature, and returns the first difference (or stray write) found, empty
// when there is none. Outputs start from the same random bytes in both runs
// and are compared whole, guards included.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "GuardedRows.h"
#include "common/DepthStepSearch.h"
#include "common/dsp/Dsp.h"

namespace testsupport {

struct PlaneSize {
  int width, height;
};

// Every width 1 ... 67 at a few heights, single rows and columns, and planes
// wide enough for several blocks of every vector width and their tails.
inline std::vector<PlaneSize> PlaneSizes() {
  // Gives 282 sizes: 67 widths at four heights, six lengths both as a row and as a column, and two
  // larger planes.
  std::vector<PlaneSize> sizes;
  // Going up to 67 covers two blocks of 32 bytes, or one of 64, followed by tails of up to three
  // samples.
  for (int w = 1; w <= 67; ++w)
    for (const int h : {1, 2, 3, 6}) sizes.push_back({w, h});
  for (const int n : {95, 96, 97, 128, 130, 257}) {
    sizes.push_back({n, 1});
    sizes.push_back({1, n});
  }
  sizes.push_back({130, 9});
  sizes.push_back({259, 5});
  return sizes;
}

// Row lengths: 0 ... 67, around the multiples of 32 up to 256, and one long row.
inline std::vector<int> RowWidths() {
  // Unlike the plane sizes, this list starts at 0, so every kernel checked with it also has to
  // accept an empty row unless its overload skips that width.
  std::vector<int> widths;
  for (int w = 0; w <= 67; ++w) widths.push_back(w);
  // Two samples either side of each multiple: around 96 these are 94 to 98, so a row ends just
  // before, on and just after a block boundary.
  for (const int n : {96, 128, 160, 256})
    for (int d = -2; d <= 2; ++d) widths.push_back(n + d);
  // 1031 is 32 * 32 + 7, a long run of full blocks with an odd tail.
  widths.push_back(1031);
  return widths;
}

// A value without a case of its own is reported as a question mark, so a new Pattern needs a line
// here to be recognisable in failures.
inline const char* NameOf(Pattern p) {
  switch (p) {
    case Pattern::Noise: return "noise";
    case Pattern::FewLevels: return "few levels";
    case Pattern::Mask: return "mask";
    case Pattern::Runs: return "runs";
    case Pattern::Regions: return "regions";
  }
  return "?";
}

// For example 130, 9, Mask and "rows from 1" give "130 x 9, mask, rows from 1". An empty last
// argument adds no trailing comma.
inline std::string caseName(int width, int height, Pattern p, const std::string& more = "") {
  return std::to_string(width) + " x " + std::to_string(height) + ", " + NameOf(p) + (more.empty() ? "" : ", " + more);
}

// Both outputs equal and their guards untouched: "" else what differs.
inline std::string compare(const GuardedRows& expected, const GuardedRows& actual, const std::string& what) {
  // The reference is examined first, since a reference that writes outside its rows is no basis
  // for judging the kernel.
  if (!expected.GuardsIntact()) return what + ": the reference wrote past a row";
  if (!actual.GuardsIntact()) return what + ": wrote past a row";
  if (!(expected == actual)) return what + ": samples differ from the reference";
  return "";
}

using namespace view_synthesis::dsp;

inline std::string check(PlaneFilter reference, PlaneFilter kernel, std::mt19937& random) {
  for (const PlaneSize s : PlaneSizes()) {
    for (const Pattern p : kPatterns) {
      const GuardedRows source(s.width, s.height, random, p);
      GuardedRows expected(s.width, s.height, random, Pattern::Noise);
      // The copy has to be taken before either function runs, so that both start from the same
      // bytes. A sample that only one of them writes then shows up as a difference.
      GuardedRows actual(expected);
      // A band of rows from row 1 (where there is one), then the whole plane.
      const int first = s.height > 1 ? 1 : 0;
      // The second pass writes over the result of the first, which is equal in both buffers
      // because a difference would already have returned. With a single row both passes start at
      // row 0.
      for (const int from : {first, 0}) {
        reference(source.Rows(), expected.Rows(), s.width, s.height, from, s.height);
        kernel(source.Rows(), actual.Rows(), s.width, s.height, from, s.height);
        const std::string failure = compare(expected, actual, caseName(s.width, s.height, p, "rows from " + std::to_string(from)));
        if (!failure.empty()) return failure;
      }
    }
  }
  return "";
}

inline std::string check(EvenColumnFilter reference, EvenColumnFilter kernel, std::mt19937& random) {
  for (const PlaneSize s : PlaneSizes()) {
    for (const Pattern p : kPatterns) {
      const GuardedRows source(s.width, s.height, random, p);
      for (const int rowStep : {1, 2, 3}) {
        GuardedRows expected(s.width, s.height, random, Pattern::Noise);
        GuardedRows actual(expected);
        // Rounds up, since a partial step still yields a row: height 3 with step 2 gives 2 output
        // rows, height 6 with step 3 gives 2, and height 1 gives 1 for every step.
        const int outputs = (s.height + rowStep - 1) / rowStep;
        // The output buffer keeps the full height, so with a larger step it has more rows than
        // outputs. These are compared too, and must match what the reference leaves there.
        reference(source.Rows(), expected.Rows(), s.width, s.height, rowStep, 0, outputs);
        kernel(source.Rows(), actual.Rows(), s.width, s.height, rowStep, 0, outputs);
        const std::string failure = compare(expected, actual, caseName(s.width, s.height, p, "row step " + std::to_string(rowStep)));
        if (!failure.empty()) return failure;
      }
    }
  }
  return "";
}

// Scans: the answer from every start column.
inline std::string check(PairScan reference, PairScan kernel, std::mt19937& random) {
  for (const int w : RowWidths()) {
    for (const Pattern p : kPatterns) {
      GuardedRows rows(w, 2, random, p);
      // The second row repeats the first except at about one sample in 23, which is raised by one.
      // 255 wraps to 0 and so still differs. Rare differences make the scans cross whole blocks
      // before they stop.
      for (int x = 0; x < w; ++x)
        rows.Row(1)[x] = random() % 23 == 0 ? uint8_t(rows.Row(0)[x] + 1) : rows.Row(0)[x];
      // Includes x = w, the empty range, where both functions still have to return the same
      // answer.
      for (int x = 0; x <= w; ++x)
        if (reference(rows.Row(0), rows.Row(1), x, w) != kernel(rows.Row(0), rows.Row(1), x, w))
          return caseName(w, 1, p, "from " + std::to_string(x));
    }
  }
  return "";
}

inline std::string check(RowScan reference, RowScan kernel, std::mt19937& random) {
  for (const int w : RowWidths()) {
    for (const Pattern p : kPatterns) {
      GuardedRows row(w, 1, random, p);
      // Sparse marks as well as the pattern itself.
      for (int sparse = 0; sparse < 2; ++sparse) {
        if (sparse)
          for (int x = 0; x < w; ++x) row.Row(0)[x] = random() % 29 == 0 ? uint8_t(1 + random() % 255) : 0;
        for (int x = 0; x <= w; ++x)
          if (reference(row.Row(0), x, w) != kernel(row.Row(0), x, w))
            return caseName(w, 1, p, "from " + std::to_string(x) + (sparse ? ", sparse" : ""));
      }
    }
  }
  return "";
}

inline std::string check(ValueScan reference, ValueScan kernel, std::mt19937& random) {
  for (const int w : RowWidths()) {
    for (const Pattern p : kPatterns) {
      const GuardedRows row(w, 1, random, p);
      for (int x = 0; x <= w; ++x) {
        // Three times in four the value is the sample at the start column, so the scan begins on a
        // match; otherwise it is a random byte. The test x < w comes first because there is no
        // sample to read at x = w.
        const uint8_t value = x < w && random() % 4 != 0 ? row.Rows()[0][x] : uint8_t(random());
        if (reference(row.Rows()[0], x, w, value) != kernel(row.Rows()[0], x, w, value))
          return caseName(w, 1, p, "from " + std::to_string(x));
      }
    }
  }
  return "";
}

// A row of n samples in, up to 2n out (doubleSamples, fillOddAverage).
inline std::string check(void (*reference)(const uint8_t*, int, uint8_t*), void (*kernel)(const uint8_t*, int, uint8_t*),
                         std::mt19937& random) {
  for (const int w : RowWidths()) {
    for (const Pattern p : kPatterns) {
      const GuardedRows in(w, 1, random, p);
      // The output has room for 2w samples even if a function fills fewer; the rest keeps its
      // noise and is compared as well. At width 0 the buffer has no samples at all.
      GuardedRows expected(2 * w, 1, random, Pattern::Noise);
      GuardedRows actual(expected);
      reference(in.Rows()[0], w, expected.Row(0));
      kernel(in.Rows()[0], w, actual.Row(0));
      const std::string failure = compare(expected, actual, caseName(w, 1, p));
      if (!failure.empty()) return failure;
    }
  }
  return "";
}

// evenColumns: count pairs of a row of 2 count (and 2 count + 1) samples, odd output or none.
inline std::string check(void (*reference)(const uint8_t*, int, uint8_t*, uint8_t*),
                         void (*kernel)(const uint8_t*, int, uint8_t*, uint8_t*), std::mt19937& random) {
  for (const int count : RowWidths()) {
    for (const Pattern p : kPatterns) {
      // The input has one sample more than the count pairs need, so there is a real sample behind
      // the last pair.
      const GuardedRows in(2 * count + 1, 1, random, p);
      // Without the odd output both functions get a null pointer, and the second row of both
      // buffers has to keep its initial noise.
      for (const bool withOdd : {true, false}) {
        GuardedRows expected(count, 2, random, Pattern::Noise);
        GuardedRows actual(expected);
        reference(in.Rows()[0], count, expected.Row(0), withOdd ? expected.Row(1) : nullptr);
        kernel(in.Rows()[0], count, actual.Row(0), withOdd ? actual.Row(1) : nullptr);
        const std::string failure = compare(expected, actual, caseName(count, 1, p, withOdd ? "odd too" : "even only"));
        if (!failure.empty()) return failure;
      }
    }
  }
  return "";
}

// interleavePixels: three rows in, 4 n bytes out.
inline std::string check(void (*reference)(const uint8_t*, const uint8_t*, const uint8_t*, int, uint8_t*),
                         void (*kernel)(const uint8_t*, const uint8_t*, const uint8_t*, int, uint8_t*),
                         std::mt19937& random) {
  for (const int w : RowWidths()) {
    const GuardedRows in(w, 3, random, Pattern::Noise);
    // Three input rows of w samples become 4w output bytes. The fourth byte of each pixel is
    // compared like the others, so the kernel must treat it as the reference does.
    GuardedRows expected(4 * w, 1, random, Pattern::Noise);
    GuardedRows actual(expected);
    reference(in.Rows()[0], in.Rows()[1], in.Rows()[2], w, expected.Row(0));
    kernel(in.Rows()[0], in.Rows()[1], in.Rows()[2], w, actual.Row(0));
    const std::string failure = compare(expected, actual, caseName(w, 1, Pattern::Noise));
    if (!failure.empty()) return failure;
  }
  return "";
}

// splitRowPair420: two rows of 3 n bytes in, two rows of n and two of n / 2 out.
inline std::string check(void (*reference)(const uint8_t*, const uint8_t*, int, uint8_t*, uint8_t*, uint8_t*, uint8_t*),
                         void (*kernel)(const uint8_t*, const uint8_t*, int, uint8_t*, uint8_t*, uint8_t*, uint8_t*),
                         std::mt19937& random) {
  for (const int w : RowWidths()) {
    const GuardedRows in(3 * w, 2, random, Pattern::Noise);
    // Chroma has its own buffers because its rows are half as long, rounded down: a width of 67
    // gives 33 samples and a width of 1 gives none.
    GuardedRows expected(w, 2, random, Pattern::Noise), expectedChroma(w / 2, 2, random, Pattern::Noise);
    GuardedRows actual(expected), actualChroma(expectedChroma);
    reference(in.Rows()[0], in.Rows()[1], w, expected.Row(0), expected.Row(1), expectedChroma.Row(0), expectedChroma.Row(1));
    kernel(in.Rows()[0], in.Rows()[1], w, actual.Row(0), actual.Row(1), actualChroma.Row(0), actualChroma.Row(1));
    std::string failure = compare(expected, actual, caseName(w, 1, Pattern::Noise, "luma"));
    // Looked at only when luma agrees, so the message names the first plane pair that differs.
    if (failure.empty()) failure = compare(expectedChroma, actualChroma, caseName(w, 1, Pattern::Noise, "chroma"));
    if (!failure.empty()) return failure;
  }
  return "";
}

// sharpenDepthEdges over thresholds from below 0 to 255.
inline std::string check(void (*reference)(const uint8_t*, uint8_t*, int, int), void (*kernel)(const uint8_t*, uint8_t*, int, int),
                         std::mt19937& random) {
  for (const int w : RowWidths()) {
    for (const Pattern p : kPatterns) {
      const GuardedRows in(w, 1, random, p);
      // The threshold is an int, and -1 lies below every sample value. A kernel that narrowed it
      // to a byte would see 255 instead, which is why both ends are in the list.
      for (const int threshold : {-1, 0, 1, 5, 40, 254, 255}) {
        GuardedRows expected(w, 1, random, Pattern::Noise);
        GuardedRows actual(expected);
        reference(in.Rows()[0], expected.Row(0), w, threshold);
        kernel(in.Rows()[0], actual.Row(0), w, threshold);
        const std::string failure = compare(expected, actual, caseName(w, 1, p, "threshold " + std::to_string(threshold)));
        if (!failure.empty()) return failure;
      }
    }
  }
  return "";
}

// selectMasked, into a row of its own and in place.
inline std::string check(void (*reference)(const uint8_t*, const uint8_t*, uint8_t, uint8_t*, int),
                         void (*kernel)(const uint8_t*, const uint8_t*, uint8_t, uint8_t*, int), std::mt19937& random) {
  for (const int w : RowWidths()) {
    for (const Pattern p : kPatterns) {
      const GuardedRows mask(w, 1, random, p);
      const uint8_t fill = uint8_t(random());
      // Running in place means that the function reads the row it is writing, so a block that is
      // stored before all its input has been loaded would show up here.
      for (const bool inPlace : {false, true}) {
        const GuardedRows row(w, 1, random, Pattern::Noise);
        const GuardedRows other(w, 1, random, Pattern::Noise);
        // In place, the output buffer starts as the source row itself; otherwise it starts as
        // unrelated noise.
        GuardedRows expected(inPlace ? row : other);
        GuardedRows actual(expected);
        // In place, each function reads from its own buffer. Sharing one would let the kernel see
        // samples the reference has already replaced.
        reference(mask.Rows()[0], inPlace ? expected.Row(0) : row.Rows()[0], fill, expected.Row(0), w);
        kernel(mask.Rows()[0], inPlace ? actual.Row(0) : row.Rows()[0], fill, actual.Row(0), w);
        const std::string failure = compare(expected, actual, caseName(w, 1, p, inPlace ? "in place" : ""));
        if (!failure.empty()) return failure;
      }
    }
  }
  return "";
}

// spreadAverage into target rows of 2n - 1 ... 2n + 5 samples, with and without the lower row.
inline std::string check(void (*reference)(const uint8_t*, const uint8_t*, int, int, uint8_t*, uint8_t*),
                         void (*kernel)(const uint8_t*, const uint8_t*, int, int, uint8_t*, uint8_t*),
                         std::mt19937& random) {
  for (const int w : RowWidths()) {
    // An empty row with extra = -1 would ask for a target of -1 samples.
    if (w == 0) continue;
    const GuardedRows in(w, 2, random, Pattern::Noise);
    for (const int extra : {-1, 0, 5}) {
      for (const bool lower : {true, false}) {
        // A row of one sample gives targets of 1, 2 and 7 samples: one short of double, exactly
        // double, and with five left over.
        const int targetWidth = 2 * w + extra;
        GuardedRows expected(targetWidth, 2, random, Pattern::Noise);
        GuardedRows actual(expected);
        // When there is no lower row the second row of the buffer must come through unchanged,
        // which the comparison of both rows checks.
        reference(in.Rows()[0], in.Rows()[1], w, targetWidth, expected.Row(0), lower ? expected.Row(1) : nullptr);
        kernel(in.Rows()[0], in.Rows()[1], w, targetWidth, actual.Row(0), lower ? actual.Row(1) : nullptr);
        const std::string failure = compare(expected, actual, caseName(w, 1, Pattern::Noise, "target " + std::to_string(targetWidth)));
        if (!failure.empty()) return failure;
      }
    }
  }
  return "";
}

// blendDown over five rows and a guide of three.
inline std::string check(void (*reference)(const uint8_t*, const uint8_t*, const uint8_t*, uint8_t* const*, int),
                         void (*kernel)(const uint8_t*, const uint8_t*, const uint8_t*, uint8_t* const*, int),
                         std::mt19937& random) {
  for (const int w : RowWidths()) {
    for (const Pattern p : kPatterns) {
      const GuardedRows guide(w, 3, random, p);
      // The five rows are input and output at once: the blend reads the noise placed here and
      // writes back into it. The pattern varies only in the guide.
      GuardedRows expected(w, 5, random, Pattern::Noise);
      GuardedRows actual(expected);
      reference(guide.Rows()[0], guide.Rows()[1], guide.Rows()[2], expected.Rows(), w);
      kernel(guide.Rows()[0], guide.Rows()[1], guide.Rows()[2], actual.Rows(), w);
      const std::string failure = compare(expected, actual, caseName(w, 5, p));
      if (!failure.empty()) return failure;
    }
  }
  return "";
}

// blendAlong on a row of w samples up to end = min(w - 2, guide width), guides narrower and wider.
inline std::string check(void (*reference)(const uint8_t*, int, uint8_t*, int), void (*kernel)(const uint8_t*, int, uint8_t*, int),
                         std::mt19937& random) {
  for (const int w : RowWidths()) {
    for (const Pattern p : kPatterns) {
      for (const int guideWidth : {w, w - 3, w + 4}) {
        // Leaves out guides without samples. For a row of 0 only the guide of 4 remains; for rows
        // of 1 to 3 the narrower guide is dropped.
        if (guideWidth < 1) continue;
        const GuardedRows guide(guideWidth, 1, random, p);
        GuardedRows expected(w, 1, random, Pattern::Noise);
        GuardedRows actual(expected);
        // A row of 10 gives end 7 with the guide of 7, and 8 with the guides of 10 and 14. For
        // rows of 0 and 1 the end is negative, and the functions must then treat the range as
        // empty in the same way.
        const int end = w - 2 < guideWidth ? w - 2 : guideWidth;
        reference(guide.Rows()[0], guideWidth, expected.Row(0), end);
        kernel(guide.Rows()[0], guideWidth, actual.Row(0), end);
        const std::string failure = compare(expected, actual, caseName(w, 1, p, "guide " + std::to_string(guideWidth)));
        if (!failure.empty()) return failure;
      }
    }
  }
  return "";
}

// maxInto on rows of every length.
inline std::string check(void (*reference)(uint8_t*, const uint8_t*, int), void (*kernel)(uint8_t*, const uint8_t*, int),
                         std::mt19937& random) {
  for (const int w : RowWidths()) {
    for (const Pattern p : kPatterns) {
      const GuardedRows source(w, 1, random, p);
      // The target row is an operand as well as the result, so its starting content decides which
      // samples the maximum replaces.
      GuardedRows expected(w, 1, random, Pattern::Runs);
      GuardedRows actual(expected);
      reference(expected.Row(0), source.Rows()[0], w);
      kernel(actual.Row(0), source.Rows()[0], w);
      const std::string failure = compare(expected, actual, caseName(w, 1, p));
      if (!failure.empty()) return failure;
    }
  }
  return "";
}

// windowPasses on rows padded as the step search pads them: entries [0, used) compared.
inline std::string check(int (*reference)(uint8_t*, size_t, int), int (*kernel)(uint8_t*, size_t, int),
                         std::mt19937& random) {
  for (const int w : RowWidths()) {
    for (const int reach : {0, 1, 2, 3, 7, 16, 40, 100}) {
      // The reach is capped at the row width, so an empty row is run with a reach of 0 and a
      // window length of 1.
      const int r = reach < w ? reach : w;
      // The row lies between r zeros on the left and r + 16 on the right. A row of 10 with reach 3
      // gives pad 3, used 3 + 10 + 3 + 16 = 32 and a window length of 4.
      const size_t pad = size_t(r), used = pad + size_t(w) + pad + 16;
      const int length = r + 1;
      const GuardedRows row(w, 1, random, Pattern::Runs);
      // The buffer extends a window length and 64 bytes past used. What the functions leave in
      // that part is not compared, so they may differ there.
      std::vector<uint8_t> expected(used + size_t(length) + 64, 0);
      std::copy(row.Rows()[0], row.Rows()[0] + w, expected.begin() + std::ptrdiff_t(pad));
      std::vector<uint8_t> actual(expected);
      const int spanExpected = reference(expected.data(), used, length);
      const int spanActual = kernel(actual.data(), used, length);
      // The returned value has to agree as well as the bytes. These are plain vectors, so there
      // are no guards to check.
      if (spanExpected != spanActual || !std::equal(expected.begin(), expected.begin() + std::ptrdiff_t(used), actual.begin()))
        return caseName(w, 1, Pattern::Runs, "reach " + std::to_string(reach));
    }
  }
  return "";
}

// The step search rules of the programs and a few more, over disparities
// whose offsets land on and a hair off whole columns.
inline std::string check(StepSearchKernels::MarkRow reference, StepSearchKernels::MarkRow kernel, std::mt19937& random) {
  using view_synthesis::DepthStepRule;
  using view_synthesis::DepthStepSearch;
  using view_synthesis::DisparityTerms;
  // Four rules, six sets of disparity terms, 89 widths, two directions and two mask settings come
  // to 8544 comparisons, so each further rule or set of terms adds noticeably to the run time.
  const DepthStepRule rules[] = {{5, 8, 0.4, false}, {8, 16, 0.5, true}, {3, 8, 0.0, true}, {5, 8, -0.5, false}};
  const DisparityTerms terms[] = {{51.2, 0.2, 3.0}, {12.8, 0.1, 0.2}, {25.6, 0.05, 30.0}, {3.0000000001, 0.3, 0.5},
                                  {0.3, 0.01, 0.0}, {102.4, -0.2, 60.0}};
  for (const DepthStepRule& rule : rules) {
    for (const DisparityTerms& t : terms) {
      const DepthStepSearch search(rule, t);
      for (const int w : RowWidths()) {
        for (const bool left : {false, true}) {
          // The plan depends on the rule, the terms and the direction but not on the row, so it is
          // made separately for left and right.
          const StepSearchPlan plan = search.Plan(left);
          const GuardedRows depth(w, 1, random, Pattern::Runs);
          const GuardedRows bounds(w, 2, random, Pattern::Noise);
          const GuardedRows mask(w, 1, random, Pattern::Mask);
          for (const bool masked : {false, true}) {
            GuardedRows expected(w, 1, random, Pattern::Noise);
            GuardedRows actual(expected);
            // Masked runs on rows longer than 3 start at column 2, which tests a begin other than
            // 0; the two samples before it are compared as well. Shorter rows and unmasked runs
            // start at 0.
            const int begin = w > 3 && masked ? 2 : 0;
            // A null pointer stands for a search without a mask, which both functions have to
            // accept.
            const uint8_t* maskRow = masked ? mask.Rows()[0] : nullptr;
            reference(plan, depth.Rows()[0], w, 200, expected.Row(0), maskRow, bounds.Rows()[0], bounds.Rows()[1], begin, w);
            kernel(plan, depth.Rows()[0], w, 200, actual.Row(0), maskRow, bounds.Rows()[0], bounds.Rows()[1], begin, w);
            const std::string failure = compare(expected, actual, caseName(w, 1, Pattern::Runs, std::string(left ? "left" : "right") + (masked ? ", masked" : "") + ", disparity " + std::to_string(t.maxDisparity)));
            if (!failure.empty()) return failure;
          }
        }
      }
    }
  }
  return "";
}

}  // namespace testsupport

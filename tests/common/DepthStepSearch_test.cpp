#include "common/DepthStepSearch.h"

#include <gtest/gtest.h>

#include <cmath>
#include <iterator>
#include <limits>
#include <random>
#include <vector>

using view_synthesis::DepthStepRule;
using view_synthesis::DepthStepSearch;
using view_synthesis::DisparityTerms;

namespace {

// The two searches of the programs: the predictability test and the occlusion search.
const DepthStepRule kRules[] = {{5, 8, 0.4, false}, {8, 16, 0.5, true}};

// The search read literally: offsets walked in doubles, positions truncated.
bool literalSearch(const std::vector<uint8_t>& d, int x, const DepthStepRule& rule, const DisparityTerms& t,
                   bool left) {
  const int width = int(d.size());
  double s = t.maxDisparity;
  int steps = 0;
  do {
    const double at = left ? x - s : x + s;
    if (at > -1.0 && at < width) {
      const int delta = d[size_t(int(at))] - d[size_t(x)];
      const double e =
          left && rule.leftReachWithoutMinimum ? t.perLevel * delta : t.perLevel * delta + t.minDisparity;
      if (delta > rule.nearerThreshold) {
        if (e > s) return true;
        const double atQ = left ? x - e : x + e;
        if (atQ > -1.0 && atQ < width && d[size_t(int(atQ))] - d[size_t(x)] >= rule.share * delta) return true;
      }
    }
    s = s - t.maxDisparity / rule.divisions;
  } while (s > 0 && ++steps < DepthStepSearch::kMaxSteps);
  return false;
}

// Piecewise flat rows of odd and even widths (past the 16-sample blocks of the
// offset test, which run where all search columns lie inside the row, and of the
// row maximum and their tails), offsets whole, fractional, a hair off a whole
// number, beyond the row and not finite; both directions, with and without a
// mask: the row marking, the single search and the literal reading agree.
TEST(DepthStepSearch, RowMarkingMatchesTheLiteralSearchForBothRules) {
  std::mt19937 random(1212);
  const double specials[] = {0.0, 0.5, 1.0, 3.5, 8.0, 16.0000001, 31.999999999, 100.0, 1e12, 1e-320,
                             std::numeric_limits<double>::infinity(), std::nan("")};
  int marked = 0;
  for (const DepthStepRule& rule : kRules) {
    for (int trial = 0; trial < 2000; ++trial) {
      const int width = trial % 50 == 0 ? 300 + int(random() % 40) : 1 + int(random() % 70);
      const size_t samples = size_t(width);
      std::vector<uint8_t> row(samples), mask(samples), scratch(samples);
      int level = int(random() % 256);
      for (int x = 0; x < width; ++x) {
        if (random() % 5 == 0) level = int(random() % 256);
        row[size_t(x)] = uint8_t(level);
        mask[size_t(x)] = random() % 3 == 0 ? 255 : 0;
      }
      const DisparityTerms terms{trial % 4 == 0 ? specials[random() % std::size(specials)]
                                                : std::uniform_real_distribution<double>(0, 40)(random),
                                 std::uniform_real_distribution<double>(0, 0.4)(random),
                                 std::uniform_real_distribution<double>(0, 6)(random)};
      const bool left = trial % 2 == 1;
      const DepthStepSearch search(rule, terms);
      std::vector<uint8_t> marks(samples, 7), masked(samples, 7);
      search.MarkRow(row.data(), width, left, 255, marks.data(), scratch);
      search.MarkRow(row.data(), width, left, 1, masked.data(), scratch, mask.data());
      for (int x = 0; x < width; ++x) {
        const bool expected = literalSearch(row, x, rule, terms, left);
        ASSERT_EQ(search.IsHidden(row.data(), width, x, left), expected) << "trial " << trial << " x " << x;
        ASSERT_EQ(marks[size_t(x)], expected ? 255 : 0) << "trial " << trial << " x " << x;
        ASSERT_EQ(masked[size_t(x)], expected && mask[size_t(x)] ? 1 : 0) << "trial " << trial << " x " << x;
        marked += expected;
      }
    }
  }
  EXPECT_GT(marked, 1000);  // the cases reach the marking branches
}

// Offsets (and reaches) reached by repeated subtraction that land a hair off a whole column
// (51.2 / 8 steps to 32.000000000000007 and 8.9e-15): searching left, the
// column of such an offset moves by one where the spacing of doubles near x
// grows, at x = 64, 128, ...; rows wide enough to cross those points, widths
// at and around the 16- and 32-pixel blocks.
TEST(DepthStepSearch, RowMarkingMatchesTheLiteralSearchForOffsetsNearWholeColumns) {
  const double maxDisparities[] = {51.2, 12.8, 25.6, 102.4, 6.4, 40.96, 3.0000000001, 0.3};
  const int widths[] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 31, 32, 33, 34, 35, 64, 65, 66, 67, 97, 130, 260, 530, 1030};
  int marked = 0;
  {
    std::mt19937 random(4096);
    // Besides the programs' rules, probes that need no rise or allow a fall.
    const DepthStepRule rules[] = {kRules[0], kRules[1], {3, 8, 0.0, true}, {5, 8, -0.5, false}};
    for (const DepthStepRule& rule : rules) {
      for (const int width : widths) {
        for (int trial = 0; trial < 8 * int(std::size(maxDisparities)); ++trial) {
          const double maxDisparity = maxDisparities[size_t(trial) % std::size(maxDisparities)];
          const size_t samples = size_t(width);
          std::vector<uint8_t> row(samples), mask(samples), scratch;
          int level = int(random() % 256);
          for (int x = 0; x < width; ++x) {
            if (random() % 6 == 0) level = int(random() % 256);
            row[size_t(x)] = uint8_t(level);
            mask[size_t(x)] = random() % 4 == 0 ? 0 : 9;
          }
          // Reaches of tenths land a hair off whole columns too (0.1 * 30 + 0.2 = 3.2000000000000002).
          // A falling reach (perLevel < 0) passes the offsets at the small steps only.
          const bool tenths = trial % 3 == 1;
          const bool falling = trial % 5 == 4;
          const DisparityTerms terms{maxDisparity,
                                     tenths    ? 0.1 * double(1 + random() % 3)
                                     : falling ? -std::uniform_real_distribution<double>(0, 0.4)(random)
                                               : std::uniform_real_distribution<double>(0, 0.4)(random),
                                     tenths    ? 0.1 * double(random() % 20)
                                     : falling ? std::uniform_real_distribution<double>(0, 60)(random)
                                               : std::uniform_real_distribution<double>(0, 6)(random)};
          const DepthStepSearch search(rule, terms);
          for (const bool left : {false, true}) {
            std::vector<uint8_t> marks(samples, 7), masked(samples, 7);
            search.MarkRow(row.data(), width, left, 255, marks.data(), scratch);
            search.MarkRow(row.data(), width, left, 1, masked.data(), scratch, mask.data());
            for (int x = 0; x < width; ++x) {
              const bool expected = literalSearch(row, x, rule, terms, left);
              ASSERT_EQ(marks[size_t(x)], expected ? 255 : 0)
                  << "width " << width << " disparity " << maxDisparity << " left " << left << " x " << x;
              ASSERT_EQ(masked[size_t(x)], expected && mask[size_t(x)] ? 1 : 0)
                  << "width " << width << " disparity " << maxDisparity << " left " << left << " x " << x;
              marked += expected;
            }
          }
        }
      }
    }
  }
  EXPECT_GT(marked, 1000);
}

TEST(DepthStepSearch, OffsetsShrinkByTheRulesDivisionsAndRunAtLeastOnce) {
  EXPECT_EQ(DepthStepSearch(kRules[0], {16.0, 0, 0}).Steps(), (std::vector<double>{16, 14, 12, 10, 8, 6, 4, 2}));
  EXPECT_EQ(DepthStepSearch(kRules[1], {16.0, 0, 0}).Steps().size(), 16u);
  EXPECT_EQ(DepthStepSearch(kRules[0], {0.0, 0, 0}).Steps().size(), 1u);
  EXPECT_EQ(DepthStepSearch(kRules[0], {std::nan(""), 0, 0}).Steps().size(), 1u);
  EXPECT_LE(DepthStepSearch(kRules[1], {std::numeric_limits<double>::denorm_min(), 0, 0}).Steps().size(),
            size_t(DepthStepSearch::kMaxSteps));
}

}  // namespace

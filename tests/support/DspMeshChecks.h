#pragma once

// check() overloads of the mesh warp's and the texture fetch's row kernels
// (see DspChecks.h): landings of surfaces with folds, repeats, steps and
// positions past the picture, infinite and NaN; fetches through shifts,
// scales and levels that map far outside or to NaN.
#include <array>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "DspMappingChecks.h"

namespace testsupport {

// What the landings of a row look like: a surface (neighbours about a pixel
// apart, shifted runs, repeats and folds), the same with odd positions (far
// outside, infinite, NaN, whole and half columns), or long runs a pixel
// apart at one fraction (a flat surface: segments of one column each that
// tile the row), with the rest rarely.
enum class Landings { Surface, Odd, Tiled };

inline std::vector<double> MeshLandings(int width, Landings kind, std::mt19937& random) {
  std::uniform_real_distribution<double> noise(-0.6, 0.6);
  const double inf = std::numeric_limits<double>::infinity();
  const double odd[] = {inf, -inf, std::numeric_limits<double>::quiet_NaN(), 1e12, -1e12, -0.5, -0.75,
                        double(width) - 0.5, double(width), 2e9, -3.0};
  std::vector<double> u(size_t(width) + 1);
  double shift = 0.0;
  for (int x = 0; x < width; ++x) {
    // Tiled: one sample in twelve takes the chances of a change.
    const bool change = kind != Landings::Tiled || random() % 12 == 0;
    if (change && random() % 11 == 0) shift = double(int(random() % 9) - 4) + noise(random);
    double v = x + shift + (change && random() % 3 == 0 ? noise(random) : 0.0);
    if (x > 0 && change && random() % 13 == 0) v = u[size_t(x) - 1];  // both ends at one position
    if (change && random() % 17 == 0) v = double(int(v));             // whole columns
    if (kind == Landings::Odd && random() % 5 == 0) v = odd[random() % (sizeof(odd) / sizeof(odd[0]))];
    u[size_t(x)] = v;
  }
  return u;
}

// A landing row: levels or fine depths in runs with steps, and the levels'
// terms of a shift with jitter, some levels far outside, infinite or NaN.
struct LandingCase {
  std::vector<uint8_t> levels;
  std::vector<uint16_t> fine;
  std::array<double, kMeshLevels> h0{}, h1y{}, h2{};
  LandingCase(int w, bool odd, std::mt19937& random) : levels(size_t(w) + 4), fine(size_t(w) + 4) {
    std::uniform_real_distribution<double> jitter(-0.5, 0.5);
    const double inf = std::numeric_limits<double>::infinity(), nan = std::numeric_limits<double>::quiet_NaN();
    for (int l = 0; l < kMeshLevels; ++l) {
      h0[size_t(l)] = 1.0 + jitter(random) * 0.01;
      h1y[size_t(l)] = jitter(random);
      h2[size_t(l)] = -3.0 + l * 0.03 + jitter(random);
      if (odd && l % 5 == 0) h2[size_t(l)] = l % 2 ? 3e9 : -1e12;
      if (odd && l % 7 == 0) h0[size_t(l)] = l % 2 ? inf : nan;
    }
    int d = int(random() % 65281);
    for (int x = 0; x < w; ++x) {
      if (random() % 10 == 0) d = int(random() % 65281);
      // Whole levels now and then (no blend), else any fraction near d.
      const int v = random() % 3 == 0 ? d & ~(kMeshDepthOne - 1) : std::min(65280, d + int(random() % 300));
      fine[size_t(x)] = uint16_t(v);
      levels[size_t(x)] = uint8_t(v >> kMeshFractionBits);
    }
  }
  MeshLandingRow Row(int w, bool withFine, double* u, int* floors, int* ceils, int* rounds) const {
    return {withFine ? nullptr : levels.data(), withFine ? fine.data() : nullptr, h0.data(), h1y.data(), h2.data(),
            w, u, floors, ceils, rounds};
  }
};

inline std::string check(void (*reference)(const MeshLandingRow&), void (*kernel)(const MeshLandingRow&),
                         std::mt19937& random) {
  for (const int w : RowWidths()) {
    for (const bool odd : {false, true}) {
      const LandingCase c(w, odd, random);
      for (const bool withFine : {false, true}) {
        // The landings as doubles (two guarded int rows each), then the three columns.
        std::array<GuardedInts, 5> expected{GuardedInts(2 * w), GuardedInts(2 * w), GuardedInts(w), GuardedInts(w),
                                            GuardedInts(w)};
        std::array<GuardedInts, 5> actual = expected;
        const auto run = [&](void (*f)(const MeshLandingRow&), std::array<GuardedInts, 5>& out) {
          f(c.Row(w, withFine, reinterpret_cast<double*>(out[0].data()), out[2].data(), out[3].data(), out[4].data()));
        };
        run(reference, expected);
        run(kernel, actual);
        for (size_t k = 0; k < 5; ++k)
          if (expected[k].values != actual[k].values)
            return caseName(w, 1, Pattern::Runs, std::string(odd ? "odd" : "plain") + " levels, " +
                                                     (withFine ? "fine depths, " : "levels, ") +
                                                     (k == 0 ? "landings" : k == 2 ? "floors" : k == 3 ? "ceils" : "rounds") +
                                                     " differ (or a write past the row)");
      }
    }
  }
  return "";
}

// A row of the mesh warp: landings, depths with steps, and the columns the
// plain landing columns kernel gives.
struct MeshCase {
  std::vector<double> u;
  std::vector<int> depths, floors, ceils, rounds;
  MeshCase(int w, Landings kind, std::mt19937& random)
      : u(MeshLandings(w, kind, random)), depths(size_t(w) + 1), floors(size_t(w) + 1), ceils(size_t(w) + 1),
        rounds(size_t(w) + 1) {
    int depth = int(random() % 65281);
    for (int x = 0; x < w; ++x) {
      if (random() % 9 == 0) depth = int(random() % 65281);
      depths[size_t(x)] = random() % 4 == 0 ? std::min(65280, depth + int(random() % 200)) : depth;
    }
    for (int x = 0; x < w; ++x) MeshColumns(u.data(), x, floors.data(), ceils.data(), rounds.data());
  }
  MeshRow Row(int w, int maxStep, double maxSpan, uint16_t* depth, uint8_t* state) const {
    return {u.data(), depths.data(), floors.data(), ceils.data(), rounds.data(), w, maxStep, maxSpan, depth, state};
  }
};

inline std::string check(void (*reference)(const MeshRow&), void (*kernel)(const MeshRow&), std::mt19937& random) {
  struct Limits {
    int maxStep;
    double maxSpan;
  };
  const Limits limits[] = {{0, 1.0}, {300, 2.5}, {1000000000, 1e300}};
  for (const int w : RowWidths()) {
    for (const Landings kind : {Landings::Surface, Landings::Odd, Landings::Tiled}) {
      const MeshCase c(w, kind, random);
      for (const Limits l : limits) {
        // Depths (two bytes a sample) and states (holes, covered, filled) as a row leaves them before.
        GuardedRows expected(2 * w, 1, random, Pattern::Noise), expectedState(w, 1, random, Pattern::FewLevels);
        GuardedRows actual(expected), actualState(expectedState);
        reference(c.Row(w, l.maxStep, l.maxSpan, reinterpret_cast<uint16_t*>(expected.Row(0)), expectedState.Row(0)));
        kernel(c.Row(w, l.maxStep, l.maxSpan, reinterpret_cast<uint16_t*>(actual.Row(0)), actualState.Row(0)));
        const std::string what = caseName(w, 1, Pattern::Noise, std::string(kind == Landings::Odd ? "odd" : kind == Landings::Tiled ? "tiled" : "surface") +
                                                                    " landings, max step " + std::to_string(l.maxStep));
        std::string failure = compare(expected, actual, what + ", depths");
        if (failure.empty()) failure = compare(expectedState, actualState, what + ", states");
        if (!failure.empty()) return failure;
      }
    }
  }
  return "";
}

// How the fetch's levels map: a shift of a few pixels per level, a scale,
// some levels far outside the row, some to NaN.
enum class FetchGeometry { Shift, Scale, FarOut, NaNLevels };

struct CubicFetchCase {
  GuardedRows source;              // Y, U, V rows
  std::vector<uint16_t> depth;
  GuardedRows select;
  std::array<double, kMeshLevels> h0{}, h1y{}, h2{};
  std::vector<std::array<int16_t, 4>> weights;
  CubicFetchCase(int w, FetchGeometry g, std::mt19937& random)
      : source(w, 3, random, Pattern::Noise), depth(size_t(w) + 4), select(w, 1, random, Pattern::Noise),
        weights(kFetchPhases + 1) {
    std::uniform_real_distribution<double> jitter(-0.5, 0.5);
    for (int level = 0; level < kMeshLevels; ++level) {
      h0[size_t(level)] = g == FetchGeometry::Scale ? 0.5 + level / 128.0 : 1.0;
      h1y[size_t(level)] = jitter(random) * 0.01;
      h2[size_t(level)] = -3.0 + level * 0.025 + jitter(random);
      if (g == FetchGeometry::FarOut && level % 5 == 0) h2[size_t(level)] = level % 2 ? 1e12 : -3e9;
      if (g == FetchGeometry::NaNLevels && level % 7 == 0) h0[size_t(level)] = std::numeric_limits<double>::quiet_NaN();
    }
    // Mostly runs of near levels, some steps, any fraction.
    int d = int(random() % 65536);
    for (int x = 0; x < w; ++x) {
      if (random() % 10 == 0) d = int(random() % 65536);
      // Runs of one depth (one phase in a shift) as well.
      depth[size_t(x)] = uint16_t(random() % 3 == 0 ? d : std::min(65535, d + int(random() % 300)));
      // Mostly selected (groups of four), some gaps.
      select.Row(0)[x] = random() % 9 == 0 ? 0 : 1;
    }
    // Any weights the 16 bits hold (sums far past 0 ... 255 and below 0 as well).
    for (auto& q : weights)
      for (int16_t& v : q) v = int16_t(int(random() % 9001) - 3000);
  }
  CubicFetchRow Row(int w, bool withSelect, bool cubic, bool chroma, GuardedRows& out) {
    CubicFetchRow row{};
    row.depth = depth.data();
    row.select = withSelect ? select.Row(0) : nullptr;
    row.h0 = h0.data();
    row.h1y = h1y.data();
    row.h2 = h2.data();
    row.weights = reinterpret_cast<const int16_t(*)[4]>(weights.data());
    for (int p = 0; p < 3; ++p) {
      row.source[p] = source.Row(p);
      row.out[p] = out.Row(p);
    }
    row.valid = out.Row(3);
    row.width = w;
    row.cubic = cubic;
    row.chroma = chroma;
    return row;
  }
};

inline std::string check(void (*reference)(const CubicFetchRow&), void (*kernel)(const CubicFetchRow&),
                         std::mt19937& random) {
  static_assert(sizeof(std::array<int16_t, 4>) == 8, "the weights are read as four 16-bit lanes a phase");
  const FetchGeometry geometries[] = {FetchGeometry::Shift, FetchGeometry::Scale, FetchGeometry::FarOut,
                                      FetchGeometry::NaNLevels};
  for (const int w : RowWidths()) {
    for (const FetchGeometry g : geometries) {
      CubicFetchCase c(w, g, random);
      for (int variant = 0; variant < 8; ++variant) {
        const bool withSelect = variant & 1, cubic = variant & 2, chroma = variant & 4;
        // Y, U, V and the valid marks.
        GuardedRows expected(w, 4, random, Pattern::Noise);
        GuardedRows actual(expected);
        reference(c.Row(w, withSelect, cubic, chroma, expected));
        kernel(c.Row(w, withSelect, cubic, chroma, actual));
        const std::string failure =
            compare(expected, actual,
                    caseName(w, 1, Pattern::Noise,
                             "geometry " + std::to_string(int(g)) + (withSelect ? ", selected" : ", all") +
                                 (cubic ? ", cubic" : ", linear") + (chroma ? ", chroma" : ", luma only")));
        if (!failure.empty()) return failure;
      }
    }
  }
  return "";
}

// A visibility row: target depths in runs with steps (some at the top
// level), states of every kind, the camera's row with covered and other
// states at near and far depths, and a shift (columns that are neighbours)
// or a scale, some levels far outside.
struct MarkCase {
  std::vector<uint16_t> depth, seenDepth;
  GuardedRows seenState;
  std::array<double, kMeshLevels> h0{}, h1y{}, h2{};
  MarkCase(int w, bool scale, std::mt19937& random)
      : depth(size_t(w) + 4), seenDepth(size_t(w) + 4), seenState(w, 1, random, Pattern::FewLevels) {
    std::uniform_real_distribution<double> jitter(-0.5, 0.5);
    for (int l = 0; l < kMeshLevels; ++l) {
      h0[size_t(l)] = scale ? 0.7 + l / 300.0 : 1.0;
      h1y[size_t(l)] = 0.0;
      h2[size_t(l)] = -2.0 + l * 0.02 + (random() % 2 ? 0.0 : jitter(random));
      if (l % 11 == 5) h2[size_t(l)] = l % 2 ? 5e9 : -5e9;
    }
    int d = int(random() % 65536);
    for (int x = 0; x < w; ++x) {
      if (random() % 8 == 0) d = random() % 9 == 0 ? 65535 : int(random() % 65536);
      depth[size_t(x)] = uint16_t(std::min(65535, d + int(random() % 64)));
      seenDepth[size_t(x)] = uint16_t(random() % 2 ? depth[size_t(x)] + int(random() % 600) - 300 : random() % 65536);
    }
  }
  MeshMarkRow Row(int w, int tolerance, uint8_t* state) const {
    return {depth.data(), h0.data(), h1y.data(), h2.data(), seenDepth.data(), seenState.Rows()[0], w, tolerance, state};
  }
};

inline std::string check(void (*reference)(const MeshMarkRow&), void (*kernel)(const MeshMarkRow&), std::mt19937& random) {
  for (const int w : RowWidths()) {
    for (const bool scale : {false, true}) {
      const MarkCase c(w, scale, random);
      for (const int tolerance : {0, 128, 1000000000}) {
        // States 0 ... 3 (holes, covered, filled, hidden) as the warp leaves them, and other bytes.
        GuardedRows expected(w, 1, random, Pattern::FewLevels);
        for (int x = 0; x < w; ++x)
          if (random() % 5 == 0) expected.Row(0)[x] = uint8_t(random() % 2 ? 3 : random());
        GuardedRows actual(expected);
        reference(c.Row(w, tolerance, expected.Row(0)));
        kernel(c.Row(w, tolerance, actual.Row(0)));
        const std::string failure = compare(
            expected, actual,
            caseName(w, 1, Pattern::FewLevels, std::string(scale ? "scale" : "shift") + ", tolerance " + std::to_string(tolerance)));
        if (!failure.empty()) return failure;
      }
    }
  }
  return "";
}

}  // namespace testsupport

#pragma once

// The prepared form of a depth step search in one direction (built by
// DepthStepSearch from its rule and disparity terms) and its per-pixel
// steps, which the reference and the vector kernels of the step search
// share: the kernels test a block of pixels at once where the offsets are
// one shift for the whole block, and fall back to these pixel by pixel.
#include <cstdint>

namespace view_synthesis::dsp {

// An offset as a whole column shift, where x +- s truncates to the same
// column as in doubles for every column x of a row narrower than 2^30.
struct StepShift {
  bool exact;
  int floorShift;  // trunc(x + s) = x + floorShift
  int ceilShift;   // trunc(x - s) = x - ceilShift for x >= s
  int whole;       // floor(s) where 0 <= s < 2^30, else -1
};

// The probe at the reach e of a step of delta levels: its column as a whole
// shift where e has one, and the rise it needs in whole levels (a rise of d
// levels is enough when d >= needRise).
struct StepProbe {
  StepShift shift;
  int needRise;
};

constexpr int kStepLevels = 256;
// Offsets a plan visits at most.
constexpr int kMaxStepOffsets = 64;

struct StepSearchPlan {
  bool searchLeft;
  int threshold;             // a step counts when it is more than this many levels nearer
  int steps;                 // offsets visited, in order
  const double* offsets;     // [steps]
  const StepShift* shifts;   // [steps]
  const int* beyondFrom;     // [steps]: the reach passes the offset exactly for deltas >= this, -1 when not of that form
  const double* reach;       // [kStepLevels]: the reach of a step of delta levels
  const StepProbe* probes;   // [kStepLevels]
};

// Column of a position truncated toward zero, or -1 when outside 0 .. width-1
// (NaN and infinities included): trunc(v) lies in [0, width) exactly when -1 < v < width.
inline int StepColumnOf(double value, int width) {
  return value > -1.0 && value < static_cast<double>(width) ? static_cast<int>(value) : -1;
}

// The column trunc(x +- v) of an exact shift of v, or negative outside the row.
inline int ShiftedColumn(const StepShift& shift, int x, int width, bool searchLeft) {
  if (!searchLeft) {
    const int o = x + shift.floorShift;
    return o < width ? o : -1;
  }
  const int o = x - shift.ceilShift;
  // x - v in (-1, 0) truncates to column 0.
  if (o == -1 && shift.floorShift != shift.ceilShift) return 0;
  return o;
}

// Column of offset k from pixel x, or negative outside the row: with the
// exact integer shifts where the offset has them, else in doubles.
inline int StepColumn(const StepSearchPlan& plan, int k, int x, int width) {
  const StepShift& shift = plan.shifts[k];
  if (!shift.exact) {
    const double xd = x;
    return StepColumnOf(plan.searchLeft ? xd - plan.offsets[k] : xd + plan.offsets[k], width);
  }
  return ShiftedColumn(shift, x, width, plan.searchLeft);
}

// Whether the column trunc(x +- e) at the reach e of a step of delta > threshold
// levels rises by at least share * delta above here.
inline bool ProbeRises(const StepSearchPlan& plan, const uint8_t* depthRow, int width, int x, int here, int delta) {
  const StepProbe& probe = plan.probes[delta];
  int q;
  if (probe.shift.exact) {
    q = ShiftedColumn(probe.shift, x, width, plan.searchLeft);
  } else {
    const double xd = x;
    const double e = plan.reach[delta];
    q = StepColumnOf(plan.searchLeft ? xd - e : xd + e, width);
  }
  return q >= 0 && depthRow[q] - here >= probe.needRise;
}

// The test of offset k once a step delta > threshold levels nearer was met there.
inline bool HiddenAtStep(const StepSearchPlan& plan, const uint8_t* depthRow, int width, int x, int here, int delta,
                         int k) {
  if (plan.reach[delta] > plan.offsets[k]) return true;
  return ProbeRises(plan, depthRow, width, x, here, delta);
}

// The search at pixel x once its bound (the nearest sample the search can
// meet) is known: offset by offset.
inline bool HiddenPixel(const StepSearchPlan& plan, const uint8_t* depthRow, int width, int x, int nearest) {
  const int here = depthRow[x];
  if (nearest - here <= plan.threshold) return false;
  for (int k = 0; k < plan.steps; ++k) {
    const int o = StepColumn(plan, k, x, width);
    if (o >= 0 && depthRow[o] - here > plan.threshold &&
        HiddenAtStep(plan, depthRow, width, x, here, depthRow[o] - here, k))
      return true;
  }
  return false;
}

// The columns of offset k for the `count` pixels from start, when they are
// one shift of the pixels and lie inside the row: column = x + shift. An
// exact offset has the same shift everywhere. Otherwise trunc(x +- s) - x
// changes with the spacing of doubles near x, monotonically along the row
// while x +- s stays above 0 (searching left: x > trunc(s)), so equal shifts
// at both ends of the block hold for every pixel between them.
inline bool BlockShift(const StepSearchPlan& plan, int k, int start, int count, int width, int& shift) {
  const StepShift& step = plan.shifts[k];
  const int last = start + count - 1;
  if (step.exact) {
    shift = plan.searchLeft ? -step.ceilShift : step.floorShift;
    return start + shift >= 0 && last + shift < width;
  }
  if (step.whole < 0 || (plan.searchLeft && start <= step.whole)) return false;
  const int firstColumn = StepColumn(plan, k, start, width);
  const int lastColumn = StepColumn(plan, k, last, width);
  if (firstColumn < 0 || lastColumn < 0 || lastColumn - firstColumn != count - 1) return false;
  shift = firstColumn - start;
  return true;
}

}  // namespace view_synthesis::dsp

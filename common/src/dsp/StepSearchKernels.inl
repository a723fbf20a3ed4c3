#pragma once
// The depth step search kernels, once for every vector type V (Vectors.h):
// included by each vector set's kernel file, inside its target region.
#include <cstddef>

#include "common/dsp/StepSearchPlan.h"

namespace view_synthesis::dsp {
namespace {

// marks[start + i] := mark for every bit i of bits.
template <class Mask>
inline void markEach(uint8_t* marks, int start, Mask bits, uint8_t mark) {
  for (; bits != 0; bits &= bits - 1) marks[start + LowestLane(bits)] = mark;
}

template <class V>
struct StepSearch {
  using Bytes = typename V::Bytes;
  using Mask = typename V::Mask;
  static constexpr int kLanes = V::kLanes;

  static void maxInto(uint8_t* target, const uint8_t* source, int count) {
    int i = 0;
    for (; i + kLanes <= count; i += kLanes) V::Store(target + i, V::Max(V::Load(target + i), V::Load(source + i)));
    for (; i < count; ++i) target[i] = source[i] > target[i] ? source[i] : target[i];
  }

  // In place and ascending: entry i + span is still the previous pass's when
  // read. The blocks run up to a vector past `used`.
  static int windowPasses(uint8_t* maxima, size_t used, int length) {
    int span = 1;
    for (; 2 * span <= length; span *= 2)
      for (size_t i = 0; i < used; i += kLanes)
        V::Store(maxima + i, V::Max(V::Load(maxima + i), V::Load(maxima + i + size_t(span))));
    return span;
  }

  // Lane i set where sample i of `there` exceeds sample i of `here` by more than threshold.
  static Mask risesOver(Bytes there, Bytes here, Bytes threshold) {
    return ~V::MoveMask(V::Equal(V::SubSat(V::SubSat(there, here), threshold), V::Zero())) & V::kAllLanes;
  }

  // Lane i set where sample i of `there` minus sample i of `here` is at least
  // need (a whole number; rises lie within -255 ... 255).
  static Mask risesAtLeast(Bytes there, Bytes here, int need) {
    if (need > 255) return 0;
    if (need <= -255) return V::kAllLanes;
    if (need >= 1) {
      const Bytes rise = V::SubSat(there, here);
      return V::MoveMask(V::Equal(V::Max(rise, V::Splat(need)), rise));
    }
    const Bytes fall = V::SubSat(here, there);
    return V::MoveMask(V::Equal(V::Min(fall, V::Splat(-need)), fall));
  }

  // The probes of the pixels start + i (lanes i of group), each with a step of delta levels.
  static Mask probeEach(const StepSearchPlan& plan, const uint8_t* depthRow, int width, int start, Mask group,
                        int delta) {
    Mask found = 0;
    for (Mask bits = group; bits != 0; bits &= bits - 1) {
      const int i = LowestLane(bits);
      if (ProbeRises(plan, depthRow, width, start + i, depthRow[start + i], delta)) found |= Mask(1) << i;
    }
    return found;
  }

  // Offset k for the pixels start + i (lanes i of pending) one by one: those it hides.
  static Mask stepEach(const StepSearchPlan& plan, const uint8_t* depthRow, int width, int start, Mask pending, int k,
                       bool contiguous, int shift) {
    Mask found = 0;
    for (Mask bits = pending; bits != 0; bits &= bits - 1) {
      const int i = LowestLane(bits);
      const int x = start + i;
      const int o = contiguous ? x + shift : StepColumn(plan, k, x, width);
      if (o < 0) continue;
      const int delta = depthRow[o] - depthRow[x];
      if (delta > plan.threshold && HiddenAtStep(plan, depthRow, width, x, depthRow[x], delta, k)) found |= Mask(1) << i;
    }
    return found;
  }

  // The lanes of `risen` (steps over the threshold at a contiguous offset k)
  // that the offset hides: a step whose reach passes the offset hides its
  // pixel, the others need the probe at the reach. Pixels with the same delta
  // probe at the same shift: where several do and their probe columns lie
  // inside the row, they are probed together.
  static Mask hiddenByContiguousStep(const StepSearchPlan& plan, const uint8_t* depthRow, int width, int start,
                                     Bytes here, Bytes there, Mask risen, int k) {
    const Bytes delta = V::SubSat(there, here);
    Mask found = 0;
    const int beyondFrom = plan.beyondFrom[k];
    if (beyondFrom < kStepLevels) found = V::MoveMask(V::Equal(V::Max(delta, V::Splat(beyondFrom)), delta)) & risen;
    alignas(64) uint8_t deltas[kLanes];
    V::Store(deltas, delta);
    for (Mask probes = risen & ~found; probes != 0;) {
      const int level = deltas[LowestLane(probes)];
      const Mask group = V::MoveMask(V::Equal(delta, V::Splat(level))) & probes;
      probes &= ~group;
      const StepProbe& probe = plan.probes[level];
      const int probeShift = plan.searchLeft ? -probe.shift.ceilShift : probe.shift.floorShift;
      if ((group & (group - 1)) != 0 && probe.shift.exact && start + probeShift >= 0 &&
          start + kLanes - 1 + probeShift < width) {
        found |= risesAtLeast(V::Load(depthRow + start + probeShift), here, probe.needRise) & group;
        continue;
      }
      found |= probeEach(plan, depthRow, width, start, group, level);
    }
    return found;
  }

  // The kLanes pixels from start, every search column inside the row or not:
  // the offsets are tested a block at a time where their columns for the
  // block are one shift (contiguous), else pixel by pixel. A pixel is hidden
  // when any offset hides it, so the order in which offsets find it does not matter.
  // Per offset of a row: where the offset is one exact shift with deltas
  // beyond it of the simple form, that shift and the block starts for which
  // its columns lie inside the row (BlockShift's answer, worked out once);
  // elsewhere an empty range.
  struct RowShifts {
    int shift[kMaxStepOffsets];
    int firstStart[kMaxStepOffsets], lastStart[kMaxStepOffsets];
    RowShifts(const StepSearchPlan& plan, int width) {
      for (int k = 0; k < plan.steps && k < kMaxStepOffsets; ++k) {
        const StepShift& step = plan.shifts[k];
        shift[k] = plan.searchLeft ? -step.ceilShift : step.floorShift;
        firstStart[k] = -shift[k];
        lastStart[k] = width - kLanes - shift[k];
        if (!step.exact || plan.beyondFrom[k] < 0) {
          firstStart[k] = 1;
          lastStart[k] = 0;
        }
      }
    }
  };

  static void markBlock(const StepSearchPlan& plan, const RowShifts& shifts, const uint8_t* depthRow, int width,
                        uint8_t mark, uint8_t* marks, const uint8_t* maskRow, const uint8_t* first,
                        const uint8_t* second, int start) {
    const Bytes threshold = V::Splat(plan.threshold);
    const Bytes here = V::Load(depthRow + start);
    Mask pending = risesOver(V::Max(V::Load(first + start), V::Load(second + start)), here, threshold);
    if (maskRow) pending &= ~V::MoveMask(V::Equal(V::Load(maskRow + start), V::Zero()));
    Mask hidden = 0;
    for (int k = 0; k < plan.steps && pending != 0; ++k) {
      Mask found = 0;
      if (k < kMaxStepOffsets && start >= shifts.firstStart[k] && start <= shifts.lastStart[k]) {
        const Bytes there = V::Load(depthRow + start + shifts.shift[k]);
        const Mask risen = risesOver(there, here, threshold) & pending;
        if (risen == 0) continue;
        found = hiddenByContiguousStep(plan, depthRow, width, start, here, there, risen, k);
        hidden |= found;
        pending &= ~found;
        continue;
      }
      int shift = 0;
      const bool contiguous = BlockShift(plan, k, start, kLanes, width, shift);
      if (contiguous && plan.beyondFrom[k] >= 0) {
        const Bytes there = V::Load(depthRow + start + shift);
        const Mask risen = risesOver(there, here, threshold) & pending;
        if (risen == 0) continue;
        found = hiddenByContiguousStep(plan, depthRow, width, start, here, there, risen, k);
      } else {
        found = stepEach(plan, depthRow, width, start, pending, k, contiguous, shift);
      }
      hidden |= found;
      pending &= ~found;
    }
    V::Store(marks + start, V::Zero());
    markEach(marks, start, hidden, mark);
  }

  // Whole blocks first: most have no pixel whose bound rises over the
  // threshold. The tail pixel by pixel.
  static void markRow(const StepSearchPlan& plan, const uint8_t* depthRow, int width, uint8_t mark, uint8_t* marks,
                      const uint8_t* maskRow, const uint8_t* first, const uint8_t* second, int begin, int end) {
    const Bytes threshold = V::Splat(plan.threshold);
    const RowShifts shifts(plan, width);
    int start = begin;
    for (; start + kLanes <= end; start += kLanes) {
      const Bytes nearest = V::Max(V::Load(first + start), V::Load(second + start));
      if (V::AllZero(V::SubSat(V::SubSat(nearest, V::Load(depthRow + start)), threshold))) {
        V::Store(marks + start, V::Zero());
        continue;
      }
      markBlock(plan, shifts, depthRow, width, mark, marks, maskRow, first, second, start);
    }
    for (int x = start; x < end; ++x) {
      const int nearest = first[x] > second[x] ? first[x] : second[x];
      marks[x] = (!maskRow || maskRow[x] != 0) && HiddenPixel(plan, depthRow, width, x, nearest) ? mark : 0;
    }
  }
};

}  // namespace
}  // namespace view_synthesis::dsp

#pragma once

#include <cstdint>
#include <vector>

#include "common/dsp/StepSearchPlan.h"

// The search for a nearer depth step beside a pixel, shared by the
// predictability test of the residual packer and the occlusion search of the
// texture warp: both walk the offsets s = maxDisparity, then s minus
// maxDisparity / divisions while s > 0 (at least once), and a pixel is hidden
// when at the column trunc(x +- s) the depth rises by delta > threshold levels
// and the step's reach e either exceeds s or the column trunc(x +- e) rises by
// at least share * delta.
namespace view_synthesis {

// What differs between the programs' searches.
struct DepthStepRule {
  int nearerThreshold;  // a step counts when it is more than this many levels nearer
  int divisions;        // the offsets shrink by maxDisparity / divisions
  double share;         // the probe at the reach must rise by share * delta
  // The reach of a step is perLevel * delta + minDisparity; searching left
  // without the minDisparity term when set.
  bool leftReachWithoutMinimum;
};

// The disparity constants of a camera pair.
struct DisparityTerms {
  double maxDisparity;
  double perLevel;
  double minDisparity;
};

class DepthStepSearch {
 public:
  // Bound on the offsets; reached only when maxDisparity / divisions is too
  // small to make progress.
  static constexpr int kMaxSteps = dsp::kMaxStepOffsets;

  DepthStepSearch(const DepthStepRule& rule, const DisparityTerms& terms);

  // The plain search at column x of a depth row of `width` samples, looking
  // left (x - s) or right (x + s), every column from doubles: the reference.
  bool IsHidden(const uint8_t* depthRow, int width, int x, bool searchLeft) const;

  // marks[x] := mark where IsHidden, else 0; with a mask only where the mask
  // is not 0 (elsewhere 0). The same result as IsHidden, faster: a first pass
  // bounds the nearest sample the search can meet at every pixel, and only
  // the pixels where that one is more than the threshold nearer are then
  // searched offset by offset. scratch is work space, grown as needed.
  void MarkRow(const uint8_t* depthRow, int width, bool searchLeft, uint8_t mark, uint8_t* marks,
               std::vector<uint8_t>& scratch, const uint8_t* maskRow = nullptr) const;

  // The offsets s visited, in order.
  const std::vector<double>& Steps() const { return m_steps; }

  // The search of one direction as the kernels take it (valid while this lives).
  dsp::StepSearchPlan Plan(bool searchLeft) const;

 private:
  static constexpr int kLevels = dsp::kStepLevels;

  static dsp::StepShift xShiftOf(double v);
  void xPrefilter(const uint8_t* depthRow, int width, bool searchLeft, int begin, int end,
                  std::vector<uint8_t>& scratch, const uint8_t*& first, const uint8_t*& second) const;
  int xWindowPasses(int width) const;
  void xWindowMaxima(const uint8_t* depthRow, int width, bool searchLeft, std::vector<uint8_t>& scratch,
                     const uint8_t*& first, const uint8_t*& second) const;
  void xNearestInReach(const uint8_t* depthRow, int width, bool searchLeft, int first, int last,
                       uint8_t* nearest) const;

  DepthStepRule m_rule;
  std::vector<double> m_steps;
  std::vector<dsp::StepShift> m_shifts;
  int m_windowReach = -1;
  double m_reach[2][kLevels];          // per direction (0 right, 1 left) and delta
  double m_requiredRise[kLevels];      // share * delta
  dsp::StepProbe m_probes[2][kLevels];  // per direction and delta
  std::vector<int> m_beyondFrom[2];     // per direction and offset: reach > s exactly for deltas >= this
};

}  // namespace view_synthesis

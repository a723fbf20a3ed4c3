#pragma once

#include <array>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "common/FileHandle.h"
#include "common/RunDriver.h"
#include "viewsynth/CParameterEncResiduals.h"
#include "viewsynth/CSubSep.h"

namespace view_synthesis::viewsynth {

// The program steps of viewsynth that the run driver calls: the file step,
// the processing init, the per-frame step and the release step, on the open
// files and the one CSubSep of the run.
class ViewSynthPipeline {
 public:
  explicit ViewSynthPipeline(const CParameterEncResiduals& settings);
  // Closes any file still open.
  ~ViewSynthPipeline();
  ViewSynthPipeline(const ViewSynthPipeline&) = delete;
  ViewSynthPipeline& operator=(const ViewSynthPipeline&) = delete;

  // Opens View2, DepthBind, ResidualsBind, creates the outputs of the mode and,
  // in per-frame value mode, opens the NFT file: 1, or -60 after one message
  // (what was opened is closed again).
  int FileStep(RunValues& values);
  // Builds the CSubSep: 1, or 105 when it cannot be built.
  int ProcessingInit(RunValues& values);
  // Processes and writes one frame: 1, 0 at the end of the input data, -65
  // when processing failed, -66 when writing failed. Prints "." after
  // processing and "." after writing.
  int FrameStep(RunValues& values, uint32_t frame);
  // Closes every open file; true when all closed cleanly.
  bool ReleaseStep(RunValues& values);
  // Every file the run of this mode opens, for the driver's checks.
  std::vector<RunFile> RunFiles(const RunValues& values) const;

 private:
  bool xCloseAll();

  const CParameterEncResiduals& m_settings;
  FileHandle m_view, m_depth, m_residual, m_nft;
  std::array<FileHandle, kTargetSlots> m_targets;
  CSubSep m_subSep;
};

// The driver plug-in of viewsynth: banner, prefix, mode table, settings and steps.
RunPlugin MakeViewSynthPlugin(CParameterEncResiduals& settings, ViewSynthPipeline& pipeline);

}  // namespace view_synthesis::viewsynth

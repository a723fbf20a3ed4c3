#pragma once

#include <array>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "common/FileHandle.h"
#include "common/RunDriver.h"
#include "viewsynth/CParameterEncResiduals.h"
#include "viewsynth/CSubSep.h"

namespace view_synthesis::viewsynth {

// The program steps of viewsynth that the run driver calls: the file step,
// the processing init, the per-frame step (whole, or in its read, process and
// write stages) and the release step, on the open files and one CSubSep per
// processing context (frame in flight).
class ViewSynthPipeline {
 public:
  explicit ViewSynthPipeline(const CParameterEncResiduals& settings);
  // Closes any file still open.
  ~ViewSynthPipeline();
  ViewSynthPipeline(const ViewSynthPipeline&) = delete;
  ViewSynthPipeline& operator=(const ViewSynthPipeline&) = delete;

  // The Synthesis key: 1, or kModeUnknown after its message for a value
  // other than REFERENCE and ENHANCED.
  int CheckSynthesis();
  // Opens View2, DepthBind, ResidualsBind, creates the outputs of the mode and,
  // in per-frame value mode, opens the NFT file: 1, or -60 after one message
  // (what was opened is closed again).
  int FileStep(RunValues& values);
  // Builds values.contexts CSubSep objects: 1, or 105 when one cannot be built.
  int ProcessingInit(RunValues& values);
  // One frame in stages (FrameStages), each returning 1, 0 at the end of the
  // input data, -65 when processing failed or -66 when writing failed: the read
  // stage reads the inputs and the NFT record, the process stage synthesizes
  // the targets (marks and the first "." into console), the write stage writes
  // them (the second ".").
  int ReadStep(RunValues& values, int context, uint32_t frame, std::string& console);
  int ProcessStep(int context, std::string& console);
  int WriteStep(int context, std::string& console);
  // Closes every open file; true when all closed cleanly.
  bool ReleaseStep(RunValues& values);
  // Every file the run of this mode opens, for the driver's checks.
  std::vector<RunFile> RunFiles(const RunValues& values) const;

 private:
  bool xCloseAll();

  const CParameterEncResiduals& m_settings;
  SynthesisMethod m_method = SynthesisMethod::Reference;
  FileHandle m_view, m_depth, m_residual, m_nft;
  std::array<FileHandle, kTargetSlots> m_targets;
  std::vector<std::unique_ptr<CSubSep>> m_contexts;
};

// The driver plug-in of viewsynth: banner, prefix, mode table, settings and steps.
RunPlugin MakeViewSynthPlugin(CParameterEncResiduals& settings, ViewSynthPipeline& pipeline);

}  // namespace view_synthesis::viewsynth

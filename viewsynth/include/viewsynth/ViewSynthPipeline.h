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

// The pipeline of viewsynth (FramePipeline): the open files and one CSubSep
// per processing context (frame in flight).
class ViewSynthPipeline : public FramePipeline {
 public:
  explicit ViewSynthPipeline(const CParameterEncResiduals& settings);
  // Closes any file still open.
  ~ViewSynthPipeline() override;
  ViewSynthPipeline(const ViewSynthPipeline&) = delete;
  ViewSynthPipeline& operator=(const ViewSynthPipeline&) = delete;

  std::vector<RunFile> RunFiles(const RunValues& values) const override;
  // Opens View2, DepthBind, ResidualsBind, creates the outputs of the mode and,
  // in per-frame value mode, opens the NFT file: 1, or -60 after one message
  // (what was opened is closed again).
  int FileStep(RunValues& values) override;
  // Builds values.contexts CSubSep objects: 1, or 105 when one cannot be built.
  int ProcessingInit(const RunValues& values) override;
  // The frame stages, each returning 1, 0 at the end of the input data, -65
  // when processing failed or -66 when writing failed: the read stage reads
  // the inputs and the NFT record, the process stage synthesizes the targets
  // (their marks into console), the write stage writes them.
  int ReadStep(const RunValues& values, int context, uint32_t frame, uint32_t runIndex,
               std::string& console) override;
  int ProcessStep(int context, std::string& console) override;
  int WriteStep(int context, std::string& console) override;
  // Closes every open file; true when all closed cleanly.
  bool ReleaseStep() override;

 private:
  bool xCloseAll();

  const CParameterEncResiduals& m_settings;
  FileHandle m_view, m_depth, m_residual, m_nft;
  std::array<FileHandle, kTargetSlots> m_targets;
  FrameContexts<CSubSep> m_contexts;
};

// What viewsynth tells the run driver: banner, prefix, mode table, error
// classes, memory, frames in flight and its default configuration file.
ProgramInfo ViewSynthProgram();

}  // namespace view_synthesis::viewsynth

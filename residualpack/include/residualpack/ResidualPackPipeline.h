#pragma once

#include <array>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "common/FileHandle.h"
#include "common/RunDriver.h"
#include "residualpack/CParameterEncResiduals.h"
#include "residualpack/CSubSepMix.h"
#include "common/PerFrameValues.h"

namespace view_synthesis::residualpack {

// The pipeline of residualpack (FramePipeline). Owns the open files, the
// fill colour carried from frame to frame and one processing object per
// context (frame in flight).
class ResidualPackPipeline : public FramePipeline {
 public:
  explicit ResidualPackPipeline(const CParameterEncResiduals& settings);
  // Closes whatever is still open.
  ~ResidualPackPipeline() override;
  ResidualPackPipeline(const ResidualPackPipeline&) = delete;
  ResidualPackPipeline& operator=(const ResidualPackPipeline&) = delete;

  // Offset table lookup: 1, or 100 after printing the unknown-offset message.
  int CheckOwnSettings() override;
  std::vector<RunFile> RunFiles(const RunValues& values) const override;
  // Opens the inputs and creates ResidualsBind; per-frame value mode also
  // reads the first values into the run values. 1, or -60 after one message.
  int FileStep(RunValues& values) override;
  // Builds values.contexts processing objects: 1, or 105 when one cannot be built.
  int ProcessingInit(const RunValues& values) override;
  // The frame stages for view frame `frame`; the DepthBind frame is `frame`,
  // or runIndex with Offset YES. Read: the frames, the per-frame values and
  // the fill colour; process: the residuals, packed; write: ResidualsBind.
  // 1, 0 at the end of the data, -65, -66.
  int ReadStep(const RunValues& values, int context, uint32_t frame, uint32_t runIndex,
               std::string& console) override;
  int ProcessStep(int context, std::string& console) override;
  int WriteStep(int context, std::string& console) override;
  // Closes every open file; true when all closed cleanly.
  bool ReleaseStep() override;

 private:
  bool xCloseAll();

  const CParameterEncResiduals& m_settings;
  bool m_offset = false;
  bool m_threeView = false;
  bool m_perFrameValueMode = false;
  std::array<FileHandle, 3> m_views;
  FileHandle m_depthBind;
  FileHandle m_residualsBind;
  PerFrameValueFiles m_valueFiles;
  FrameContexts<CSubSepMix> m_mixes;
  FillState m_fill;  // the fill colour as it passes from frame to frame
};

// What residualpack tells the run driver: banner, prefix, mode table, error
// classes, memory and frames in flight.
ProgramInfo ResidualPackProgram();

}  // namespace view_synthesis::residualpack

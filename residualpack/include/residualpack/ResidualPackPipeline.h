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

// The steps of residualpack that the run driver calls: the Offset check,
// the file step, the processing init, the per-frame step in its three stages
// and the release. Owns the open files, the fill colour carried from frame to
// frame and one processing object per context (frame in flight).
class ResidualPackPipeline {
 public:
  explicit ResidualPackPipeline(const CParameterEncResiduals& settings);
  // Closes whatever is still open.
  ~ResidualPackPipeline();
  ResidualPackPipeline(const ResidualPackPipeline&) = delete;
  ResidualPackPipeline& operator=(const ResidualPackPipeline&) = delete;

  // Offset table lookup: 1, or 100 after printing the unknown-offset message.
  int CheckOffset();
  // Opens the inputs and creates ResidualsBind; per-frame value mode also
  // reads the first values into the run values. 1, or -60 after one message.
  int FileStep(RunValues& values);
  // Builds values.contexts processing objects: 1, or 105 when one cannot be built.
  int ProcessingInit(const RunValues& values);
  // The per-frame step in stages (FrameStages) for view frame `frame`; the
  // DepthBind frame is `frame`, or runIndex with Offset YES. Read: the frames,
  // the per-frame values and the fill colour; process: the residuals and the
  // first "."; write: ResidualsBind and the second ".". 1, 0 at the end of
  // the data, -65, -66.
  int ReadStep(int context, uint32_t frame, uint32_t runIndex, std::string& console);
  int ProcessStep(int context, std::string& console);
  int WriteStep(int context, std::string& console);
  // Closes every open file; true when all closed cleanly.
  bool ReleaseStep(RunValues& values);
  // Every file the run of this mode opens, for the driver's checks.
  std::vector<RunFile> RunFiles(const RunValues& values) const;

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
  std::vector<std::unique_ptr<CSubSepMix>> m_mixes;
  FillState m_fill;
};

// The driver plug-in of residualpack over a settings object and its pipeline.
RunPlugin MakeResidualPackPlugin(CParameterEncResiduals& settings, ResidualPackPipeline& pipeline);

}  // namespace view_synthesis::residualpack

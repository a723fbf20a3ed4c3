#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "common/FileHandle.h"
#include "common/RunDriver.h"
#include "common/PerFrameValues.h"
#include "depthpack/CParameterEncDepth.h"
#include "depthpack/CSubMix.h"
#include "depthpack/DepthPackModes.h"

namespace view_synthesis::depthpack {

// The pipeline of depthpack (FramePipeline): the files and packing objects
// (one per processing context, a frame in flight) of one run.
class DepthPackPipeline : public FramePipeline {
 public:
  explicit DepthPackPipeline(CParameterEncDepth& settings);
  ~DepthPackPipeline() override;
  DepthPackPipeline(const DepthPackPipeline&) = delete;
  DepthPackPipeline& operator=(const DepthPackPipeline&) = delete;

  std::vector<RunFile> RunFiles(const RunValues& values) const override;
  // Opens the depth inputs and the per-frame value files, creates DepthBind
  // and the dummy file; in per-frame value mode reads the first ranges.
  // 1, or -60 after printing one error line.
  int FileStep(RunValues& values) override;
  // Builds values.contexts packing objects: 1, or 105.
  int ProcessingInit(const RunValues& values) override;
  // Read: the depth frames and the per-frame values into a context; process:
  // merge and pack; write: DepthBind and the dummy frame. 0 at the end of the
  // input data or of the per-frame values, -65 when a value or the merge
  // failed, -66 when a write failed. Messages go to console.
  int ReadStep(const RunValues& values, int context, uint32_t frame, uint32_t runIndex,
               std::string& console) override;
  int ProcessStep(int context, std::string& console) override;
  int WriteStep(int context, std::string& console) override;
  // Closes every file; false when an output file did not close cleanly.
  bool ReleaseStep() override;

 private:
  void xCloseInputs();

  CParameterEncDepth& m_settings;
  const DepthPackMode* m_mode = nullptr;
  FileHandle m_depthFiles[kDepthInputs];
  FileHandle m_depthBind;
  FileHandle m_dummy;
  // Value files of cameras 1, 2 and the first merge camera; of camera 3; of
  // the second merge camera (opened and read in this order).
  PerFrameValueFiles m_valueFiles;
  // One packing object and the frame's per-frame values per context.
  struct FrameContext {
    CSubMix subMix;
    CameraFrameValues values[kCameraSlots];
  };
  FrameContexts<FrameContext> m_contexts;
};

// "Dummy" in front of the file-name part of the DepthBind path
// ("out/pack.yuv" -> "out/Dummypack.yuv", "pack.yuv" -> "Dummypack.yuv").
std::string DummyFileNameFor(const std::string& depthBind);

// What depthpack tells the run driver: banner, prefix, mode table, error
// classes, memory and frames in flight.
ProgramInfo DepthPackProgram();

}  // namespace view_synthesis::depthpack

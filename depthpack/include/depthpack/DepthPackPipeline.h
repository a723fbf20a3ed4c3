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

// The steps depthpack plugs into the run driver, and the files and packing
// objects (one per processing context, a frame in flight) they share for one run.
class DepthPackPipeline {
 public:
  explicit DepthPackPipeline(CParameterEncDepth& settings);
  ~DepthPackPipeline();
  DepthPackPipeline(const DepthPackPipeline&) = delete;
  DepthPackPipeline& operator=(const DepthPackPipeline&) = delete;

  // Opens the depth inputs and the per-frame value files, creates DepthBind
  // and the dummy file; in per-frame value mode reads the first ranges.
  // 1, or -60 after printing one error line.
  int FileStep(RunValues& values);
  // Builds values.contexts packing objects: 1, or 105 (the driver prints the message).
  int ProcessingInit(RunValues& values);
  // Reads, merges, packs and writes one frame in three stages (FrameStages):
  // read the depth frames and the per-frame values into a context, merge
  // (first "."), pack and write (second "."). 1 done, 0 end of the input data
  // or of the per-frame values, -65 a value or the merge failed, -66 a write
  // failed. Messages go to console.
  int ReadStep(RunValues& values, int context, uint32_t frame, std::string& console);
  int ProcessStep(int context, std::string& console);
  int WriteStep(int context, std::string& console);
  // Closes every file; false when an output file did not close cleanly.
  bool ReleaseStep(RunValues& values);
  // Every file the run of this mode opens, for the driver's checks.
  std::vector<RunFile> RunFiles(const RunValues& values) const;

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
  struct Context {
    std::unique_ptr<CSubMix> subMix;
    CameraFrameValues values[kCameraSlots];
  };
  std::vector<Context> m_contexts;
};

// "Dummy" in front of the file-name part of the DepthBind path
// ("out/pack.yuv" -> "out/Dummypack.yuv", "pack.yuv" -> "Dummypack.yuv").
std::string DummyFileNameFor(const std::string& depthBind);

// The run driver's plug for depthpack: banner, prefix, mode table, settings
// and the pipeline's steps. Both objects must outlive the run.
RunPlugin MakeDepthPackPlugin(CParameterEncDepth& settings, DepthPackPipeline& pipeline);

}  // namespace view_synthesis::depthpack

#include "depthpack/DepthPackPipeline.h"

#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "common/FileHandle.h"
#include "common/FrameOutputs.h"
#include "common/PerFrameValues.h"
#include "depthpack/CSubMix.h"
#include "depthpack/DepthPackErrors.h"
#include "depthpack/DepthPackModes.h"
#include "depthpack/MergeMedian.h"
#include "depthpack/NearestMerge.h"

namespace view_synthesis::depthpack {

namespace {

using depth_submix_options::NoInfile;
using depth_submix_options::NoOutfile;

const char* const kBanner = "QRJ Encoder, Version 4.0 for Depth - MPEG 3DV, Feb 2014 Palvo.";
const char* const kPrefix = "Depak: ERR: ";

// Value files are opened in three groups: cameras 1, 2 and the first merge
// camera with the first two depth inputs, camera 3 with Depth3, the second
// merge camera last. Values are read per frame in the same slot order.
const std::vector<std::vector<int>> kValueGroupSlots = {
    {kCamera1, kCamera2, kMergeCamera1}, {kCamera3}, {kMergeCamera2}};

bool groupUsed(const DepthPackMode& mode, int group) { return modeUsesSlot(mode, kValueGroupSlots[size_t(group)][0]); }

}  // namespace

// Puts "Dummy" before the file name and leaves the directory alone: "out/bind.yuv" becomes
// "out/Dummybind.yuv", and "bind.yuv" without a slash becomes "Dummybind.yuv".
std::string DummyFileNameFor(const std::string& depthBind) {
  const size_t slash = depthBind.find_last_of('/');
  const size_t nameStart = slash == std::string::npos ? 0 : slash + 1;
  return depthBind.substr(0, nameStart) + "Dummy" + depthBind.substr(nameStart);
}

namespace {

// The files and packing objects of one run.
class DepthPackPipeline : public FramePipeline {
 public:
  explicit DepthPackPipeline(CParameterEncDepth& settings)
      : m_settings(settings), m_valueFiles(kValueGroupSlots, [&settings](int slot, int kind) {
          return ValueFileName{CParameterEncDepth::GetValueFileKey(slot, kind), settings.GetValueFileName(slot, kind)};
        }) {}

  // MergeMedian: 5, 3 or 1; MergeRule: MEDIAN or NEAREST.
  int CheckOwnSettings() override {
    if (!IsMergeMedianAperture(m_settings.GetMergeMedian())) {
      std::printf("%sConfig parameter: MergeMedian: ->%d<- Unknown (5, 3 or 1).\n\n", kPrefix,
                  m_settings.GetMergeMedian());
      return kModeUnknown;
    }
    if (!ParseMergeRule(m_settings.GetMergeRule(), nullptr)) {
      std::printf("%sConfig parameter: MergeRule: ->%s<- Unknown (MEDIAN or NEAREST).\n\n", kPrefix,
                  m_settings.GetMergeRule().c_str());
      return kModeUnknown;
    }
    return kGoOn;
  }

  std::vector<RunFile> RunFiles(const RunValues& values) const override {
    const DepthPackMode& mode = depthPackModeByCode(values.modeCode);
    const int64_t packedBytes =
        FrameBytes420(packedWidth(mode, int(values.width)), packedHeight(mode, int(values.height)));
    std::vector<RunFile> files = {{"CameraParameterFile", m_settings.GetCameraParameterFile(), 0}};
    const int64_t depthBytes = FrameBytes420(int(values.width), int(values.height));
    for (int input = 0; input < kDepthInputs; ++input) {
      if (input == 2 && !modeUsesSlot(mode, kCamera3)) continue;
      files.push_back(
          {"Depth" + std::to_string(input + 1), m_settings.GetDepthFileName(input), 0, depthBytes, values.firstFrame});
    }
    for (int group = 0; values.perFrameValues && group < int(kValueGroupSlots.size()); ++group) {
      if (!groupUsed(mode, group)) continue;
      for (const ValueFileName& name : m_valueFiles.Names(group)) files.push_back({name.key, name.path, 0});
    }
    files.push_back({"DepthBind", m_settings.GetDepthBindFileName(), packedBytes});
    files.push_back({"DepthBind's dummy file", DummyFileNameFor(m_settings.GetDepthBindFileName()), packedBytes});
    return files;
  }

  // Opens the depth inputs and the per-frame value files, creates DepthBind
  // and the dummy file; in per-frame value mode reads the first ranges.
  int FileStep(RunValues& values) override {
    m_mode = &depthPackModeByCode(values.modeCode);
    const char* failure = openFiles(values.perFrameValues);
    // Every value file the mode uses must hold a first number: the ranges of
    // the real cameras come from it, and a file without one would end the run
    // before its first frame as if there were nothing to do.
    if (failure == nullptr && (!values.perFrameValues || m_valueFiles.ReadFirstRanges(kPrefix, values)))
      return kGoOn;
    if (failure != nullptr) std::printf("%s%s", kPrefix, failure);
    closeInputs();
    values.filesReady = false;
    return kExitFiles;
  }

  int ProcessingInit(const RunValues& values) override {
    const double nearDepth[kDepthInputs] = {values.near1, values.near2, values.near3};
    const double farDepth[kDepthInputs] = {values.far1, values.far2, values.far3};
    const CameraRecord* cameras[kCameraSlots] = {};
    for (int slot = 0; slot < kCameraSlots; ++slot)
      if (modeUsesSlot(*m_mode, slot)) cameras[slot] = &m_settings.GetCamera(slot);
    const bool built = m_contexts.Build(values.contexts, [&](FrameContext& context) {
      if (!context.subMix.Init(*m_mode, values.perFrameValues, int(values.width), int(values.height), nearDepth,
                               farDepth, cameras))
        return false;
      context.subMix.SetMergeMedian(m_settings.GetMergeMedian());
      MergeRule rule = MergeRule::Median;
      ParseMergeRule(m_settings.GetMergeRule(), &rule);  // checked by the settings check
      context.subMix.SetMergeRule(rule);
      return true;
    });
    if (!built) return kExitNoProcessing;
    const size_t packedBytes = size_t(m_contexts[0].subMix.GetPacked().GetFrameSize());
    m_frames.Start({m_depthBind.get(), m_dummy.get()}, {packedBytes, packedBytes}, values.contexts);
    return kGoOn;
  }

  int ReadStep(const RunValues& values, int context, uint32_t frame, uint32_t runIndex, std::string& console) override {
    FrameContext& slot = m_contexts[context];
    m_frames.BeginFrame(context, runIndex);
    FILE* inputs[kDepthInputs] = {m_depthFiles[0].get(), m_depthFiles[1].get(), m_depthFiles[2].get()};
    if (!slot.subMix.ReadInputs(inputs, frame)) return kFrameEndOfData;
    for (CameraFrameValues& cameraValues : slot.values) cameraValues = CameraFrameValues{};
    if (!values.perFrameValues) return kFrameDone;
    const NumberRead result = m_valueFiles.ReadNextValues(kPrefix, slot.values, console);
    if (result == NumberRead::EndOfFile) return kFrameEndOfData;
    return result == NumberRead::Number ? kFrameDone : kFrameProcessingFailed;
  }

  int ProcessStep(int context, std::string&) override {
    FrameContext& slot = m_contexts[context];
    if (!slot.subMix.Merge(slot.values)) return kFrameProcessingFailed;
    slot.subMix.Pack();
    // The frame goes out now where the files allow.
    m_frames.WriteAhead(context, 0, slot.subMix.GetPacked().GetBuffer());
    m_frames.WriteAhead(context, 1, slot.subMix.GetDummy().GetBuffer());
    return kFrameDone;
  }

  // The packed frame, then the dummy frame.
  int WriteStep(int context, std::string&) override {
    const CSubMix& subMix = m_contexts[context].subMix;
    if (m_frames.Complete(context, {subMix.GetPacked().GetBuffer(), subMix.GetDummy().GetBuffer()}) == 2)
      return kFrameDone;
    std::fprintf(stderr, "EOF\n");
    return kFrameWriteFailed;
  }

  bool ReleaseStep() override {
    m_frames.CutToCompleted();
    closeInputs();
    const bool depthBindClosed = CloseFile(m_depthBind);
    return CloseFile(m_dummy) && depthBindClosed;
  }

 private:
  // Opens every file of the mode in order: nullptr, or the message of the
  // first that failed.
  const char* openFiles(bool perFrameValues) {
    const DepthPackMode& mode = *m_mode;
    auto openDepth = [&](int input) {
      m_depthFiles[input] = OpenInput(m_settings.GetDepthFileName(input));
      if (!m_depthFiles[input]) throw NoInfile();
    };
    auto openValueFiles = [&](int group) {
      if (perFrameValues && !m_valueFiles.Open(group)) throw NoInfile();
    };
    try {
      openDepth(0);
      openDepth(1);
      m_depthBind = CreateOutput(m_settings.GetDepthBindFileName());
      if (!m_depthBind) throw NoOutfile();
      m_settings.SetDummyFileName(DummyFileNameFor(m_settings.GetDepthBindFileName()));
      m_dummy = CreateOutput(m_settings.GetDummyFileName());
      if (!m_dummy) throw NoOutfile();
      openValueFiles(0);
      if (modeUsesSlot(mode, kCamera3)) {
        openDepth(2);
        openValueFiles(1);
      }
      if (groupUsed(mode, 2)) openValueFiles(2);
    } catch (const NoInfile&) {
      return "Not specify files, or File path/IO error.\n";
    } catch (const NoOutfile&) {
      return "Not specify output file, or File path/IO error.\n";
    }
    return nullptr;
  }

  void closeInputs() {
    for (FileHandle& file : m_depthFiles) file.reset();
    m_valueFiles.Close();
  }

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
  FrameOutputs m_frames;
};

}  // namespace

RunPlugin MakeDepthPackPlugin(CParameterEncDepth& settings) {
  std::vector<ModeRow> modes;
  for (const DepthPackMode& mode : depthPackModes()) modes.push_back({mode.name, mode.code, mode.views});
  // Peak memory of one frame in flight: 54 bytes a source pixel, 43 measured
  // at 1024 x 768 (the largest over the modes, one against three frames in
  // flight at 8 threads) with a quarter to spare. Little work per frame: one
  // frame in flight per thread, at most 16 (about 35 MB each at 1024 x 768).
  return MakeRunPlugin({kBanner, kPrefix, modes,
                        &CheckSettingsRaising<depth_submix_options::NoEven, depth_submix_options::MixPosNeg>, 54,
                        [](int threads) { return std::min(threads, 16); }},
                       settings, std::make_shared<DepthPackPipeline>(settings));
}

}  // namespace view_synthesis::depthpack

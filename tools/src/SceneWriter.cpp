/*
 * Writes a complete rendered scene into a folder: the camera file, the program configs, and a
 * texture and a depth sequence per camera. WriteScene opens the sequence files up front, then for
 * each frame renders the cameras in parallel and writes the results one after another. The file
 * handles are raw, so each early return after the first fopen has to go through CloseAll.
 */
#include "tools/SceneWriter.h"

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <system_error>
#include <vector>

#include <opencv2/core/utility.hpp>

#include "tools/SceneConfigs.h"
#include "tools/SceneRig.h"

namespace view_synthesis::tools {

namespace {

// Sets OpenCV's worker count for the lifetime of the object.
class OpenCvThreads {
 public:
  // The old count is read in the initializer, before the body changes it; the destructor can then
  // restore it on early returns too.
  explicit OpenCvThreads(int count) : m_previous(cv::getNumThreads()) { cv::setNumThreads(count); }
  ~OpenCvThreads() { cv::setNumThreads(m_previous); }
  OpenCvThreads(const OpenCvThreads&) = delete;
  OpenCvThreads& operator=(const OpenCvThreads&) = delete;

 private:
  int m_previous;
};

// One camera's pictures and open output files.
struct CameraOutput {
  RigCamera camera;
  std::unique_ptr<CIYuv> texture;
  std::unique_ptr<CIYuv> depth;
  // Null means not open. The struct does not close its handles itself; CloseAll or the end of
  // WriteScene does.
  FILE* textureFile = nullptr;
  FILE* depthFile = nullptr;
};

void CloseAll(std::vector<CameraOutput>& outputs) {
  for (CameraOutput& o : outputs) {
    if (o.textureFile) std::fclose(o.textureFile);
    if (o.depthFile) std::fclose(o.depthFile);
    // Clearing the handles keeps a second call from closing them twice.
    o.textureFile = o.depthFile = nullptr;
  }
}

// Depends on the position numbering of MakeRig. Multiples of 5 go to slot position / 5, so
// position 10 fills slot 2; the rest fill targetNames in rig order, so position 6 lands in slot 4,
// right after position 4.
ConfigInputs ConfigInputsOf(const SceneSettings& settings, const std::vector<RigCamera>& rig) {
  ConfigInputs in;
  in.width = settings.width;
  in.height = settings.height;
  in.frames = settings.frames;
  in.nearDepth = settings.nearDepth;
  in.farDepth = settings.farDepth;
  // Must match the name under which WriteScene stores the camera file in the folder.
  in.cameraFile = "cameras.txt";
  int target = 0;
  for (const RigCamera& c : rig) {
    if (c.position % 5 == 0) {
      const int i = c.position / 5;
      in.cameraNames[i] = c.name;
      in.views[i] = c.texture;
      in.depths[i] = c.depth;
    } else {
      in.targetNames[target++] = c.name;
    }
  }
  return in;
}

}  // namespace

bool WriteScene(const SceneSettings& settings, const std::string& folder, int threads, SceneTiming& timing,
                std::string& error) {
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  // The return value of create_directories is no use here, since it is also false when the folder
  // already exists.
  if (ec || !std::filesystem::is_directory(folder, ec)) {
    error = "cannot create the folder " + folder;
    return false;
  }
  const SceneRenderer renderer(settings);
  const std::vector<RigCamera> rig = MakeRig(settings.baseline);
  if (!WriteCameraParameterFile(folder + "/cameras.txt", rig, renderer.Intrinsics(), error)) return false;
  if (!WriteProgramConfigs(folder, ConfigInputsOf(settings, rig), error)) return false;

  std::vector<CameraOutput> outputs(rig.size());
  for (size_t i = 0; i < rig.size(); ++i) {
    CameraOutput& o = outputs[i];
    o.camera = rig[i];
    o.texture = std::make_unique<CIYuv>(settings.height, settings.width, kYuv420);
    o.depth = std::make_unique<CIYuv>(settings.height, settings.width, kYuv420);
    // CloseAll also covers the cameras opened in earlier rounds and skips handles that are still
    // null.
    if (o.texture->IsEmpty() || o.depth->IsEmpty()) {
      CloseAll(outputs);
      error = "not enough memory for the pictures";
      return false;
    }
    const std::string texturePath = folder + "/" + o.camera.texture;
    const std::string depthPath = folder + "/" + o.camera.depth;
    o.textureFile = std::fopen(texturePath.c_str(), "wb");
    o.depthFile = std::fopen(depthPath.c_str(), "wb");
    if (!o.textureFile || !o.depthFile) {
      CloseAll(outputs);
      error = "cannot create " + (o.textureFile ? depthPath : texturePath);
      return false;
    }
  }

  // Clamped to between 1 and the number of cameras, as more workers than cameras would have
  // nothing to do: 0 becomes 1, and 64 becomes 11 with the rig of MakeRig.
  const int workers = threads < 1 ? 1 : (threads > int(outputs.size()) ? int(outputs.size()) : threads);
  // OpenCV's parallel loop spreads the cameras over its workers; each camera is
  // rendered into its own pictures, so the bytes are the same for any count.
  const OpenCvThreads threadScope(workers);
  for (int frame = 0; frame < settings.frames; ++frame) {
    const auto start = std::chrono::steady_clock::now();
    // The call returns only when the whole range is done, so capturing by reference is sound. The
    // last argument asks for one stripe per camera.
    cv::parallel_for_(cv::Range(0, int(outputs.size())), [&](const cv::Range& cameras) {
      for (int i = cameras.start; i < cameras.end; ++i) {
        renderer.Render(outputs[size_t(i)].camera.centreX, frame, *outputs[size_t(i)].texture,
                        *outputs[size_t(i)].depth);
      }
    }, double(outputs.size()));
    // Counts rendering only, not writing, and adds to what the caller passed in. A texture and its
    // depth together count as one picture.
    timing.renderSeconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    timing.pictures += int(outputs.size());

    // The next frame is rendered into the same pictures, so both must be on their way to the files
    // before the loop goes round.
    for (CameraOutput& o : outputs) {
      if (!o.texture->WriteOneFrame(o.textureFile) || !o.depth->WriteOneFrame(o.depthFile)) {
        CloseAll(outputs);
        error = "cannot write the sequences of " + o.camera.name + " (disk full?)";
        return false;
      }
    }
  }
  bool closed = true;
  for (CameraOutput& o : outputs) {
    // fclose stands first in the expression so that it runs even after an earlier failure. It also
    // flushes, so a late write error can surface here.
    closed = (std::fclose(o.textureFile) == 0) && closed;
    closed = (std::fclose(o.depthFile) == 0) && closed;
    o.textureFile = o.depthFile = nullptr;
  }
  if (!closed) {
    error = "cannot finish writing the sequences in " + folder;
    return false;
  }
  return true;
}

}  // namespace view_synthesis::tools

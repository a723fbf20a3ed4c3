#include "tools/SceneWriter.h"

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <system_error>
#include <thread>
#include <vector>

#include "tools/SceneConfigs.h"
#include "tools/SceneRig.h"

namespace view_synthesis::tools {

namespace {

// One camera's pictures and open output files.
struct CameraOutput {
  RigCamera camera;
  std::unique_ptr<CIYuv> texture;
  std::unique_ptr<CIYuv> depth;
  FILE* textureFile = nullptr;
  FILE* depthFile = nullptr;
};

void CloseAll(std::vector<CameraOutput>& outputs) {
  for (CameraOutput& o : outputs) {
    if (o.textureFile) std::fclose(o.textureFile);
    if (o.depthFile) std::fclose(o.depthFile);
    o.textureFile = o.depthFile = nullptr;
  }
}

ConfigInputs ConfigInputsOf(const SceneSettings& settings, const std::vector<RigCamera>& rig) {
  ConfigInputs in;
  in.width = settings.width;
  in.height = settings.height;
  in.frames = settings.frames;
  in.nearDepth = settings.nearDepth;
  in.farDepth = settings.farDepth;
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

  const int workers = threads < 1 ? 1 : (threads > int(outputs.size()) ? int(outputs.size()) : threads);
  for (int frame = 0; frame < settings.frames; ++frame) {
    const auto start = std::chrono::steady_clock::now();
    // Each camera is rendered by one worker into its own pictures, so the
    // bytes are the same for any number of workers.
    auto renderShare = [&](int worker) {
      for (size_t i = size_t(worker); i < outputs.size(); i += size_t(workers)) {
        renderer.Render(outputs[i].camera.centreX, frame, *outputs[i].texture, *outputs[i].depth);
      }
    };
    std::vector<std::thread> pool;
    for (int t = 1; t < workers; ++t) pool.emplace_back(renderShare, t);
    renderShare(0);
    for (std::thread& t : pool) t.join();
    timing.renderSeconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    timing.pictures += int(outputs.size());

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

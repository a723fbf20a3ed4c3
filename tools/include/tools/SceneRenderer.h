#pragma once

#include <cstdint>
#include <memory>

#include "common/CIYuv.h"
#include "common/CameraRecord.h"

namespace view_synthesis::tools {

namespace scene {
struct SceneLayout;  // SceneSurfaces.h
}  // namespace scene

// What the synthetic scene looks like and how it is filmed.
struct SceneSettings {
  int width = 1024;  // picture size of every camera, luma samples
  int height = 768;
  int frames = 1;             // frames to generate
  double baseline = 50.0;     // distance between neighbouring real cameras (world units)
  double nearDepth = 1000.0;  // Z of depth level 255
  double farDepth = 4000.0;   // Z of depth level 0; the background wall stands here
  uint64_t seed = 1;          // picks textures, colours and small layout shifts
};

// Intrinsics shared by every camera: fx = fy = focal (= picture width),
// principal point at the picture centre (pixel centres at integer positions).
struct PinholeIntrinsics {
  double focal = 0.0;
  double cx = 0.0;
  double cy = 0.0;
};

// Ray caster of a synthetic scene seen by pinhole cameras on the world x axis,
// all looking along +z with R = identity (world y points down, like rows).
// The scene: a brick wall at Z far, a tiled floor, a slanted panel, a
// fronto-parallel card, two spheres, thin poles and a wire, with view-
// independent procedural textures; the objects move a little every frame.
// Rendering uses only IEEE arithmetic and square roots, so the bytes are the
// same on every machine.
class SceneRenderer {
 public:
  explicit SceneRenderer(const SceneSettings& settings);
  ~SceneRenderer();
  SceneRenderer(const SceneRenderer&) = delete;
  SceneRenderer& operator=(const SceneRenderer&) = delete;

  const SceneSettings& Settings() const { return m_settings; }
  const PinholeIntrinsics& Intrinsics() const { return m_intrinsics; }
  // The record of the camera whose centre is (centreX, 0, 0).
  CameraRecord CameraAt(double centreX) const;

  // Renders frame `frame` seen from (centreX, 0, 0): texture = BT.601 limited
  // range colour, each pixel the mean of 2 x 2 sub-samples, chroma the mean of
  // each 2 x 2 block; depth = the level of the exact Z at each pixel centre,
  // U = V = 128. Both pictures must be 420 of the scene's size (aborts else).
  void Render(double centreX, int frame, CIYuv& texture, CIYuv& depth) const;

  // Z of the nearest surface on the ray through picture position (x, y) of
  // the camera at (centreX, 0, 0) in frame `frame` (pixel centres at integers).
  double TraceDepth(double centreX, int frame, double x, double y) const;

 private:
  SceneSettings m_settings;
  PinholeIntrinsics m_intrinsics;
  std::unique_ptr<scene::SceneLayout> m_layout;
};

}  // namespace view_synthesis::tools

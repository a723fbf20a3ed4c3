#pragma once

namespace view_synthesis {

// One camera of the camera parameter file: K intrinsic (3x3, row-major),
// R turning camera into world coordinates (3x3, row-major), t the camera
// centre in world coordinates. All zero until filled by a lookup.
struct CameraRecord {
  double K[3][3] = {};
  double R[3][3] = {};
  double t[3] = {};
};

// What the per-frame value files give of one camera for one frame: Z near,
// Z far and the x translation (all 0 outside per-frame value mode).
struct CameraFrameValues {
  double nearDepth = 0.0;
  double farDepth = 0.0;
  double translationX = 0.0;
};

// The value files of one camera, in key order: Near, Far, Trans.
enum ValueKind { kNearValue = 0, kFarValue, kTranslationValue, kValueKinds };

}  // namespace view_synthesis

#pragma once

#include <cstdint>
#include <string>

#include "common/CameraRecord.h"
#include "common/ParameterBase.h"
#include "depthpack/DepthPackModes.h"

namespace view_synthesis::depthpack {

constexpr int kDepthInputs = 3;

// Settings of depthpack: 36 configuration keys, then the camera records of the
// five camera slots (SlotId) looked up in the camera parameter file.
class CParameterEncDepth : public ParameterBase {
 public:
  CParameterEncDepth();
  ~CParameterEncDepth() override;

  // Reads argv[1] and the Key=Value overrides, lists the settings and looks
  // up the cameras the Mode text needs. 1 on success, -1 on any failure.
  int Init(int argc, char** argv) override;
  const std::string& GetCameraParameterFile() const { return m_cameraParameterFile; }

  // camera 1..3: NearestDepthValue1..3 / FarthestDepthValue1..3.
  double GetNearestDepthValue(int camera) const { return m_common.NearestDepthValue(camera); }
  double GetFarthestDepthValue(int camera) const { return m_common.FarthestDepthValue(camera); }
  // Record of a slot; all zero when the slot was not looked up.
  const CameraRecord& GetCamera(int slot) const { return m_cameras[slot]; }
  // Per-frame value file of a slot (Near1 ... TransV2) and its key.
  const std::string& GetValueFileName(int slot, int kind) const { return m_valueFiles[slot][kind]; }
  static const char* GetValueFileKey(int slot, int kind);
  // Depth1..3 (input 0..2), DepthBind and the dummy output name.
  const std::string& GetDepthFileName(int input) const { return m_depthFiles[input]; }
  const std::string& GetDepthBindFileName() const { return m_depthBindFile; }
  const std::string& GetDummyFileName() const { return m_dummyFileName; }
  // The aperture of the merge's final median (MergeMedian: 5, 3 or 1; checked by the run's settings check).
  int GetMergeMedian() const { return m_mergeMedian; }
  // The merge rule as given (MergeRule: MEDIAN or NEAREST; checked by the run's settings check).
  const std::string& GetMergeRule() const { return m_mergeRule; }
  // Set by the file step from DepthBind.
  void SetDummyFileName(const std::string& name) { m_dummyFileName = name; }

 protected:
  int xSetConfigLines() override;
  void xPrintUsage() override;
  // Usage, keys with their defaults, modes and exit codes, for people.
  void xPrintHelp() override;
  bool xReadCameraParameters() override;

 private:
  std::string m_cameraNames[kCameraSlots];
  std::string m_cameraParameterFile;
  std::string m_valueFiles[kCameraSlots][kValueKinds];
  std::string m_depthFiles[kDepthInputs];
  std::string m_depthBindFile;
  std::string m_dummyFileName;
  int32_t m_mergeMedian = 5;
  std::string m_mergeRule;
  CameraRecord m_cameras[kCameraSlots];
};

}  // namespace view_synthesis::depthpack

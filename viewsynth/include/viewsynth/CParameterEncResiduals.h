#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "common/CameraRecord.h"
#include "common/ParameterBase.h"
#include "viewsynth/ViewModes.h"
#include "viewsynth/enhanced/SynthesisMethod.h"

namespace view_synthesis::viewsynth {

// Configuration file read when viewsynth is started without arguments.
constexpr const char* kDefaultConfigFile = "QRJViewSynth.cfg";

// Settings of viewsynth: 37 configuration keys and 13 camera records, one per
// camera slot (CameraSlotIndex). Skipped slots keep all-zero records.
class CParameterEncResiduals : public ParameterBase {
 public:
  CParameterEncResiduals();
  ~CParameterEncResiduals() override;

  // Reads argv[1] (or "QRJViewSynth.cfg" without arguments) and the Key=Value
  // overrides, lists the settings and looks the cameras up. 1 or -1.
  int Init(int argc, char** argv) override;

  double GetNearestDepthValue(int camera) const { return m_common.NearestDepthValue(camera); }   // camera 1..3
  double GetFarthestDepthValue(int camera) const { return m_common.FarthestDepthValue(camera); }  // camera 1..3
  const std::string& GetCameraName(int slot) const { return m_cameraNames[slot]; }
  const std::string& GetCameraParameterFile() const { return m_cameraParameterFile; }
  const std::string& GetNFTFile() const { return m_nftFile; }
  const std::string& GetView2() const { return m_view2; }
  const std::string& GetDepthBind() const { return m_depthBind; }
  const std::string& GetResidualsBind() const { return m_residualsBind; }
  // Output file of a synthesizer slot (0-3: Target1-4, 4-7: Target6-9).
  const std::string& GetTarget(int slot) const { return m_targets[slot]; }
  // The Synthesis key as given (REFERENCE or ENHANCED; checked by the run's settings check).
  const std::string& GetSynthesis() const { return m_synthesis; }

  const CameraRecord& GetCamera(int slot) const { return m_cameras[slot]; }
  const std::array<CameraRecord, kCameraSlots>& GetCameras() const { return m_cameras; }
  const double* GetK(int slot) const { return &m_cameras[slot].K[0][0]; }
  const double* GetR(int slot) const { return &m_cameras[slot].R[0][0]; }
  const double* GetT(int slot) const { return m_cameras[slot].t; }

  // Whether the camera step treats a Mode text as a two-view mode: exactly
  // the name of one of the mode table's two-view rows.
  static bool IsTwoViewModeText(const std::string& mode);

 protected:
  int xSetConfigLines() override;
  void xPrintUsage() override;
  // Usage, keys with their defaults, modes and exit codes, for people.
  void xPrintHelp() override;
  bool xReadCameraParameters() override;

 private:
  std::array<std::string, kCameraSlots> m_cameraNames;
  std::string m_cameraParameterFile;
  std::string m_nftFile;
  std::string m_view2;
  std::string m_depthBind;
  std::string m_residualsBind;
  std::array<std::string, kTargetSlots> m_targets;
  std::string m_synthesis;
  std::array<CameraRecord, kCameraSlots> m_cameras{};
};

}  // namespace view_synthesis::viewsynth

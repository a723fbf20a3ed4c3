#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "common/CameraRecord.h"
#include "common/ParameterBase.h"

namespace view_synthesis::residualpack {

// Camera slots of the settings, in lookup order.
enum CameraSlotIndex {
  kCamera1 = 0,   // CameraName1, left view
  kCamera2,       // CameraName2, centre view
  kCamera3,       // CameraName3, right view
  kVirtual1,      // VertualCameraName1
  kVirtual2,      // VertualCameraName2
  kAdd1,          // AddCameraName1
  kAdd2,          // AddCameraName2
  kAdd3,          // AddCameraName3
  kAdd4,          // AddCameraName4
  kCameraSlots
};

// The camera suffixes of the per-frame value files in key order
// (1, 2, 3, V1, V2, A1, A2, A3, A4): the same order as the camera slots.
constexpr int kValueFileCount = kCameraSlots * kValueKinds;  // 27
// Index of a value file key in key order (Near1 = 0, Far1, Trans1, Near2, ...).
constexpr int ValueFileIndex(int slot, int kind) { return slot * kValueKinds + kind; }
// The key of a value file, e.g. "NearV1" for (kVirtual1, kNearValue).
std::string ValueFileKey(int slot, int kind);

// Settings of residualpack: 54 configuration keys and nine camera records.
class CParameterEncResiduals : public ParameterBase {
 public:
  CParameterEncResiduals();
  ~CParameterEncResiduals() override;

  // Reads the configuration file argv[1] and the Key=Value overrides, lists
  // them and looks the cameras up. 1 on success, -1 otherwise.
  int Init(int argc, char** argv) override;

  const std::string& GetOffset() const { return m_offset; }
  double GetNearestDepthValue(int camera) const { return m_common.NearestDepthValue(camera); }   // camera 1..3
  double GetFarthestDepthValue(int camera) const { return m_common.FarthestDepthValue(camera); }  // camera 1..3
  const std::string& GetCameraName(int slot) const { return m_cameraNames[slot]; }
  const std::string& GetCameraParameterFile() const { return m_cameraParameterFile; }
  const std::string& GetValueFile(int index) const { return m_valueFiles[index]; }
  const std::string& GetView(int view) const { return m_views[view - 1]; }  // view 1..3
  const std::string& GetDepthBind() const { return m_depthBind; }
  const std::string& GetResidualsBind() const { return m_residualsBind; }
  // The reach of the residual mask's dilation (MaskDilation: 0 ... 8; checked by the run's settings check).
  int GetMaskDilation() const { return m_maskDilation; }

  const CameraRecord& GetCamera(int slot) const { return m_cameras[slot]; }
  const double* GetK(int slot) const { return &m_cameras[slot].K[0][0]; }
  const double* GetR(int slot) const { return &m_cameras[slot].R[0][0]; }
  const double* GetT(int slot) const { return m_cameras[slot].t; }

  // Whether the camera lookup treats a Mode text as a three-view mode: every
  // text but the names of the mode table's two-view rows.
  static bool IsThreeViewModeText(const std::string& mode);

 protected:
  int xSetConfigLines() override;
  void xPrintUsage() override;
  // Usage, keys with their defaults, modes and exit codes, for people.
  void xPrintHelp() override;
  bool xReadCameraParameters() override;

 private:
  std::string m_offset;
  std::array<std::string, kCameraSlots> m_cameraNames;
  std::string m_cameraParameterFile;
  std::array<std::string, kValueFileCount> m_valueFiles;
  std::array<std::string, 3> m_views;
  std::string m_depthBind;
  std::string m_residualsBind;
  int32_t m_maskDilation = 8;
  std::array<CameraRecord, kCameraSlots> m_cameras{};
};

}  // namespace view_synthesis::residualpack

/*
 * Ties residualpack's configuration keys to the settings members and fills one camera record per
 * slot. The key tables, the value file indices and the camera list all run in camera slot order,
 * so one slot number addresses a camera name, its record and its three value files. The Mode text,
 * registered with the other keys, later decides whether the camera lookup includes the three-view
 * slots.
 */
#include "residualpack/CParameterEncResiduals.h"

#include <cstdio>
#include <vector>

#include "common/CameraParameterFile.h"
#include "residualpack/ResidualModes.h"
#include "residualpack/ResidualPackErrors.h"

namespace view_synthesis::residualpack {

namespace {

// Indexed by CameraSlotIndex, so entries must keep the enum's order. These strings are the
// registered keys themselves; respelling one changes what a configuration file has to contain.
const char* const kCameraNameKeys[kCameraSlots] = {
    "CameraName1",    "CameraName2",    "CameraName3",    "VertualCameraName1", "VertualCameraName2",
    "AddCameraName1", "AddCameraName2", "AddCameraName3", "AddCameraName4"};
const char* const kValueSuffixes[kCameraSlots] = {"1", "2", "3", "V1", "V2", "A1", "A2", "A3", "A4"};
const char* const kQuantityPrefixes[kQuantities] = {"Near", "Far", "Trans"};

// Slots looked up only in the three-view modes.
bool isThreeViewSlot(int slot) {
  return slot == kCamera3 || slot == kVirtual2 || slot == kAdd3 || slot == kAdd4;
}

const CameraStepMessages kCameraMessages = {
    "QRJ: ERR: Camera parameter file: Not specify files, or File path/IO error.",
    "QRJ: ERR: Camera ID, not found in the camera parameter file: ", false, CameraMatchPolicy::LastOccurrence, "QRJ: ERR: "};

}  // namespace

std::string ValueFileKey(int slot, int quantity) {
  return std::string(kQuantityPrefixes[quantity]) + kValueSuffixes[slot];
}

CParameterEncResiduals::CParameterEncResiduals() = default;

// The destructor body runs before the members are destroyed, so the entries are released while the
// strings they were registered with still exist.
CParameterEncResiduals::~CParameterEncResiduals() { xReleaseConfigLines(); }

int CParameterEncResiduals::Init(int argc, char** argv) { return xRunInitSequence(argc, argv, nullptr); }

bool CParameterEncResiduals::IsThreeViewModeText(const std::string& mode) {
  for (const ResidualMode& row : ResidualModeTable()) {
    if (mode == row.name) return row.views == 3;
  }
  // A text that matches no table row, the empty one included, counts as three-view, so the camera
  // lookup then takes in all nine slots.
  return true;
}

int CParameterEncResiduals::xSetConfigLines() {
  xAddFrameEntries();
  xAddEntry("Offset", &m_offset, "");
  xAddDepthRangeEntries();
  for (int slot = 0; slot < kCameraSlots; ++slot) xAddEntry(kCameraNameKeys[slot], &m_cameraNames[slot], "");
  xAddEntry("CameraParameterFile", &m_cameraParameterFile, "");
  for (int slot = 0; slot < kCameraSlots; ++slot) {
    for (int quantity = 0; quantity < kQuantities; ++quantity) {
      // Key and index come from the same slot and quantity: FarV1 is slot 3, quantity 1, and lands
      // at 3 * 3 + 1 = 10.
      xAddEntry(ValueFileKey(slot, quantity), &m_valueFiles[ValueFileIndex(slot, quantity)], "");
    }
  }
  for (int view = 0; view < 3; ++view) xAddEntry("View" + std::to_string(view + 1), &m_views[view], "");
  xAddEntry("DepthBind", &m_depthBind, "");
  xAddEntry("ResidualsBind", &m_residualsBind, "");
  xAddThreadEntry();
  return xNumConfigLines();
}

void CParameterEncResiduals::xPrintUsage() {
  xPrintUsageBlock("QRJ: ERR: ",
                   {"      Mode: QUARTER / QUATER_L or QUARTER_ODD / QUARTER_ODD_L / FULL_ODD_L.\n",
                    "        QUARTER / QUATER_L mode is for 2 View setting.\n",
                    "        QUARTER_ODD / QUARTER_ODD_L / FULL_ODD_L mode is for 3 View setting.\n",
                    "        Without postfix _L mode is for Half hight/width output.\n",
                    "        With postfix _L mode is for Half hight/width depth map \n",
                    "                                               with full size output.\n",
                    "\n",
                    "      QRJ standard: 2views = QUATER_L, 3views(ATM) = QUARTER_ODD_L, 3views(HTM) = FULL_ODD_L.\n",
                    "      File/Position ID 1,2,3.. is LEFT:1 to RIGHT:3.\n"});
}

bool CParameterEncResiduals::xReadCameraParameters() {
  const bool threeView = IsThreeViewModeText(m_common.Mode);
  std::vector<CameraSlot> slots;
  for (int slot = 0; slot < kCameraSlots; ++slot) {
    // The flag is false just for cameras 3, V2, A3 and A4 in a two-view mode, which leaves five
    // slots enabled. Each entry points at its record in m_cameras, so slot order carries over.
    slots.push_back({m_cameraNames[slot], &m_cameras[slot], threeView || !isThreeViewSlot(slot)});
  }
  return ReadCameraParametersRaising<residuals_subsep_options::NoInfile>(m_cameraParameterFile, slots, kCameraMessages);
}

}  // namespace view_synthesis::residualpack

/*
 * Binds the program's config keys to the fields they fill, prints the usage text and reads the
 * camera records. Key names, camera names and camera records share one index, the camera slot. The
 * mode text decides which cameras are looked up, so the mode must be set before
 * xReadCameraParameters runs.
 */
#include "viewsynth/CParameterEncResiduals.h"

#include <cstdio>
#include <vector>

#include "common/CameraParameterFile.h"
#include "viewsynth/ViewModes.h"
#include "viewsynth/ViewSynthErrors.h"

namespace view_synthesis::viewsynth {

namespace {

// The index is the camera slot, so the order must follow the slot constants. The strings are
// registered as spelled here, and the target numbers go from 4 straight to 6.
const char* const kCameraNameKeys[kCameraSlots] = {
    "CameraName1",       "CameraName2",       "CameraName3",       "VertualCameraName1", "VertualCameraName2",
    "TargetCameraName1", "TargetCameraName2", "TargetCameraName3", "TargetCameraName4",  "TargetCameraName6",
    "TargetCameraName7", "TargetCameraName8", "TargetCameraName9"};

// Slots looked up only in the three-view modes.
bool isThreeViewSlot(int slot) { return slot == kCamera3 || slot >= kTargetCamera6; }
// Virtual camera names are accepted as config keys, but their records are not looked up in any
// mode.
bool isVirtualSlot(int slot) { return slot == kVirtual1 || slot == kVirtual2; }

const CameraStepMessages kCameraMessages = {
    "QRJ: ERR: Camera parameter file: Not specify files, or File path/IO error.",
    "QRJ: ERR: Camera ID, not found in the camera parameter file: ", true, CameraMatchPolicy::FirstOccurrence, "QRJ: ERR: "};

}  // namespace

CParameterEncResiduals::CParameterEncResiduals() = default;

CParameterEncResiduals::~CParameterEncResiduals() { xReleaseConfigLines(); }

int CParameterEncResiduals::Init(int argc, char** argv) {
  return xRunInitSequence(argc, argv, kDefaultConfigFile);
}

// The comparison is exact. A text that matches no table row also gives false, so false alone does
// not prove a three-view mode.
bool CParameterEncResiduals::IsTwoViewModeText(const std::string& mode) {
  for (const ViewMode& row : ViewModeTable()) {
    if (mode == row.name) return row.views == 2;
  }
  return false;
}

// Each entry receives the address of the member it fills, so the object has to stay in place while
// the entries are in use.
int CParameterEncResiduals::xSetConfigLines() {
  xAddFrameEntries();
  xAddDepthRangeEntries();
  for (int slot = 0; slot < kCameraSlots; ++slot) xAddEntry(kCameraNameKeys[slot], &m_cameraNames[slot], "");
  xAddEntry("CameraParameterFile", &m_cameraParameterFile, "");
  xAddEntry("NFTFile", &m_nftFile, "");
  xAddEntry("View2", &m_view2, "");
  xAddEntry("DepthBind", &m_depthBind, "");
  xAddEntry("ResidualsBind", &m_residualsBind, "");
  for (int slot = 0; slot < kTargetSlots; ++slot) {
    // The key's number comes from TargetNumberOfSlot, because target numbers have a gap and cannot
    // be derived by adding one to the slot.
    xAddEntry("Target" + std::to_string(TargetNumberOfSlot(slot)), &m_targets[slot], "");
  }
  xAddThreadEntry();
  return xNumConfigLines();
}

void CParameterEncResiduals::xPrintUsage() {
  xPrintUsageBlock("QRJ: ERR: ",
                   {"      Mode: QUARTER / QUATER_L or QUARTER_ODD / QUARTER_ODD_L / FULL_ODD_L.\n",
                    "        QUARTER / QUATER_L mode is for 2 View setting.\n",
                    "        QUARTER_ODD / QUARTER_ODD_L / FULL_ODD_L mode is for 3 View setting.\n",
                    "        Without postfix _L mode is for Half hight/width output.\n",
                    "        With postfix _L mode is for Half hight/width depth map \n\n",
                    "                                               with full size output.\n",
                    "      QRJ standard: 2views = QUATER_L, 3views(ATM) = QUARTER_ODD_L, 3views(HTM) = FULL_ODD_L.\n",
                    "      File/Position ID 1,2,3.. is LEFT:1 to RIGHT:3.\n"});
}

bool CParameterEncResiduals::xReadCameraParameters() {
  const bool twoView = IsTwoViewModeText(m_common.Mode);
  std::vector<CameraSlot> slots;
  for (int slot = 0; slot < kCameraSlots; ++slot) {
    // With two views this leaves CameraName1, CameraName2 and TargetCameraName1 to 4; three views
    // add CameraName3 and TargetCameraName6 to 9. Skipped slots still enter the list, marked
    // false.
    const bool lookedUp = !isVirtualSlot(slot) && !(twoView && isThreeViewSlot(slot));
    slots.push_back({m_cameraNames[slot], &m_cameras[slot], lookedUp});
  }
  return ReadCameraParametersRaising<view_subsep_options::NoInfile>(m_cameraParameterFile, slots, kCameraMessages);
}

}  // namespace view_synthesis::viewsynth

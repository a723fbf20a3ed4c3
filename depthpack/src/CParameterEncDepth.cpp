/*
 * Binds the configuration keys of a depth packing run to members, prints the mode help and loads
 * the camera records. The key tables and the member arrays share one slot index, real cameras
 * first and merge cameras after them, so a slot number selects matching names, files and records.
 * The camera step depends on the Mode text and camera names already being filled in, because it
 * decides from them which slots to look up.
 */
#include "depthpack/CParameterEncDepth.h"

#include <cstdio>
#include <vector>

#include "common/CameraParameterFile.h"
#include "depthpack/DepthPackErrors.h"

namespace view_synthesis::depthpack {

namespace {

const char* const kCameraNameKeys[kCameraSlots] = {"CameraName1", "CameraName2", "CameraName3",
                                                   "VertualCameraName1", "VertualCameraName2"};

// Rows follow the camera slots and columns the value kinds near, far, translation. Slot 3 with
// kind 1 gives "FarV1". The pipeline relies on the same column order when it sorts the numbers it
// has read.
const char* const kValueFileKeys[kCameraSlots][kValueKinds] = {
    {"Near1", "Far1", "Trans1"},    {"Near2", "Far2", "Trans2"},    {"Near3", "Far3", "Trans3"},
    {"NearV1", "FarV1", "TransV1"}, {"NearV2", "FarV2", "TransV2"},
};

const char* const kDepthFileKeys[kDepthInputs] = {"Depth1", "Depth2", "Depth3"};

const CameraStepMessages kCameraMessages{
    "Depak: ERR: Camera parameter file: Not specify files, or File path/IO error.",
    "Depak: ERR: Camera ID, not found in the camera parameter file: ",
    false,
    CameraMatchPolicy::LastOccurrence,
    "Depak: ERR: ",
};

}  // namespace

CParameterEncDepth::CParameterEncDepth() = default;

CParameterEncDepth::~CParameterEncDepth() { xReleaseConfigLines(); }

int CParameterEncDepth::Init(int argc, char** argv) { return xRunInitSequence(argc, argv, nullptr); }

// The indices are not checked: slot must be below kCameraSlots and kind below kValueKinds.
const char* CParameterEncDepth::GetValueFileKey(int slot, int kind) { return kValueFileKeys[slot][kind]; }

int CParameterEncDepth::xSetConfigLines() {
  xAddFrameEntries();
  xAddDepthRangeEntries();
  for (int slot = 0; slot < kCameraSlots; ++slot) xAddEntry(kCameraNameKeys[slot], &m_cameraNames[slot], "");
  xAddEntry("CameraParameterFile", &m_cameraParameterFile, "");
  for (int slot = 0; slot < kCameraSlots; ++slot)
    for (int kind = 0; kind < kValueKinds; ++kind)
      xAddEntry(kValueFileKeys[slot][kind], &m_valueFiles[slot][kind], "");
  for (int input = 0; input < kDepthInputs; ++input) xAddEntry(kDepthFileKeys[input], &m_depthFiles[input], "");
  xAddEntry("DepthBind", &m_depthBindFile, "");
  xAddThreadEntry();
  return xNumConfigLines();
}

void CParameterEncDepth::xPrintUsage() {
  xPrintUsageBlock("Depak: ERR: ",
                   {"      Mode: QUARTER or QUARTER_ODD / QUARTER_STACK / HALF_QUARTER_STACK.\n",
                    "      QUARTER mode is for 2 View setting.\n",
                    "      FULL_ODD / QUARTER_ODD / QUARTER_STACK / HALF_QUARTER_STACK mode is for 3 View setting.\n",
                    "      File/Position ID 1,2,3 is LEFT:1 to RIGHT:3.\n"});
}

bool CParameterEncDepth::xReadCameraParameters() {
  // The mode check has not run yet: the slots follow the Mode text itself,
  // and a text outside the mode table looks every slot up.
  std::vector<CameraSlot> slots;
  // Each entry ties a name to the record it fills and says whether the mode needs it. With
  // QUARTER, cameras 1 and 2 and the first merge camera are marked as used, the other two slots
  // are not.
  for (int slot = 0; slot < kCameraSlots; ++slot)
    slots.push_back({m_cameraNames[slot], &m_cameras[slot], modeUsesSlot(m_common.Mode, slot)});
  return ReadCameraParametersRaising<depth_submix_options::NoInfile>(m_cameraParameterFile, slots, kCameraMessages);
}

}  // namespace view_synthesis::depthpack

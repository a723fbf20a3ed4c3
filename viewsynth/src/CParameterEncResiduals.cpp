/*
 * Defines the configuration keys of viewsynth, prints its usage and help, and collects the cameras
 * the chosen mode needs. One slot number ties the parts together: it selects a camera's key in
 * kCameraNameKeys, the configured name in m_cameraNames and the camera itself in m_cameras.
 * xSetConfigLines binds the keys to the members, and xReadCameraParameters works from those
 * members, so the configuration has to be read before the cameras are. Key names, help text and
 * usage text are separate literals that have to be kept in step by hand.
 */
#include "viewsynth/CParameterEncResiduals.h"

#include <cstdio>
#include <vector>

#include "common/CameraParameterFile.h"
#include "common/ProgramHelp.h"
#include "viewsynth/ViewModes.h"
#include "viewsynth/ViewSynthErrors.h"

namespace view_synthesis::viewsynth {

namespace {

// The position in this array is the camera slot, so the order has to match the slot constants: 0
// to 2 are the real cameras, 3 and 4 the virtual ones, 5 to 8 targets 1 to 4, and 9 to 12 targets
// 6 to 9. Targets 6 to 9 must stay last, because isThreeViewSlot recognises them with a single
// lower bound. A name left out would leave a null pointer at the end. The strings are the keys as
// configurations spell them, so respelling one makes existing files stop matching.
const char* const kCameraNameKeys[kCameraSlots] = {
    "CameraName1",       "CameraName2",       "CameraName3",       "VertualCameraName1", "VertualCameraName2",
    "TargetCameraName1", "TargetCameraName2", "TargetCameraName3", "TargetCameraName4",  "TargetCameraName6",
    "TargetCameraName7", "TargetCameraName8", "TargetCameraName9"};

// Slots looked up only in the three-view modes.
bool isThreeViewSlot(int slot) { return slot == kCamera3 || slot >= kTargetCamera6; }
// These two slots have keys like the others, but xReadCameraParameters marks them as not looked
// up, in two-view and three-view modes alike.
bool isVirtualSlot(int slot) { return slot == kVirtual1 || slot == kVirtual2; }

// The initialisers are positional and have to follow the member order of CameraStepMessages. The
// second text ends with a colon and a blank so that a camera ID can follow it directly.
const CameraStepMessages kCameraMessages = {
    "QRJ: ERR: Camera parameter file: Not specify files, or File path/IO error.",
    "QRJ: ERR: Camera ID, not found in the camera parameter file: ", true, CameraMatchPolicy::FirstOccurrence, "QRJ: ERR: "};

// What --help says of viewsynth's keys and modes; every key of
// xSetConfigLines has its line in one group.
ProgramHelp viewSynthHelp() {
  // The initialisers are positional: usage, introduction, key groups, modes, closing note and a
  // last text that is empty here. FrameKeyHelp, DepthRangeHelp and ThreadHelp are the counterparts
  // of the shared entries xSetConfigLines adds, while the other groups are written out and need a
  // new line for each new key. The mode names are literals too, so a mode added to the mode table
  // needs its description here. The default file name is spliced in from the constant Init uses,
  // which keeps the two equal.
  return {
      "Usage: viewsynth [CONFIG] [Key=Value ...]\n"
      "       viewsynth --list-modes   (the mode table, tab-separated)",
      std::string("Synthesizes up to eight views per frame, targets 1-4 on the left side (between cameras 1 "
                  "and 2) and 6-9 on the right (between cameras 2 and 3), from the centre view, DepthBind "
                  "and ResidualsBind: the packed depth is warped to each target, the centre view fetched "
                  "through it, what it cannot supply taken from the residuals, the rest inpainted. CONFIG "
                  "defaults to ") +
          kDefaultConfigFile + " in the working directory.",
      {
          {"Picture and frames", "", FrameKeyHelp()},
          DepthRangeHelp("the NFT file"),
          {"Cameras",
           "names of the cameras in CameraParameterFile; position 1, 2, 3 runs from LEFT:1 to RIGHT:3, "
           "camera 2 is the centre camera. Targets 6-9 are used in the three-view modes only.",
           {
               {"CameraParameterFile",
                "Camera parameter file, input (text): per camera its name, K (9 numbers, by rows), two "
                "ignored numbers, then three rows R[i][0] R[i][1] R[i][2] t[i]; R turns camera into world "
                "coordinates, t is the camera centre."},
               {"CameraName1", "Camera 1 (left), the camera of the left residuals."},
               {"CameraName2", "Camera 2 (centre), the camera of View2."},
               {"CameraName3", "Camera 3 (right), the camera of the right residuals; three-view modes."},
               {"VertualCameraName1", "Accepted and listed; no effect."},
               {"VertualCameraName2", "Accepted and listed; no effect."},
               {"TargetCameraName1", "Camera of target 1, written to Target1."},
               {"TargetCameraName2", "Camera of target 2, written to Target2."},
               {"TargetCameraName3",
                "Camera of target 3, written to Target3. In the two-view and stack modes the left packed "
                "depth map is taken as seen from it: depthpack's VertualCameraName1."},
               {"TargetCameraName4", "Camera of target 4, written to Target4."},
               {"TargetCameraName6", "Camera of target 6, written to Target6."},
               {"TargetCameraName7",
                "Camera of target 7, written to Target7. In the stack modes the right packed depth map is "
                "taken as seen from it: depthpack's VertualCameraName2."},
               {"TargetCameraName8", "Camera of target 8, written to Target8."},
               {"TargetCameraName9", "Camera of target 9, written to Target9."},
           }},
          {"Files",
           "raw planar 4:2:0 sequences without header; frame n starts at n times the frame size. The "
           "packed inputs are read at the same frame numbers as View2.",
           {
               {"View2", "View of camera 2 (centre), input: W x H frames."},
               {"DepthBind",
                "Packed depth maps, input: written by depthpack in the mode that feeds this one (see "
                "Modes), with the same picture size."},
               {"ResidualsBind", "Packed residuals, input: written by residualpack in the same mode."},
               {"Target1", "Synthesized view of target 1, output: W x H frames."},
               {"Target2", "Synthesized view of target 2, output: W x H frames."},
               {"Target3", "Synthesized view of target 3, output: W x H frames."},
               {"Target4", "Synthesized view of target 4, output: W x H frames."},
               {"Target6", "Synthesized view of target 6, output: W x H frames; three-view modes."},
               {"Target7", "Synthesized view of target 7, output: W x H frames; three-view modes."},
               {"Target8", "Synthesized view of target 8, output: W x H frames; three-view modes."},
               {"Target9", "Synthesized view of target 9, output: W x H frames; three-view modes."},
           }},
          {"Per-frame value files",
           "read only in per-frame value mode (NearestDepthValue1 and FarthestDepthValue1 both 0).",
           {
               {"NFTFile",
                "NFT file, input (text): one record per frame, read from the file's start (the first "
                "belongs to frame StartFrame): 27 decimal numbers, each but the last followed by a comma, "
                "nine triples of Z near, Z far and x translation, for targets 1-4, the centre camera and "
                "targets 6-9."},
           }},
          {"Synthesis",
           "how the targets are made from the same inputs.",
           {
               {"Synthesis",
                "REFERENCE (the standard synthesis, the default) or ENHANCED: the packed depth enlarged "
                "without blending across depth steps, warped as a mesh with sub-pixel accuracy, the centre "
                "view fetched with cubic interpolation, the residual blended in beside the holes and what "
                "neither supplies filled from the background side. Same inputs and target files; ENHANCED "
                "writes other (better) pictures."},
           }},
          ThreadHelp(),
      },
      {
          {"QUARTER",
           "Targets 1-4. Reads the DepthBind of depthpack QUARTER (W/2 x H/2, one map seen from "
           "TargetCameraName3) and the ResidualsBind of residualpack QUARTER (W/2 x H/2, the left "
           "residual)."},
          {"QUARTER_L",
           "Targets 1-4. DepthBind as in QUARTER; the ResidualsBind of residualpack QUARTER_L (W x H, _L: "
           "the top-left W/2 x H/2 used). Also accepted spelled QUATER_L."},
          {"QUARTER_STACK",
           "Targets 1-4, 6-9. Reads the DepthBind of depthpack QUARTER_STACK (W/2 x H: the map seen from "
           "TargetCameraName3 above the map seen from TargetCameraName7) and a ResidualsBind of W/2 x H, "
           "the left residual above the right one."},
          {"HALF_QUARTER_STACK",
           "Targets 1-4, 6-9. Reads the DepthBind of depthpack HALF_QUARTER_STACK (W/2 x H/2: the two maps "
           "at quarter height) and a ResidualsBind of W/2 x H, both residuals at quarter height in its "
           "upper half."},
          {"QUARTER_ODD",
           "Targets 1-4, 6-9. Reads the DepthBind of depthpack QUARTER_ODD (W/2 x H/2, the centre camera's "
           "map) and a ResidualsBind of W/2 x H, the left residual above the right one."},
          {"QUARTER_ODD_L",
           "Targets 1-4, 6-9. DepthBind as in QUARTER_ODD; a ResidualsBind of W x H (_L), its left half "
           "used as in QUARTER_ODD."},
          {"FULL_ODD_L",
           "Targets 1-4, 6-9. Reads the DepthBind of depthpack FULL_ODD (W x H, the centre camera's map, "
           "used as read) and a ResidualsBind of W x H (_L), its left half used as in QUARTER_ODD."},
      },
      "_L: the ResidualsBind frame residualpack wrote is full size (W x H) with the half-size residual "
      "picture in it; without _L it is W/2 wide. residualpack must have run in the same mode and with "
      "the same picture size. Usual choices: QUARTER_L for two views, QUARTER_ODD_L or FULL_ODD_L for "
      "three.",
      "",
  };
}

}  // namespace

CParameterEncResiduals::CParameterEncResiduals() = default;

// The registered lines were given addresses of this object's members. The destructor body runs
// before the members are destroyed, so the lines go while those addresses are still good.
CParameterEncResiduals::~CParameterEncResiduals() { xReleaseConfigLines(); }

// The result of xRunInitSequence is returned unchanged. The third argument is the configuration
// file used when the command line names none.
int CParameterEncResiduals::Init(int argc, char** argv) {
  return xRunInitSequence(argc, argv, kDefaultConfigFile);
}

// Compares the whole text, case included, with the names in the mode table, and the first row that
// matches decides.
bool CParameterEncResiduals::IsTwoViewModeText(const std::string& mode) {
  for (const ViewMode& row : ViewModeTable()) {
    if (mode == row.name) return row.views == 2;
  }
  // Text that names no mode also ends here, so false does not prove a three-view mode.
  // xReadCameraParameters then looks up the larger set of cameras.
  return false;
}

// Each key is registered with the address of the member that receives its value and with a
// default. The members therefore have to stay in place as long as the lines exist.
int CParameterEncResiduals::xSetConfigLines() {
  xAddFrameEntries();
  xAddDepthRangeEntries();
  // Every camera key is registered whatever the mode, because the mode is itself a configured
  // value and is not known yet. A two-view configuration can thus carry the keys of camera 3 and
  // targets 6 to 9, and they are left out later, at the lookup.
  for (int slot = 0; slot < kCameraSlots; ++slot) xAddEntry(kCameraNameKeys[slot], &m_cameraNames[slot], "");
  xAddEntry("CameraParameterFile", &m_cameraParameterFile, "");
  xAddEntry("NFTFile", &m_nftFile, "");
  xAddEntry("View2", &m_view2, "");
  xAddEntry("DepthBind", &m_depthBind, "");
  xAddEntry("ResidualsBind", &m_residualsBind, "");
  // Target numbers skip 5, so the key is built from TargetNumberOfSlot and not from slot + 1: the
  // fifth slot, index 4, is Target6. The member index remains the plain slot.
  for (int slot = 0; slot < kTargetSlots; ++slot) {
    xAddEntry("Target" + std::to_string(TargetNumberOfSlot(slot)), &m_targets[slot], "");
  }
  // Kept as plain text at this point. ParseSynthesisMethod is what turns it into a method, and it
  // takes only the two exact upper-case words.
  xAddEntry("Synthesis", &m_synthesis, kDefaultSynthesis);
  xAddThreadEntry();
  // The count is taken after the last registration, so new entries belong above this line.
  return xNumConfigLines();
}

// A short fixed text, built neither from the mode table nor from viewSynthHelp, so a change to the
// modes has to be carried over here by hand.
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

// Only the descriptions are handwritten: the defaults come from the registered entries and the
// mode rows from the mode table, so these two follow the code without an edit to the text.
void CParameterEncResiduals::xPrintHelp() {
  PrintProgramHelp(stdout, viewSynthHelp(), xRegisteredDefaults(), ViewModeRows());
}

// Uses the mode, the camera names and the file name as configured. With the 13 keys of
// kCameraNameKeys, a two-view mode looks up 6 cameras (1, 2 and targets 1 to 4) and any other mode
// 11, which is all but the two virtual ones.
bool CParameterEncResiduals::xReadCameraParameters() {
  const bool twoView = IsTwoViewModeText(m_common.Mode);
  std::vector<CameraSlot> slots;
  for (int slot = 0; slot < kCameraSlots; ++slot) {
    const bool lookedUp = !isVirtualSlot(slot) && !(twoView && isThreeViewSlot(slot));
    // Skipped slots are pushed as well, with the flag false, so the list keeps one entry per slot
    // in slot order. Each entry points straight into m_cameras, where the camera found belongs.
    slots.push_back({m_cameraNames[slot], &m_cameras[slot], lookedUp});
  }
  return ReadCameraParametersRaising<view_subsep_options::NoInfile>(m_cameraParameterFile, slots, kCameraMessages);
}

}  // namespace view_synthesis::viewsynth

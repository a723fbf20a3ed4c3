/*
 * Ties the settings of residualpack to their configuration keys, prints the usage and help texts,
 * and looks up the cameras a mode needs. The camera slot number joins it all: one index selects a
 * camera's name key, its value file suffix, its configured name and its parameter record. Keys are
 * first registered against the fields that receive their values; the camera step then relies on
 * those fields, since the mode text decides which slots have to be found. Help takes its defaults
 * and mode rows from the registration and the mode table, while its descriptions are written out
 * by hand.
 */
#include "residualpack/CParameterEncResiduals.h"

#include <cstdio>
#include <vector>

#include "common/CameraParameterFile.h"
#include "common/ProgramHelp.h"
#include "residualpack/CResidualsSideEngine.h"
#include "residualpack/ResidualModes.h"
#include "residualpack/ResidualPackErrors.h"

namespace view_synthesis::residualpack {

namespace {

// Indexed by camera slot, so the order must stay that of the slot constants and of kValueSuffixes:
// the entry after "CameraName3" belongs to the same slot as suffix "V1". The spelling "Vertual" is
// part of the key that configuration files use; correcting it here would leave their entries
// unmatched.
const char* const kCameraNameKeys[kCameraSlots] = {
    "CameraName1",    "CameraName2",    "CameraName3",    "VertualCameraName1", "VertualCameraName2",
    "AddCameraName1", "AddCameraName2", "AddCameraName3", "AddCameraName4"};
// Second half of a value file key, by slot. With the prefixes below, slot kVirtual1 and the last
// kind give "Trans" + "V1" = "TransV1".
const char* const kValueSuffixes[kCameraSlots] = {"1", "2", "3", "V1", "V2", "A1", "A2", "A3", "A4"};
// The order is also the column order of the per-frame values: StoreGroupValues puts number i of a
// group into column i % kQuantities. Number 7 of the first group goes to camera 7 / 3 = 2 (V1),
// column 7 % 3 = 1 (Far). Swapping two prefixes would therefore exchange the meaning of the stored
// values.
const char* const kKindPrefixes[kValueKinds] = {"Near", "Far", "Trans"};

// Slots looked up only in the three-view modes.
bool isThreeViewSlot(int slot) {
  // These are the same four slots as kSecondValueGroup in PerFrameValues.h. The two lists have to
  // change together, or a camera would be looked up in a mode that does not read its value files,
  // or the other way round.
  return slot == kCamera3 || slot == kVirtual2 || slot == kAdd3 || slot == kAdd4;
}

// The texts and matching rule that xReadCameraParameters hands to the shared camera step.
// LastOccurrence settles a name that stands more than once in the parameter file, so the order of
// the records there matters.
const CameraStepMessages kCameraMessages = {
    "QRJ: ERR: Camera parameter file: Not specify files, or File path/IO error.",
    "QRJ: ERR: Camera ID, not found in the camera parameter file: ", false, CameraMatchPolicy::LastOccurrence, "QRJ: ERR: "};

// What --help says of residualpack's keys and modes; every key of
// xSetConfigLines has its line in one group.
ProgramHelp residualPackHelp() {
  // The fields are filled by position: usage, purpose, key groups, modes, closing notes, and the
  // error text specific to this program. The frame sizes and the default quoted for MaskDilation
  // are plain text here, so a change to GeometryOf, the mode table or kDefaultMaskDilation needs a
  // matching edit.
  return {
      "Usage: residualpack CONFIG [Key=Value ...]\n"
      "       residualpack --list-modes   (the mode table, tab-separated)",
      "Finds the pixels of the side views (cameras 1 and 3) that the centre view and the packed depth "
      "cannot predict at the side camera, the virtual camera and the additional cameras of that side, "
      "cuts them out onto a flat fill colour (the residuals) and packs them, reduced to half width and "
      "height, into the ResidualsBind sequence, one raw 4:2:0 frame per input frame, which viewsynth "
      "reads.",
      {
          {"Picture and frames",
           "",
           [] {
             // The group starts from the shared frame keys and adds one of its own. A braced list
             // cannot append to a returned vector, hence the lambda that is called on the spot.
             std::vector<HelpItem> keys = FrameKeyHelp();
             keys.push_back({"Offset",
                             "How DepthBind frames are numbered: YES = from 0, DepthBind frame 0 belongs to "
                             "frame StartFrame of the views; NO or empty = by the view frame number. "
                             "Exactly YES, NO or empty."});
             return keys;
           }()},
          DepthRangeHelp("the per-frame value files"),
          {"Cameras",
           "names of the cameras in CameraParameterFile; position 1, 2, 3 runs from LEFT:1 to RIGHT:3, "
           "camera 2 is the centre camera. The virtual and additional cameras of a side stand where "
           "viewsynth's targets will: the residuals of the side camera cover what the centre view "
           "cannot show at any of them.",
           {
               {"CameraParameterFile",
                "Camera parameter file, input (text): per camera its name, K (9 numbers, by rows), two "
                "ignored numbers, then three rows R[i][0] R[i][1] R[i][2] t[i]; R turns camera into world "
                "coordinates, t is the camera centre."},
               {"CameraName1", "Camera 1 (left), the camera of View1."},
               {"CameraName2", "Camera 2 (centre), the camera of View2."},
               {"CameraName3", "Camera 3 (right), the camera of View3; three-view modes."},
               {"VertualCameraName1",
                "Virtual camera of the left side. Outside the ODD modes the packed (upper) depth map is "
                "taken as seen from it: depthpack's VertualCameraName1."},
               {"VertualCameraName2",
                "Virtual camera of the right side; three-view modes. In the stack modes the lower packed "
                "depth map is taken as seen from it: depthpack's VertualCameraName2."},
               {"AddCameraName1", "First additional camera of the left side."},
               {"AddCameraName2", "Second additional camera of the left side."},
               {"AddCameraName3", "Second additional camera of the right side; three-view modes."},
               {"AddCameraName4", "First additional camera of the right side; three-view modes."},
           }},
          {"Files",
           "raw planar 4:2:0 sequences without header; frame n starts at n times the frame size.",
           {
               {"View1", "View of camera 1 (left), input: W x H frames."},
               {"View2", "View of camera 2 (centre), input: W x H frames."},
               {"View3", "View of camera 3 (right), input: W x H frames; three-view modes."},
               {"DepthBind",
                "Packed depth maps, input: written by depthpack in the mode that feeds this one (see "
                "Modes), with the same picture size."},
               {"ResidualsBind",
                "Packed residuals, output: one frame per frame, of the size the mode gives (see Modes)."},
           }},
          {"Per-frame value files",
           "read only in per-frame value mode (NearestDepthValue1 and FarthestDepthValue1 both 0). Each "
           "holds one decimal number per frame, separated by white space, read from the file's start: "
           "the first number belongs to frame StartFrame. Near is the camera's Z near, Far its Z far, "
           "Trans its x translation, which replaces the camera parameter file's. The two-view modes read "
           "the files of cameras 1, 2, V1, A1 and A2, the three-view modes also those of 3, V2, A3 and A4.",
           {
               {"Near1", "Z near of camera 1, per frame."},
               {"Far1", "Z far of camera 1, per frame."},
               {"Trans1", "x translation of camera 1, per frame."},
               {"Near2", "Z near of camera 2, per frame."},
               {"Far2", "Z far of camera 2, per frame."},
               {"Trans2", "x translation of camera 2, per frame."},
               {"Near3", "Z near of camera 3, per frame; three-view modes."},
               {"Far3", "Z far of camera 3, per frame; three-view modes."},
               {"Trans3", "x translation of camera 3, per frame; three-view modes."},
               {"NearV1", "Z near of VertualCameraName1, per frame."},
               {"FarV1", "Z far of VertualCameraName1, per frame."},
               {"TransV1", "x translation of VertualCameraName1, per frame."},
               {"NearV2", "Z near of VertualCameraName2, per frame; three-view modes."},
               {"FarV2", "Z far of VertualCameraName2, per frame; three-view modes."},
               {"TransV2", "x translation of VertualCameraName2, per frame; three-view modes."},
               {"NearA1", "Z near of AddCameraName1, per frame."},
               {"FarA1", "Z far of AddCameraName1, per frame."},
               {"TransA1", "x translation of AddCameraName1, per frame."},
               {"NearA2", "Z near of AddCameraName2, per frame."},
               {"FarA2", "Z far of AddCameraName2, per frame."},
               {"TransA2", "x translation of AddCameraName2, per frame."},
               {"NearA3", "Z near of AddCameraName3, per frame; three-view modes."},
               {"FarA3", "Z far of AddCameraName3, per frame; three-view modes."},
               {"TransA3", "x translation of AddCameraName3, per frame; three-view modes."},
               {"NearA4", "Z near of AddCameraName4, per frame; three-view modes."},
               {"FarA4", "Z far of AddCameraName4, per frame; three-view modes."},
               {"TransA4", "x translation of AddCameraName4, per frame; three-view modes."},
           }},
          {"Residual mask",
           "an encoder choice: viewsynth reads ResidualsBind the same way whatever it is.",
           {
               {"MaskDilation",
                "How far the mask of the pixels cut out of each side view reaches beyond the marked ones, "
                "in samples every way: 8 (the standard extraction, the default) down to 0 (the marks "
                "alone). Less cuts out less of the side views, so the ResidualsBind stream takes fewer bits; "
                "pixels that a decoder fetches beyond the mask take the fill colour."},
           }},
          ThreadHelp(),
      },
      {
          {"QUARTER",
           "Reads the DepthBind of depthpack QUARTER (one map, W/2 x H/2, seen from VertualCameraName1). "
           "ResidualsBind W/2 x H/2: the left residual."},
          {"QUARTER_L",
           "Reads the DepthBind of depthpack QUARTER. ResidualsBind W x H (_L): the left residual in the "
           "top-left W/2 x H/2, the fill colour elsewhere. Also accepted spelled QUATER_L."},
          {"QUARTER_STACK",
           "Reads the DepthBind of depthpack QUARTER_STACK (W/2 x H: the map at VertualCameraName1 above "
           "the map at VertualCameraName2). ResidualsBind W/2 x H: the left residual above the right one."},
          {"HALF_QUARTER_STACK",
           "Reads the DepthBind of depthpack HALF_QUARTER_STACK (W/2 x H/2: the two maps at quarter "
           "height). ResidualsBind W/2 x H: both residuals at quarter height (W/2 x H/4 each) in the upper "
           "half, the lower half 0."},
          {"QUARTER_ODD",
           "Reads the DepthBind of depthpack QUARTER_ODD (W/2 x H/2, the centre camera's map). "
           "ResidualsBind W/2 x H: the left residual above the right one."},
          {"QUARTER_ODD_L",
           "Reads the DepthBind of depthpack QUARTER_ODD. ResidualsBind W x H (_L): the QUARTER_ODD frame "
           "in the left half, the fill colour in the right half."},
          {"FULL_ODD_L",
           "Reads the DepthBind of depthpack FULL_ODD (W x H, the centre camera's map, used as read). "
           "ResidualsBind W x H (_L): as QUARTER_ODD_L."},
      },
      "_L: the ResidualsBind frame is full size (W x H), the half-size residual picture in it and the fill "
      "colour around it; without _L it is W/2 wide. The ODD modes take the packed depth map as the centre "
      "camera's. viewsynth must run in the same mode and with the same picture size. Usual choices: "
      "QUARTER_L for two views, QUARTER_ODD_L or FULL_ODD_L for three.",
      "an Offset other than YES, NO or empty",
  };
}

}  // namespace

// Both the registration below and ValueFileNames build their keys here, so a key is spelled alike
// when it is configured and when its file is named. Neither index is checked: slot must be below
// kCameraSlots and kind below kValueKinds.
std::string ValueFileKey(int slot, int kind) {
  return std::string(kKindPrefixes[kind]) + kValueSuffixes[slot];
}

CParameterEncResiduals::CParameterEncResiduals() = default;

// The registered entries were given addresses of this object's fields. The destructor body runs
// before the members are destroyed, so the fields still exist while the entries are released.
CParameterEncResiduals::~CParameterEncResiduals() { xReleaseConfigLines(); }

int CParameterEncResiduals::Init(int argc, char** argv) { return xRunInitSequence(argc, argv, nullptr); }

// Compares the text with the table names exactly, case included, and takes the view count of the
// first row that matches.
bool CParameterEncResiduals::IsThreeViewModeText(const std::string& mode) {
  for (const ResidualMode& row : ResidualModeTable()) {
    if (mode == row.name) return row.views == 3;
  }
  // A text outside the table counts as three-view, which makes the camera step require every slot
  // rather than skip some.
  return true;
}

// Gives each key its field and its default. No entry depends on the mode: the keys of the
// three-view cameras and files are registered for two-view runs too, where their cameras are
// simply not required.
int CParameterEncResiduals::xSetConfigLines() {
  xAddFrameEntries();
  xAddEntry("Offset", &m_offset, "");
  xAddDepthRangeEntries();
  for (int slot = 0; slot < kCameraSlots; ++slot) xAddEntry(kCameraNameKeys[slot], &m_cameraNames[slot], "");
  xAddEntry("CameraParameterFile", &m_cameraParameterFile, "");
  for (int slot = 0; slot < kCameraSlots; ++slot) {
    for (int kind = 0; kind < kValueKinds; ++kind) {
      // Nine slots times three kinds make 27 keys, "Near1" to "TransA4". ValueFileIndex must be
      // used here as in ValueFileNames, which reads the paths back through the same index.
      xAddEntry(ValueFileKey(slot, kind), &m_valueFiles[ValueFileIndex(slot, kind)], "");
    }
  }
  for (int view = 0; view < 3; ++view) xAddEntry("View" + std::to_string(view + 1), &m_views[view], "");
  xAddEntry("DepthBind", &m_depthBind, "");
  xAddEntry("ResidualsBind", &m_residualsBind, "");
  // The reach becomes a square of 2 * reach + 1 samples in UniteAndDilateMasks: 8 gives 17 x 17,
  // and 0 gives 1 x 1, which leaves the marks as they are.
  xAddEntry("MaskDilation", &m_maskDilation, kDefaultMaskDilation);
  xAddThreadEntry();
  // Taken last so that the count includes the entries added by the shared helpers as well as those
  // added here.
  return xNumConfigLines();
}

// Fixed text that does not consult the mode table, so a mode added there appears in the help's
// mode rows but not here.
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

void CParameterEncResiduals::xPrintHelp() {
  PrintProgramHelp(stdout, residualPackHelp(), xRegisteredDefaults(), ResidualModeRows());
}

// Needs the mode, the camera names and the parameter file path already set from the configuration,
// as it reads all three from the fields.
bool CParameterEncResiduals::xReadCameraParameters() {
  const bool threeView = IsThreeViewModeText(m_common.Mode);
  std::vector<CameraSlot> slots;
  for (int slot = 0; slot < kCameraSlots; ++slot) {
    // Every slot is listed, with a flag saying whether it must be found. In a two-view mode kAdd3
    // gives false || !true = false and is not required, while kAdd1 gives false || !false = true.
    // A three-view mode sets the flag for all slots.
    slots.push_back({m_cameraNames[slot], &m_cameras[slot], threeView || !isThreeViewSlot(slot)});
  }
  return ReadCameraParametersRaising<residuals_subsep_options::NoInfile>(m_cameraParameterFile, slots, kCameraMessages);
}

}  // namespace view_synthesis::residualpack

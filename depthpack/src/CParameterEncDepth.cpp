/*
 * Registers depthpack's configuration keys with their defaults, prints its usage and help, and
 * loads the cameras that the mode needs. The key tables are indexed by camera slot, value kind and
 * depth input, and the members that receive the values use the same indices, so one loop can bind
 * a whole table. The merge settings are stored here as given; the pipeline checks them later and
 * parses the rule. The help takes its defaults and mode rows from the registered entries and the
 * mode table, while its descriptions are text kept by hand.
 */
#include "depthpack/CParameterEncDepth.h"

#include <cstdio>
#include <vector>

#include "common/CameraParameterFile.h"
#include "depthpack/MergeMedian.h"
#include "depthpack/NearestMerge.h"
#include "common/ProgramHelp.h"
#include "depthpack/DepthPackErrors.h"

namespace view_synthesis::depthpack {

namespace {

// Indexed by slot: the three real cameras first, then the two merge cameras, the order that the
// mode table and the value files also follow. The help lists the merge cameras under the same
// spelling, so a key renamed here must be renamed there too, and configurations with the old
// spelling would no longer set it.
const char* const kCameraNameKeys[kCameraSlots] = {"CameraName1", "CameraName2", "CameraName3",
                                                   "VertualCameraName1", "VertualCameraName2"};

// Row is the camera slot, column the value kind in the order near, far, translation: [0][1] is
// Far1 and [3][2] is TransV1. The pipeline fetches the names from here through GetValueFileKey to
// label the value files it opens.
const char* const kValueFileKeys[kCameraSlots][kValueKinds] = {
    {"Near1", "Far1", "Trans1"},    {"Near2", "Far2", "Trans2"},    {"Near3", "Far3", "Trans3"},
    {"NearV1", "FarV1", "TransV1"}, {"NearV2", "FarV2", "TransV2"},
};

// Input i holds the map of camera slot i. CSubMix relies on this when it asks the mode about a
// slot with the index of an input.
const char* const kDepthFileKeys[kDepthInputs] = {"Depth1", "Depth2", "Depth3"};

// Filled by position, so the order must follow the fields of CameraStepMessages. The policy picks
// the last occurrence when a camera matches more than once.
const CameraStepMessages kCameraMessages{
    "Depak: ERR: Camera parameter file: Not specify files, or File path/IO error.",
    "Depak: ERR: Camera ID, not found in the camera parameter file: ",
    false,
    CameraMatchPolicy::LastOccurrence,
    "Depak: ERR: ",
};

// What --help says of depthpack's keys and modes; every key of
// xSetConfigLines has its line in one group.
ProgramHelp depthPackHelp() {
  // The groups, then the mode descriptions, then the closing notes, all by position. Some numbers
  // in the texts repeat constants: the default aperture 5 stands for kDefaultMergeMedian, the
  // default MEDIAN for kDefaultMergeRule and the 3 levels for kFlatGapLevels, so a change of one
  // of these needs a change of the text.
  return {
      "Usage: depthpack CONFIG [Key=Value ...]\n"
      "       depthpack --list-modes   (the mode table, tab-separated)",
      "Merges the depth maps of cameras 1, 2 (and 3) at one or two merge cameras and packs the merged "
      "maps, decimated, into the DepthBind sequence, one raw 4:2:0 frame per input frame, which "
      "residualpack and viewsynth read.",
      {
          {"Picture and frames", "", FrameKeyHelp()},
          DepthRangeHelp("the per-frame value files"),
          {"Cameras",
           "names of the cameras in CameraParameterFile; position 1, 2, 3 runs from LEFT:1 to RIGHT:3, "
           "camera 2 is the centre camera.",
           {
               {"CameraParameterFile",
                "Camera parameter file, input (text): per camera its name, K (9 numbers, by rows), two "
                "ignored numbers, then three rows R[i][0] R[i][1] R[i][2] t[i]; R turns camera into world "
                "coordinates, t is the camera centre."},
               {"CameraName1", "Camera 1 (left), the camera of Depth1."},
               {"CameraName2", "Camera 2 (centre), the camera of Depth2."},
               {"CameraName3", "Camera 3 (right), the camera of Depth3; not used in QUARTER."},
               {"VertualCameraName1",
                "Merge camera of the first merged depth map. In QUARTER_ODD and FULL_ODD it must be the "
                "centre camera: the readers take that map as camera 2's."},
               {"VertualCameraName2",
                "Merge camera of the second merged depth map; QUARTER_STACK and HALF_QUARTER_STACK only."},
           }},
          {"Files",
           "raw planar 4:2:0 sequences without header; frame n starts at n times the frame size.",
           {
               {"Depth1",
                "Depth maps of camera 1, input: W x H frames, level 255 the nearest, 0 the farthest."},
               {"Depth2", "Depth maps of camera 2, input, as Depth1."},
               {"Depth3", "Depth maps of camera 3, input, as Depth1; not read in QUARTER."},
               {"DepthBind",
                "Packed depth maps, output: one frame per frame, of the size the mode gives (see Modes), "
                "chroma 128. Beside it a dummy sequence of the same frame size, all 128, is written, "
                "named Dummy followed by the file name part of DepthBind."},
           }},
          {"Per-frame value files",
           "read only in per-frame value mode (NearestDepthValue1 and FarthestDepthValue1 both 0). Each "
           "holds one decimal number per frame, separated by white space, read from the file's start: "
           "the first number belongs to frame StartFrame. Near is the camera's Z near, Far its Z far, "
           "Trans its x translation, which replaces the camera parameter file's.",
           {
               {"Near1", "Z near of camera 1, per frame."},
               {"Far1", "Z far of camera 1, per frame."},
               {"Trans1", "x translation of camera 1, per frame."},
               {"Near2", "Z near of camera 2, per frame."},
               {"Far2", "Z far of camera 2, per frame."},
               {"Trans2", "x translation of camera 2, per frame."},
               {"Near3", "Z near of camera 3, per frame; not read in QUARTER."},
               {"Far3", "Z far of camera 3, per frame; not read in QUARTER."},
               {"Trans3", "x translation of camera 3, per frame; not read in QUARTER."},
               {"NearV1", "Z near of the first merge camera, per frame: read, but not applied."},
               {"FarV1", "Z far of the first merge camera, per frame: read, but not applied."},
               {"TransV1", "x translation of the first merge camera (VertualCameraName1), per frame."},
               {"NearV2",
                "Z near of the second merge camera, per frame: read, but not applied; stack modes only."},
               {"FarV2",
                "Z far of the second merge camera, per frame: read, but not applied; stack modes only."},
               {"TransV2",
                "x translation of the second merge camera (VertualCameraName2), per frame; stack modes "
                "only."},
           }},
          {"Merge filter",
           "an encoder choice: the readers of DepthBind do not see it.",
           {
               {"MergeMedian",
                "Aperture of the median that ends the merge: 5 (the standard merge, the default), 3 (keeps "
                "structures two samples thin, such as wires and poles, that the 5 x 5 median removes) or 1 "
                "(none)."},
               {"MergeRule",
                "How the maps are merged: MEDIAN (the standard merge, the default) or NEAREST: every "
                "sample of every map carried to its rounded position at the merge camera, the nearest "
                "depth winning, and only the positions no sample reached filled along their row (a gap "
                "within 3 levels interpolated, a wider one given the farther depth); MergeMedian applies "
                "to MEDIAN only. Keeps depth edges where the maps put them; the better choice for the "
                "stack modes."},
           }},
          ThreadHelp(),
      },
      {
          {"QUARTER",
           "DepthBind W/2 x H/2: the mean of the depth maps of cameras 1 and 2 warped to "
           "VertualCameraName1, decimated by 2 both ways. Feeds residualpack and viewsynth QUARTER and "
           "QUARTER_L."},
          {"QUARTER_STACK",
           "DepthBind W/2 x H: the maps merged from all three cameras at VertualCameraName1 (upper half) "
           "and at VertualCameraName2 (lower half), each decimated by 2 both ways. Feeds QUARTER_STACK."},
          {"HALF_QUARTER_STACK",
           "DepthBind W/2 x H/2: the two merged maps of QUARTER_STACK, each reduced to W/2 x H/4 (every "
           "4th row, every 2nd column), stacked. Feeds HALF_QUARTER_STACK."},
          {"QUARTER_ODD",
           "DepthBind W/2 x H/2: the median of the centre camera's map and the maps of cameras 1 and 3 "
           "warped to VertualCameraName1 (the centre camera), decimated by 2 both ways. Feeds QUARTER_ODD "
           "and QUARTER_ODD_L."},
          {"FULL_ODD", "DepthBind W x H: the QUARTER_ODD map at full size. Feeds FULL_ODD_L."},
      },
      "Decimation keeps even rows and columns, without filtering. residualpack and viewsynth must run in "
      "a mode this one feeds, with the same SourceWidth and SourceHeight. Their _L modes read the same "
      "DepthBind as the mode without _L; the _L only makes their ResidualsBind frame full size (W x H).",
      "",
  };
}

}  // namespace

CParameterEncDepth::CParameterEncDepth() = default;

// The entries were registered with addresses of this object's members. The body of the destructor
// runs before the members are destroyed, so the entries are released while those addresses are
// still valid.
CParameterEncDepth::~CParameterEncDepth() { xReleaseConfigLines(); }

int CParameterEncDepth::Init(int argc, char** argv) { return xRunInitSequence(argc, argv, nullptr); }

// Neither index is checked: slot must lie in 0 to kCameraSlots - 1 and kind in 0 to kValueKinds -
// 1. The result points to a string literal, which stays valid for the whole run and must not be
// freed.
const char* CParameterEncDepth::GetValueFileKey(int slot, int kind) { return kValueFileKeys[slot][kind]; }

// Binds each key to the member that receives its value and to a default. The keys of all modes are
// registered, because the mode is itself a setting and cannot be known yet; which names are needed
// is decided later, per slot, through modeUsesSlot.
int CParameterEncDepth::xSetConfigLines() {
  xAddFrameEntries();
  xAddDepthRangeEntries();
  for (int slot = 0; slot < kCameraSlots; ++slot) xAddEntry(kCameraNameKeys[slot], &m_cameraNames[slot], "");
  xAddEntry("CameraParameterFile", &m_cameraParameterFile, "");
  // Five slots of three kinds give 15 keys, registered camera by camera: Near1, Far1, Trans1,
  // Near2 and so on up to TransV2.
  for (int slot = 0; slot < kCameraSlots; ++slot)
    for (int kind = 0; kind < kValueKinds; ++kind)
      xAddEntry(kValueFileKeys[slot][kind], &m_valueFiles[slot][kind], "");
  for (int input = 0; input < kDepthInputs; ++input) xAddEntry(kDepthFileKeys[input], &m_depthFiles[input], "");
  xAddEntry("DepthBind", &m_depthBindFile, "");
  // Any integer is stored here. The pipeline's CheckOwnSettings stops the run unless it is 5, 3 or
  // 1.
  xAddEntry("MergeMedian", &m_mergeMedian, kDefaultMergeMedian);
  // Kept as text, so that an unknown rule can be printed back in the error message; the pipeline
  // turns it into a MergeRule when it builds its packing objects.
  xAddEntry("MergeRule", &m_mergeRule, kDefaultMergeRule);
  xAddThreadEntry();
  // Taken after the last entry is added, so a new key has to be registered above this point to be
  // counted.
  return xNumConfigLines();
}

// The mode names here are plain text, unlike those of the help, which come from the mode table. A
// mode added to the table must be added here by hand.
void CParameterEncDepth::xPrintUsage() {
  xPrintUsageBlock("Depak: ERR: ",
                   {"      Mode: QUARTER or QUARTER_ODD / QUARTER_STACK / HALF_QUARTER_STACK.\n",
                    "      QUARTER mode is for 2 View setting.\n",
                    "      FULL_ODD / QUARTER_ODD / QUARTER_STACK / HALF_QUARTER_STACK mode is for 3 View setting.\n",
                    "      File/Position ID 1,2,3 is LEFT:1 to RIGHT:3.\n"});
}

// The mode rows are rebuilt from the table on each call, so names, codes and view counts follow
// it. The defaults are those given to xAddEntry, not copies.
void CParameterEncDepth::xPrintHelp() {
  std::vector<ModeRow> modes;
  for (const DepthPackMode& mode : depthPackModes()) modes.push_back({mode.name, mode.code, mode.views});
  PrintProgramHelp(stdout, depthPackHelp(), xRegisteredDefaults(), modes);
}

// Fills m_cameras from the camera parameter file, each record at the index of its slot, where the
// pipeline later fetches it by the same index.
bool CParameterEncDepth::xReadCameraParameters() {
  // The mode check has not run yet: the slots follow the Mode text itself,
  // and a text outside the mode table looks every slot up.
  std::vector<CameraSlot> slots;
  // The flag tells whether the mode needs the slot. QUARTER merges cameras 1 and 2 at the first
  // merge camera, so slots 0, 1 and 3 are needed and CameraName3 and VertualCameraName2 are not;
  // QUARTER_ODD leaves out only VertualCameraName2.
  for (int slot = 0; slot < kCameraSlots; ++slot)
    slots.push_back({m_cameraNames[slot], &m_cameras[slot], modeUsesSlot(m_common.Mode, slot)});
  // NoInfile is also the class the pipeline throws when an input cannot be opened.
  return ReadCameraParametersRaising<depth_submix_options::NoInfile>(m_cameraParameterFile, slots, kCameraMessages);
}

}  // namespace view_synthesis::depthpack

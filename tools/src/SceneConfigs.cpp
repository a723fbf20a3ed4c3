/*
 * Turns one set of scene inputs into chained configuration files for depthpack, residualpack and
 * viewsynth. The mode tables give each mode a group, the group selects a layout row, and the row's
 * position numbers become camera names through the target name list. Each writer gathers key/value
 * lines in a ConfigText, which checks them before it creates the file. The programs are linked
 * only by file names, built by the same functions for the program that writes a sequence and the
 * one that reads it. Relative input paths need ResolveConfigInputs first, because the writers copy
 * paths unchanged while the programs run in the output folder.
 */
#include "tools/SceneConfigs.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <system_error>
#include <utility>

#include "common/PackedModes.h"
#include "tools/ArgParse.h"

namespace view_synthesis::tools {

namespace {

// Why value cannot be one value of a configuration file (whose reader ends a
// value at a blank and starts a comment at '#'), or nullptr when it can.
const char* WordFault(const std::string& value) {
  if (value.empty()) return "is empty";
  for (const char c : value) {
    if (c == ' ' || c == '\t') return "holds a blank";
    if (c == '#') return "holds '#'";
    // The cast matters where char is signed: bytes from 0x80 up, as in UTF-8 names, would be
    // negative there and count as control characters. Line breaks are caught here too; one inside
    // a value would split its line in two.
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) return "holds a control character";
  }
  return nullptr;
}

// Target position k (1-4, 6-9) in ConfigInputs::targetNames.
int TargetIndex(int k) { return k < 5 ? k - 1 : k - 2; }

// Slot i of the target arrays holds target number kTargetNumbers[i], the inverse of TargetIndex:
// slot 4 is target 6, and TargetIndex(6) is 4. There is no 5, the place of the centre camera.
// Two-view modes use just the first four slots.
constexpr int kTargetNumbers[8] = {1, 2, 3, 4, 6, 7, 8, 9};

// The returned reference stays valid for the whole run because it points into the static table of
// ModeLayouts.
const ModeLayout& LayoutOf(const char* group) {
  for (const ModeLayout& l : ModeLayouts()) {
    // Converted to std::string so that the text is compared, not the two pointers.
    if (std::string(l.group) == group) return l;
  }
  std::abort();  // the mode tables name only groups of the layout table
}

// The name at target position k.
const std::string& At(const ConfigInputs& in, int k) { return in.targetNames[TargetIndex(k)]; }

// Key/value lines of one configuration file, in the order added.
class ConfigText {
 public:
  void Add(const std::string& key, const std::string& value) { m_lines.emplace_back(key, value); }
  // Written with ExactDecimal so that the depth range in the file reads back as the same double;
  // std::to_string would cut it to six decimals.
  void Add(const std::string& key, double value) { Add(key, ExactDecimal(value)); }
  void Add(const std::string& key, int value) { Add(key, std::to_string(value)); }

  bool Write(const std::string& path, const std::string& title, std::string& error) const {
    // All values are checked before the file is opened, so a bad value neither creates a file nor
    // empties an existing one.
    for (const auto& line : m_lines) {
      if (const char* fault = WordFault(line.second)) {
        error = "the value '" + line.second + "' of " + line.first + " " + fault +
                " and cannot be written to a configuration file";
        return false;
      }
    }
    // Binary mode keeps "\n" as a single byte on every platform. The folder must already exist,
    // since opening a stream does not create directories.
    std::ofstream out(path, std::ios::binary);
    if (!out) {
      error = "cannot create " + path;
      return false;
    }
    out << "# " << title << "\n";
    for (const auto& line : m_lines) out << line.first << " " << line.second << "\n";
    // Output is buffered, so an error such as a full disk may show only when the buffer is
    // flushed. Closing before the test lets that failure be reported.
    out.close();
    if (!out) {
      error = "cannot write " + path;
      return false;
    }
    return true;
  }

 private:
  std::vector<std::pair<std::string, std::string>> m_lines;
};

void AddCommon(ConfigText& c, const char* mode, const ConfigInputs& in) {
  c.Add("Mode", std::string(mode));
  c.Add("SourceWidth", in.width);
  c.Add("SourceHeight", in.height);
  c.Add("TotalNumberOfFrames", in.frames);
  c.Add("StartFrame", 0);
}

void AddRanges(ConfigText& c, bool threeView, const ConfigInputs& in) {
  const int cameras = threeView ? 3 : 2;
  // The shared depth range is repeated under a numbered key for each camera the mode uses: 1 and 2
  // for two views, 1 to 3 for three.
  for (int i = 1; i <= cameras; ++i) {
    c.Add("NearestDepthValue" + std::to_string(i), in.nearDepth);
    c.Add("FarthestDepthValue" + std::to_string(i), in.farDepth);
  }
}

void AddRealCameras(ConfigText& c, bool threeView, const ConfigInputs& in) {
  // A two-view mode uses the left and centre cameras, so camera 2 is the centre one in either
  // case.
  c.Add("CameraName1", in.cameraNames[0]);
  c.Add("CameraName2", in.cameraNames[1]);
  if (threeView) c.Add("CameraName3", in.cameraNames[2]);
}

std::string Title(const char* program, const char* mode) {
  return std::string(program) + " " + mode + ", written by mkscene; run it in this folder.";
}

bool WriteDepthPack(const std::string& folder, const DepthPackModeRow& m, const ConfigInputs& in,
                    std::string& error) {
  const ModeLayout& layout = LayoutOf(m.group);
  ConfigText c;
  AddCommon(c, m.name, in);
  AddRanges(c, m.threeView, in);
  AddRealCameras(c, m.threeView, in);
  // The odd group's merge entries are 0, which At must never receive: TargetIndex(0) is -1,
  // outside the name array. The conditional evaluates At only when the merge is not at the centre.
  c.Add("VertualCameraName1", m.mergeAtCentre ? in.cameraNames[1] : At(in, layout.merge[0]));
  // The second merge entry is a real position only in the "stack" row, so a mode with two merged
  // maps has to belong to that group.
  if (m.mergeCameras == 2) c.Add("VertualCameraName2", At(in, layout.merge[1]));
  c.Add("CameraParameterFile", in.cameraFile);
  c.Add("Depth1", in.depths[0]);
  c.Add("Depth2", in.depths[1]);
  if (m.threeView) c.Add("Depth3", in.depths[2]);
  c.Add("DepthBind", DepthBindFileName(m.name));
  return c.Write(folder + "/" + ConfigFileName("depthpack", m.name), Title("depthpack", m.name), error);
}

bool WriteResidualPack(const std::string& folder, const ReaderModeRow& m, const ConfigInputs& in,
                       std::string& error) {
  const ModeLayout& layout = LayoutOf(m.group);
  ConfigText c;
  AddCommon(c, m.name, in);
  c.Add("Offset", std::string("NO"));
  AddRanges(c, m.threeView, in);
  AddRealCameras(c, m.threeView, in);
  c.Add("VertualCameraName1", At(in, layout.virtualCams[0]));
  if (m.threeView) c.Add("VertualCameraName2", At(in, layout.virtualCams[1]));
  // The "two" row fills only the first two additional cameras (targets 1 and 4). Stopping there
  // keeps its trailing zeros away from At.
  const int addCameras = m.threeView ? 4 : 2;
  for (int i = 0; i < addCameras; ++i) {
    c.Add("AddCameraName" + std::to_string(i + 1), At(in, layout.addCams[i]));
  }
  c.Add("CameraParameterFile", in.cameraFile);
  c.Add("View1", in.views[0]);
  c.Add("View2", in.views[1]);
  if (m.threeView) c.Add("View3", in.views[2]);
  // Named after the depthpack mode, not this reader mode, so that it matches the file depthpack
  // writes. Several reader modes can thus share one depth file, while the residuals file below is
  // separate for each reader mode.
  c.Add("DepthBind", DepthBindFileName(m.depthPackMode));
  c.Add("ResidualsBind", ResidualsBindFileName(m.name));
  return c.Write(folder + "/" + ConfigFileName("residualpack", m.name), Title("residualpack", m.name), error);
}

bool WriteViewSynth(const std::string& folder, const ReaderModeRow& m, const ConfigInputs& in,
                    std::string& error) {
  const ModeLayout& layout = LayoutOf(m.group);
  const int targets = m.threeView ? 8 : 4;
  ConfigText c;
  AddCommon(c, m.name, in);
  AddRanges(c, m.threeView, in);
  AddRealCameras(c, m.threeView, in);
  for (int i = 0; i < targets; ++i) {
    // The key's number comes from the slot and the camera from the layout row, so a row could
    // assign another camera to a slot without changing the key.
    c.Add("TargetCameraName" + std::to_string(kTargetNumbers[i]), At(in, layout.targets[i]));
  }
  c.Add("CameraParameterFile", in.cameraFile);
  c.Add("View2", in.views[1]);
  c.Add("DepthBind", DepthBindFileName(m.depthPackMode));
  c.Add("ResidualsBind", ResidualsBindFileName(m.name));
  for (int i = 0; i < targets; ++i) {
    // The file name takes the target number rather than the slot index: slot 4 gives Target6 and a
    // file name ending in "_6.yuv".
    c.Add("Target" + std::to_string(kTargetNumbers[i]), SynthFileName(m.name, kTargetNumbers[i]));
  }
  return c.Write(folder + "/" + ConfigFileName("viewsynth", m.name), Title("viewsynth", m.name), error);
}

// "targetA, targetB, ..." for the positions given (0s left out).
std::string PositionList(const int* positions, int count) {
  std::string text;
  for (int i = 0; i < count; ++i) {
    // Zeros mark unused roles, so {3, 0} gives "target3" and {1, 4, 0, 0} gives "target1,
    // target4".
    if (positions[i] == 0) continue;
    if (!text.empty()) text += ", ";
    text += "target" + std::to_string(positions[i]);
  }
  return text;
}

}  // namespace

// viewsynth takes each warp's direction from the positions of its cameras, so a
// target may sit on either side of the camera of its depth map (the centre camera
// in the odd modes, target 3 and target 7 otherwise); every group numbers its
// targets left to right. residualpack's virtual cameras are the merge cameras outside the odd
// modes; its additional cameras lie on each side, one between the side camera and
// the virtual camera and one between the virtual camera and the centre.
const std::vector<ModeLayout>& ModeLayouts() {
  // A 0 may stand only where the writers do not look it up: the second half of the "two" row, and
  // the merge pair of the "odd" row, which is replaced by camera 2.
  static const std::vector<ModeLayout> rows = {
      //        targets 1-4, 6-9            merge    virtual  additional 1-4
      {"two", {1, 2, 3, 4, 0, 0, 0, 0}, {3, 0}, {3, 0}, {1, 4, 0, 0}},
      {"odd", {1, 2, 3, 4, 6, 7, 8, 9}, {0, 0}, {3, 7}, {1, 4, 6, 9}},
      {"stack", {1, 2, 3, 4, 6, 7, 8, 9}, {3, 7}, {3, 7}, {1, 4, 6, 9}},
  };
  return rows;
}

std::string LayoutText() {
  std::string text;
  for (const ModeLayout& l : ModeLayouts()) {
    const bool two = std::string(l.group) == "two";
    const bool odd = std::string(l.group) == "odd";
    text += std::string("  ") + (two ? "two-view (QUARTER, QUARTER_L)" : odd ? "odd (the ODD modes)" : "stack (QUARTER_STACK, HALF_QUARTER_STACK)") + ":\n";
    text += "    viewsynth targets 1-4: " + PositionList(l.targets, 4);
    if (!two) text += "; 6-9: " + PositionList(l.targets + 4, 4);
    // The odd row's merge pair is all zeros and would print as an empty list, so the centre camera
    // is named directly.
    text += "\n    depthpack merges at " + (odd ? std::string("cam2") : PositionList(l.merge, 2)) + "\n";
    text += "    residualpack virtual " + PositionList(l.virtualCams, 2) + "; additional " +
            PositionList(l.addCams, 4) + "\n";
  }
  return text;
}

// The modes of the three programs, from the common mode table.
const std::vector<DepthPackModeRow>& DepthPackModes() {
  // Built once, on the first call, and then shared, so callers may keep references to the rows.
  static const std::vector<DepthPackModeRow> rows = [] {
    std::vector<DepthPackModeRow> out;
    for (const DepthBindFormat& f : kDepthBindFormats) {
      // The number of bands in the depth layout serves as the number of merged maps, and the odd
      // group alone merges at the centre camera.
      out.push_back({f.mode, GroupName(f.group), f.views == 3, f.layout.bands, f.group == ModeGroup::Odd});
    }
    return out;
  }();
  return rows;
}

const std::vector<ReaderModeRow>& ReaderModes() {
  static const std::vector<ReaderModeRow> rows = [] {
    std::vector<ReaderModeRow> out;
    for (const ReaderMode& m : kReaderModes) {
      const DepthBindFormat& depthBind = DepthBindOf(m);
      // Group and view count come from the depth format the mode reads, so a reader mode shares
      // its layout row with the depthpack mode that feeds it.
      out.push_back({m.mode, m.depthBind, GroupName(depthBind.group), depthBind.views == 3});
    }
    return out;
  }();
  return rows;
}

std::string ConfigFileName(const std::string& program, const std::string& mode) {
  return program + "_" + mode + ".cfg";
}
std::string DepthBindFileName(const std::string& depthPackMode) {
  return "depthbind_" + depthPackMode + ".yuv";
}
std::string ResidualsBindFileName(const std::string& readerMode) {
  return "residuals_" + readerMode + ".yuv";
}
std::string SynthFileName(const std::string& readerMode, int target) {
  return "synth_" + readerMode + "_" + std::to_string(target) + ".yuv";
}

bool ResolveConfigInputs(const std::string& folder, ConfigInputs& inputs, std::string& error) {
  namespace fs = std::filesystem;
  std::error_code ec;
  // Both sides with symbolic links resolved, so that ".." from the folder
  // climbs the directories the file system climbs.
  const fs::path base = fs::weakly_canonical(fs::absolute(folder, ec), ec);
  if (ec) {
    error = "cannot resolve the folder " + folder + ": " + ec.message();
    return false;
  }
  // All changes go to a copy, which is assigned back only after the last check, so a failure
  // halfway leaves the caller's inputs untouched.
  ConfigInputs resolved = inputs;
  struct Path {
    const char* option;
    std::string* value;
  };
  const Path paths[] = {{"--camera-file", &resolved.cameraFile}, {"--views", &resolved.views[0]},
                        {"--views", &resolved.views[1]},         {"--views", &resolved.views[2]},
                        {"--depths", &resolved.depths[0]},       {"--depths", &resolved.depths[1]},
                        {"--depths", &resolved.depths[2]}};
  for (const Path& p : paths) {
    // Copied because the value is overwritten below, while the messages still quote the path as
    // the user gave it.
    const std::string given = *p.value;
    if (const char* fault = WordFault(given)) {
      error = std::string(p.option) + ": the path '" + given + "' " + fault +
              "; a configuration file cannot name a path with a blank or '#' (rename or link the file)";
      return false;
    }
    if (fs::path(given).is_absolute()) continue;
    const fs::path file = fs::weakly_canonical(fs::absolute(given, ec), ec);
    if (ec) {
      error = std::string(p.option) + ": cannot resolve " + given + ": " + ec.message();
      return false;
    }
    // For example, with base /data/scene and file /data/in/v1.yuv this gives ../in/v1.yuv. The
    // result is empty when no relative form exists, such as across Windows drives; the absolute
    // path is then used.
    const fs::path relative = file.lexically_relative(base);
    *p.value = (relative.empty() ? file : relative).generic_string();
    // Checked again because the rewritten path can pass through directories the user never typed:
    // v.yuv given from "/my data" with the folder /out becomes "../my data/v.yuv", which holds a
    // blank.
    if (const char* fault = WordFault(*p.value)) {
      error = std::string(p.option) + ": " + given + " is " + *p.value + " seen from " + folder + ", which " +
              fault + "; a configuration file cannot name a path with a blank or '#'";
      return false;
    }
  }
  struct Names {
    const char* option;
    const std::string* names;
    int count;
  };
  for (const Names& n : {Names{"--cameras", resolved.cameraNames, 3}, Names{"--targets", resolved.targetNames, 8}}) {
    for (int i = 0; i < n.count; ++i) {
      if (const char* fault = WordFault(n.names[i])) {
        error = std::string(n.option) + ": the camera name '" + n.names[i] + "' " + fault +
                "; a configuration file cannot hold it";
        return false;
      }
    }
  }
  inputs = resolved;
  return true;
}

bool WriteProgramConfigs(const std::string& folder, const ConfigInputs& inputs, std::string& error) {
  // The first failure ends the run, and files written before it stay in the folder.
  for (const DepthPackModeRow& m : DepthPackModes()) {
    if (!WriteDepthPack(folder, m, inputs, error)) return false;
  }
  for (const ReaderModeRow& m : ReaderModes()) {
    if (!WriteResidualPack(folder, m, inputs, error)) return false;
    if (!WriteViewSynth(folder, m, inputs, error)) return false;
  }
  return true;
}

}  // namespace view_synthesis::tools

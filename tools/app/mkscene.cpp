// mkscene: writes a synthetic three-camera scene with ground truth at the
// eight target positions, and the configuration files of the three programs.

#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "tools/ArgParse.h"
#include "tools/SceneConfigs.h"
#include "tools/SceneWriter.h"

using namespace view_synthesis::tools;

namespace {

// Turns a command line into either a rendered test scene or a set of configuration files for
// pictures that already exist. parseOptions fills one Options object through takeOption, which
// hands names it does not know to takeExistingOption; both answer with an empty string or a
// message. After the loop the depth range is checked for either mode, and main picks
// writeConfigsOnly or writeRenderedScene. Each of the two first tests whether the options for
// existing files fit its mode, before it writes to disk. Failures go through Fail, whose 1 becomes
// the exit code.
const char* const kUsage =
    "Usage: mkscene [options]\n"
    "Writes a synthetic scene seen by eleven pinhole cameras on a horizontal line, with the\n"
    "configuration files of depthpack, residualpack and viewsynth in every mode.\n"
    "\n"
    "Options (value after a blank or '='):\n"
    "  --size WxH       picture size, both even (default 1024x768)\n"
    "  --frames N       number of frames (default 1); the objects move a little per frame\n"
    "  --baseline B     distance between neighbouring real cameras (default 50)\n"
    "  --near Z         Z of depth level 255 (default 1000)\n"
    "  --far Z          Z of depth level 0, where the background wall stands (default 4000)\n"
    "  --seed S         textures, colours and small layout shifts (default 1)\n"
    "  --out DIR        output folder, created when missing (default scene)\n"
    "  --threads N      cameras rendered in parallel (default 1); output bytes do not change\n"
    "  --help           this text\n"
    "\n"
    "Cameras: same K (fx = fy = width, principal point ((W-1)/2, (H-1)/2)), R = identity,\n"
    "centre (x, 0, 0) with x = B * (p - 5) / 5 for position p = 0 ... 10:\n"
    "  p 0   cam1     left camera (x = -B)       view1.yuv  depth1.yuv\n"
    "  p 1-4 target1-target4, 1/5 ... 4/5 of the way from cam1 to cam2\n"
    "                                            truth1-4.yuv  truthdepth1-4.yuv\n"
    "  p 5   cam2     centre camera (x = 0)      view2.yuv  depth2.yuv\n"
    "  p 6-9 target6-target9, 1/5 ... 4/5 of the way from cam2 to cam3\n"
    "                                            truth6-9.yuv  truthdepth6-9.yuv\n"
    "  p 10  cam3     right camera (x = +B)      view3.yuv  depth3.yuv\n"
    "Camera roles in the configuration files, per group of modes:\n"
    "%s"
    "\n"
    "Files (raw 4:2:0; depth: level in Y, 255 = near, 0 = far, U = V = 128):\n"
    "  cameras.txt                    the camera parameter file\n"
    "  depthpack_<MODE>.cfg           QUARTER QUARTER_STACK HALF_QUARTER_STACK QUARTER_ODD FULL_ODD,\n"
    "                                 writing depthbind_<MODE>.yuv\n"
    "  residualpack_<MODE>.cfg        QUARTER QUARTER_L QUARTER_STACK HALF_QUARTER_STACK\n"
    "                                 QUARTER_ODD QUARTER_ODD_L FULL_ODD_L, reading the matching\n"
    "                                 depthbind_<MODE>.yuv, writing residuals_<MODE>.yuv\n"
    "  viewsynth_<MODE>.cfg           the same seven modes, reading both, writing\n"
    "                                 synth_<MODE>_<k>.yuv for targets k = 1-4 (and 6-9)\n"
    "Run the programs inside the output folder, for example:\n"
    "  cd scene\n"
    "  depthpack depthpack_QUARTER_ODD.cfg\n"
    "  residualpack residualpack_QUARTER_ODD_L.cfg\n"
    "  viewsynth viewsynth_QUARTER_ODD_L.cfg\n"
    "  yuvpsnr --size 1024x768 synth_QUARTER_ODD_L_3.yuv truth3.yuv\n"
    "\n"
    "Configurations for existing files instead of a rendered scene:\n"
    "  --configs-only --camera-file F --cameras C1,C2,C3 --targets T1,T2,T3,T4,T6,T7,T8,T9\n"
    "  --views V1,V2,V3 --depths D1,D2,D3 [--size WxH --frames N --near Z --far Z --out DIR]\n"
    "  writes only the configuration files, for running the programs inside DIR: a relative\n"
    "  path of F, the views and the depths is rewritten relative to DIR (an absolute one is\n"
    "  kept), every output is a bare file name, so it lands in DIR. A path or name with a\n"
    "  blank or '#' is refused: a configuration file cannot hold it.\n";

// Cuts text at every comma and keeps empty parts, so "a,b," yields "a", "b" and "" and is refused
// for count 3, as is an empty text for any count above 1. The caller must provide room for count
// strings. On false some items may already be overwritten: "a,,c" stores "a" before the empty
// second part is found, so a caller must not use them then.
bool SplitList(const std::string& text, size_t count, std::string* items) {
  std::vector<std::string> parts;
  size_t start = 0;
  while (true) {
    const size_t comma = text.find(',', start);
    parts.push_back(text.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  // The number of parts has to match before the copy loop starts, since that loop indexes both
  // parts and items up to count.
  if (parts.size() != count) return false;
  for (size_t i = 0; i < count; ++i) {
    if (parts[i].empty()) return false;
    items[i] = parts[i];
  }
  return true;
}

int Fail(const std::string& message) {
  std::fprintf(stderr, "mkscene: %s\n", message.c_str());
  return 1;
}

constexpr int kMaxSide = 8192;
// Limits the area separately from the sides: 8192x2048 is exactly 16777216 pixels and passes,
// while 8192x4096 has two legal sides and is still refused.
constexpr int64_t kMaxPixels = int64_t(4096) * 4096;

// The command line: the scene's settings, or the inputs of --configs-only.
struct Options {
  SceneSettings settings;
  std::string folder = "scene";
  int64_t threads = 1;
  bool configsOnly = false;
  ConfigInputs existing;
  // These record that an option was given, which the strings alone cannot tell: "--camera-file="
  // leaves cameraFile empty but still counts as given. For the lists a flag is set only after
  // SplitList has accepted the value.
  bool haveCameraFile = false, haveCameras = false, haveTargets = false, haveViews = false, haveDepths = false;

  // Lets the rendering mode refuse a single stray option, whereas allExisting lets --configs-only
  // insist on the full set. A new option for existing files has to be added to both tests.
  bool anyExisting() const { return haveCameraFile || haveCameras || haveTargets || haveViews || haveDepths; }
  bool allExisting() const { return haveCameraFile && haveCameras && haveTargets && haveViews && haveDepths; }
};

// The options that name existing files (--configs-only).
std::string takeExistingOption(const std::string& option, const std::string& value, Options& o) {
  ConfigInputs& existing = o.existing;
  if (option == "--camera-file") {
    existing.cameraFile = value;
    o.haveCameraFile = true;
  } else if (option == "--cameras") {
    // The counts 3 and 8 passed to SplitList must not exceed the sizes of the arrays in
    // ConfigInputs, because it writes that many entries without knowing their length.
    if (!SplitList(value, 3, existing.cameraNames)) return "--cameras: give three names, C1,C2,C3";
    o.haveCameras = true;
  } else if (option == "--targets") {
    if (!SplitList(value, 8, existing.targetNames)) return "--targets: give eight names";
    o.haveTargets = true;
  } else if (option == "--views") {
    if (!SplitList(value, 3, existing.views)) return "--views: give three file names";
    o.haveViews = true;
  } else if (option == "--depths") {
    if (!SplitList(value, 3, existing.depths)) return "--depths: give three file names";
    o.haveDepths = true;
  } else {
    // End of the chain that begins in takeOption, so this is where a name that neither function
    // knows is reported.
    return "unknown option " + option + " (see --help)";
  }
  return "";
}

// One option with its value: an empty string, or the message of a refused value.
std::string takeOption(const std::string& option, const std::string& value, Options& o) {
  SceneSettings& settings = o.settings;
  int64_t number = 0;
  if (option == "--size") {
    // ParseSize stores straight into the settings, and the later tests read them only once it has
    // succeeded, thanks to the order of the || operands. 1023x768 fails for its odd width and 6x8
    // for being under 8.
    if (!ParseSize(value, kMaxSide, settings.width, settings.height) || settings.width % 2 != 0 ||
        settings.height % 2 != 0 || settings.width < 8 || settings.height < 8 ||
        int64_t(settings.width) * settings.height > kMaxPixels) {
      return "--size " + value + ": give WxH, both even, 8 ... 8192, at most 4096*4096 pixels";
    }
  } else if (option == "--frames") {
    if (!ParseInteger(value, 1, 100000, number)) return "--frames " + value + ": give 1 ... 100000";
    settings.frames = int(number);
  } else if (option == "--baseline") {
    // The value is stored before its sign is tested. That does no harm because a refusal ends the
    // program before the settings are used.
    if (!ParseFinite(value, settings.baseline) || !(settings.baseline > 0.0))
      return "--baseline " + value + ": give a positive number";
  } else if (option == "--near") {
    // Only the number itself is checked here. Its relation to the far depth has to wait until the
    // whole command line is read, as --far may come later or keep its default.
    if (!ParseFinite(value, settings.nearDepth)) return "--near " + value + ": not a number";
  } else if (option == "--far") {
    if (!ParseFinite(value, settings.farDepth)) return "--far " + value + ": not a number";
  } else if (option == "--seed") {
    if (!ParseUnsigned64(value, settings.seed)) return "--seed " + value + ": give an unsigned integer";
  } else if (option == "--out") {
    if (value.empty()) return "--out needs a folder name";
    o.folder = value;
  } else if (option == "--threads") {
    if (!ParseInteger(value, 1, 64, o.threads)) return "--threads " + value + ": give 1 ... 64";
  } else {
    return takeExistingOption(option, value, o);
  }
  return "";
}

// Reads the command line into o: 0 to go on, 1 after printing a failure,
// -1 after printing the help.
int parseOptions(int argc, char** argv, Options& o) {
  for (int i = 1; i < argc; ++i) {
    std::string option = argv[i], value;
    if (option == "--help" || option == "-h") {
      std::printf(kUsage, LayoutText().c_str());
      return -1;
    }
    // Handled before the search for a value because this option takes none; otherwise it would
    // swallow the next argument. The exact match means that "--configs-only=1" ends up as an
    // unknown option.
    if (option == "--configs-only") {
      o.configsOnly = true;
      continue;
    }
    // Splits at the first '=' only, so "--out=a=b" gives the option "--out" and the value "a=b".
    const size_t equals = option.find('=');
    if (equals != std::string::npos) {
      value = option.substr(equals + 1);
      option = option.substr(0, equals);
    } else if (i + 1 < argc) {
      // Takes the next argument whatever it looks like and steps i past it: in "--out --seed" the
      // folder is named "--seed".
      value = argv[++i];
    } else {
      return Fail("option " + option + " needs a value (see --help)");
    }
    const std::string refused = takeOption(option, value, o);
    if (!refused.empty()) return Fail(refused);
  }
  // Scenes need positive depths with room between them; the bounds keep the
  // squares in the ray casting and the texture coordinates of the far floor
  // well inside the range of doubles.
  const SceneSettings& settings = o.settings;
  // The negated comparisons also refuse a NaN, which would slip through a plain "<" test. The
  // ratio is a limit of its own: near 0.001 with far 2000 satisfies both absolute bounds, but 2000
  // exceeds 1e6 * 0.001 = 1000 and is refused.
  if (!(settings.nearDepth >= 1e-6) || !(settings.farDepth > settings.nearDepth) || settings.farDepth > 1e12 ||
      settings.farDepth > 1e6 * settings.nearDepth) {
    return Fail("--near and --far: need 1e-6 <= near < far <= 1e12, far <= 1e6 * near");
  }
  return 0;
}

// --configs-only: the configuration files for the existing files.
int writeConfigsOnly(Options& o) {
  if (!o.allExisting()) {
    return Fail("--configs-only needs --camera-file, --cameras, --targets, --views and --depths");
  }
  ConfigInputs& existing = o.existing;
  // Size, frame count and depth range are parsed into the scene settings in both modes. Copying
  // them here, after parsing, makes the order of the options irrelevant and passes on the defaults
  // of those left out. It has to precede WriteProgramConfigs, which receives only existing.
  existing.width = o.settings.width;
  existing.height = o.settings.height;
  existing.frames = o.settings.frames;
  existing.nearDepth = o.settings.nearDepth;
  existing.farDepth = o.settings.farDepth;
  std::string error;
  // Refused paths and names leave no folder and no file behind.
  if (!ResolveConfigInputs(o.folder, existing, error)) return Fail(error);
  // With an error_code the filesystem calls report their failures through it instead of throwing,
  // so they can end in the normal message below.
  std::error_code ec;
  std::filesystem::create_directories(o.folder, ec);
  // A folder that already exists is no error for create_directories. The old ec is tested first,
  // because is_directory overwrites it; the second test then makes sure the path really is a
  // directory.
  if (ec || !std::filesystem::is_directory(o.folder, ec)) return Fail("cannot create the folder " + o.folder);
  if (!WriteProgramConfigs(o.folder, existing, error)) return Fail(error);
  std::printf("mkscene: configuration files written to %s\n", o.folder.c_str());
  return 0;
}

// The rendered scene and its configuration files.
int writeRenderedScene(const Options& o) {
  // Refusing these options, rather than ignoring them, keeps a forgotten --configs-only from
  // starting a render into the output folder.
  if (o.anyExisting()) {
    return Fail("--camera-file, --cameras, --targets, --views and --depths need --configs-only");
  }
  const SceneSettings& settings = o.settings;
  SceneTiming timing;
  std::string error;
  // The narrowing to int loses nothing, since --threads accepts 1 ... 64 and the default is 1.
  if (!WriteScene(settings, o.folder, int(o.threads), timing, error)) return Fail(error);
  // Guards the division when no picture was counted. For example, 2.2 s over 11 pictures is 0.2 s
  // each, printed below as 200.0 ms.
  const double perPicture = timing.pictures > 0 ? timing.renderSeconds / timing.pictures : 0.0;
  std::printf("mkscene: %d frame%s of 11 cameras, %dx%d, written to %s\n", settings.frames,
              settings.frames == 1 ? "" : "s", settings.width, settings.height, o.folder.c_str());
  std::printf("mkscene: rendering %.3f s, %.1f ms per camera and frame\n", timing.renderSeconds,
              1000.0 * perPicture);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  const int parsed = parseOptions(argc, argv, options);
  // Help comes back as -1 and must end the program with exit code 0, while a failure keeps its 1.
  // Only 0 goes on to write anything.
  if (parsed != 0) return parsed < 0 ? 0 : parsed;
  return options.configsOnly ? writeConfigsOnly(options) : writeRenderedScene(options);
}

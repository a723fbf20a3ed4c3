"""The checks of a sequence description (scripts/sequence.py) against the files it names: its
keys, name and formats, its cameras in the camera file, the picture size and frame rate, the
frames of every file, the depth ranges and the role overrides. The first entry that does not
hold ends the check with a Refused naming it. Standard library only."""

import json
import math
import os
import re

from sequencefiles import (FORMATS, RAW_FORMATS, Y4M_CHROMA, Input, Num, Refused, format_label, grouped,
                           is_number, number_text, read_camera_file, read_numbers, read_y4m_header, scan_y4m)
from sequenceroles import GROUPS, ROLE_VAR, UNUSED, group_text

DEFAULT_FPS = 25

TOP_KEYS = ("name", "title", "width", "height", "frames", "fps", "camera_file", "z_near", "z_far",
            "texture_format", "depth_format", "synthetic", "cameras", "roles", "about")
CAMERA_KEYS = ("texture", "depth", "texture_format", "depth_format", "z_near", "z_far",
               "ground_truth", "about")

NAME = re.compile(r"^[A-Za-z0-9][A-Za-z0-9_.-]*$")
DATASET_NAME = re.compile(r"^[A-Za-z0-9][A-Za-z0-9_-]*$")
RESERVED_NAMES = ("scene", "previews")


class Camera:
    def __init__(self, name, index):
        self.name, self.index = name, index
        self.x_text, self.x = None, None
        self.texture = self.depth = None
        self.truth = False
        self.near = self.far = None  # a Num, or a list of (text, value) per frame
        self.near_source = self.far_source = None  # the per-frame value file, if any


class Sequence:
    """A checked description."""

    def __init__(self, path, generated=False):
        self.path = path
        self.generated = generated
        self.dir = os.path.dirname(os.path.abspath(path))
        self.cameras = []
        self.by_name = {}
        self.roles = {}          # group -> {override name: camera name}
        self.overrides = {}      # group -> overrides of the description


def strict_pairs(pairs):
    seen = {}
    for key, value in pairs:
        if key in seen:
            raise Refused("the key '%s' appears twice in one object" % key)
        seen[key] = value
    return seen


def known_keys(obj, keys, where):
    for key in obj:
        if key not in keys:
            raise Refused("%sunknown key '%s' (known: %s)" % (where, key, ", ".join(keys)))


def safe_path(path, what):
    if re.search(r"[\s#]", path):
        raise Refused("%s: the path '%s' holds a blank or '#' (configuration values are single words)" % (what, path))


def resolve(seq, value, what):
    if not isinstance(value, str) or not value:
        raise Refused("%s: expected a file name (text), found %s" % (what, json.dumps(value)))
    return os.path.normpath(os.path.join(seq.dir, value))


def whole(value, what, minimum=1):
    if not is_number(value) or not math.isfinite(value) or float(value) != int(value) or value < minimum:
        raise Refused("%s: expected a whole number of at least %d, found %s" % (what, minimum, json.dumps(value)))
    return int(value)


def read_description(path, generated=False):
    """Reads the JSON file of a description: (Sequence, the parsed object)."""
    seq = Sequence(path, generated)
    try:
        with open(path, encoding="utf-8") as f:
            text = f.read()
    except OSError as e:
        raise Refused("cannot read the description (%s)" % e.strerror)
    try:
        obj = json.loads(text, parse_float=Num, object_pairs_hook=strict_pairs)
    except ValueError as e:
        raise Refused("not JSON: %s" % e)
    if not isinstance(obj, dict):
        raise Refused("expected a JSON object {...} at the top")
    return seq, obj


def open_input(seq, cam, kind, value, obj, camera_obj):
    """The Input of a camera's texture or depth file, with its format checked."""
    what = "%s %s" % (cam.name, kind)
    path = resolve(seq, value, what)
    key = kind + "_format"
    if key in camera_obj:
        fmt = camera_obj[key]
    elif path.lower().endswith(".y4m"):
        fmt = "y4m"
    else:
        fmt = obj.get(key, "yuv420p")
    if fmt not in FORMATS:
        raise Refused("%s: unknown format %s (formats: %s)" % (what, json.dumps(fmt), ", ".join(FORMATS)))
    if not os.path.isfile(path):
        raise Refused("%s: no file %s" % (what, path))
    if fmt == "y4m":
        header, width, height, chroma, fps = read_y4m_header(path, what)
        bits, planes = Y4M_CHROMA[chroma]
        inp = Input(path, fmt, bits, planes, width, height)
        inp.fps = fps
        inp.header = header
    else:
        bits, planes = RAW_FORMATS[fmt]
        inp = Input(path, fmt, bits, planes, None, None)
    if kind == "texture" and planes == 1:
        raise Refused("%s (%s): %s is luma only; a texture needs colour (4:2:0)" % (what, path, fmt if fmt != "y4m" else "this y4m"))
    if inp.raw8():
        safe_path(path, what)
    return inp


def depth_range(seq, cam, key, own, default, frames):
    what = "%s %s" % (cam.name, key)
    value = own if own is not None else default
    if value is None:
        raise Refused("%s: no depth range (give %s for the camera or for the whole description)" % (what, key))
    if isinstance(value, str):
        path = resolve(seq, value, what)
        numbers = read_numbers(path, what)
        if len(numbers) < frames:
            raise Refused("%s (%s): holds %d number%s; the description's %d frame%s need%s %d"
                          % (what, path, len(numbers), "" if len(numbers) == 1 else "s", frames,
                             "" if frames == 1 else "s", "s" if frames == 1 else "", frames))
        numbers = numbers[:frames]
        for k, (text, v) in enumerate(numbers):
            if v <= 0:
                raise Refused("%s (%s): frame %d: %s is not positive" % (what, path, k, text))
        return numbers, path
    if not is_number(value) or not math.isfinite(value) or value <= 0:
        raise Refused("%s: expected a positive number or a per-frame value file, found %s" % (what, json.dumps(value)))
    return value, None


def check_description(path, generated=False, out=None):
    """Reads and checks a description; returns the Sequence (roles not yet resolved)."""
    seq, obj = read_description(path, generated)
    known_keys(obj, TOP_KEYS, "")
    check_naming(seq, obj, generated)
    camera_objs = check_cameras(seq, obj)
    inputs = [(c, k, getattr(c, k)) for c in seq.cameras for k in ("texture", "depth") if getattr(c, k)]
    check_picture(seq, obj, inputs)
    check_frames(seq, obj, inputs)
    check_depth_ranges(seq, obj, camera_objs)
    # Files the demo reads must not lie in its output folder (a later run clears it).
    if out and not generated:
        check_outside(seq, inputs, out)
    check_role_overrides(seq, obj)
    return seq


def check_naming(seq, obj, generated):
    """The name, title, synthetic flag and default formats of the description."""
    name = obj.get("name")
    if name is None:
        name = os.path.basename(seq.dir)
    if not isinstance(name, str) or not DATASET_NAME.match(name):
        raise Refused("name: expected a short word of letters, digits, '_' and '-' (it names the "
                      "dataset's output folder), found %s" % json.dumps(name))
    if name in RESERVED_NAMES and not (generated and name == "scene"):
        raise Refused("name: '%s' is taken by the demo (%s); give the description another name"
                      % (name, "the generated scene" if name == "scene" else "the previews folder"))
    seq.name = name
    seq.title = obj.get("title", name)
    synthetic = obj.get("synthetic", False)
    if not isinstance(synthetic, bool):
        raise Refused("synthetic: expected true or false, found %s" % json.dumps(synthetic))
    seq.synthetic = synthetic
    for key in ("texture_format", "depth_format"):
        if key in obj and obj[key] not in RAW_FORMATS:
            raise Refused("%s: unknown format %s (formats: %s)" % (key, json.dumps(obj[key]), ", ".join(RAW_FORMATS)))


def check_cameras(seq, obj):
    """The camera file and the cameras, left to right, with their files opened; returns the
    cameras' objects of the description."""
    if "camera_file" not in obj:
        raise Refused("camera_file: missing (the camera parameter file)")
    seq.camera_file = resolve(seq, obj["camera_file"], "camera_file")
    if not os.path.isfile(seq.camera_file):
        raise Refused("camera_file: no file %s" % seq.camera_file)
    safe_path(seq.camera_file, "camera_file")
    in_file = read_camera_file(seq.camera_file)

    cams = obj.get("cameras")
    if not isinstance(cams, dict) or not cams:
        raise Refused("cameras: expected an object of cameras by name, listed left to right")
    camera_objs = []
    for index, (cname, cobj) in enumerate(cams.items()):
        if not isinstance(cobj, dict):
            raise Refused("camera %s: expected an object {...} (or {} for a position without files)" % cname)
        known_keys(cobj, CAMERA_KEYS, "camera %s: " % cname)
        if re.search(r"[\s#]", cname) or not cname:
            raise Refused("camera '%s': a camera name must be one word without '#'" % cname)
        if cname not in in_file:
            names = list(in_file)
            listed = ", ".join(names[:12]) + (" ..." if len(names) > 12 else "")
            raise Refused("camera %s: not in the camera file %s (it has %s)" % (cname, seq.camera_file, listed))
        cam = Camera(cname, index)
        cam.x_text, cam.x = in_file[cname]
        for kind in ("texture", "depth"):
            if kind in cobj:
                setattr(cam, kind, open_input(seq, cam, kind, cobj[kind], obj, cobj))
        truth = cobj.get("ground_truth", cam.texture is not None)
        if not isinstance(truth, bool):
            raise Refused("camera %s ground_truth: expected true or false, found %s" % (cname, json.dumps(truth)))
        if truth and cam.texture is None:
            raise Refused("camera %s ground_truth: true, but the camera has no texture" % cname)
        cam.truth = truth
        seq.cameras.append(cam)
        seq.by_name[cname] = cam
        camera_objs.append(cobj)
    for a, b in zip(seq.cameras, seq.cameras[1:]):
        if b.x < a.x:
            raise Refused("cameras: listed left to right, but %s (x %s) comes after %s (x %s)"
                          % (b.name, b.x_text, a.name, a.x_text))
    return camera_objs


def check_picture(seq, obj, inputs):
    """The picture size and frame rate: the description's, else the first y4m header's."""
    y4ms = [i for _, _, i in inputs if i.fmt == "y4m"]
    for key in ("width", "height"):
        if key not in obj and not y4ms:
            raise Refused("%s: missing (only a y4m file's header could give it)" % key)
    seq.width = whole(obj["width"], "width") if "width" in obj else y4ms[0].width
    seq.height = whole(obj["height"], "height") if "height" in obj else y4ms[0].height
    for key, v in (("width", seq.width), ("height", seq.height)):
        if v % 4:
            raise Refused("%s: %d is no multiple of 4 (the packed frames halve the picture and its chroma)" % (key, v))
    if 3 * seq.width * seq.height > 2 ** 31 - 1:
        raise Refused("width, height: %d x %d is larger than the programs take (3 x W x H at most 2^31 - 1)"
                      % (seq.width, seq.height))
    if "fps" in obj:
        fps = obj["fps"]
        if not is_number(fps) or not math.isfinite(fps) or fps <= 0:
            raise Refused("fps: expected a positive number, found %s" % json.dumps(fps))
        seq.fps = number_text(fps)
    else:
        rates = [i.fps for i in y4ms if i.fps]
        seq.fps = str(rates[0]) if rates else str(DEFAULT_FPS)


def check_frames(seq, obj, inputs):
    """Every file holds whole frames of the picture size, at least the frames asked for."""
    counts = []
    for cam, kind, inp in inputs:
        what = "%s %s (%s)" % (cam.name, kind, inp.path)
        if inp.fmt == "y4m":
            if (inp.width, inp.height) != (seq.width, seq.height):
                raise Refused("%s: its y4m header says %d x %d, the description %d x %d"
                              % (what, inp.width, inp.height, seq.width, seq.height))
            if "fps" in obj and inp.fps is not None and float(inp.fps) != float(seq.fps):
                raise Refused("%s: its y4m header says %s frames per second, the description's fps %s"
                              % (what, inp.fps, seq.fps))
            counts.append(len(scan_y4m(inp, inp.header, 1 << 62, what)))
        else:
            inp.width, inp.height = seq.width, seq.height
            size = os.path.getsize(inp.path)
            fb = inp.frame_bytes()
            if size % fb:
                raise Refused("%s: %s bytes is not a whole number of %d x %d %s frames (%s bytes)"
                              % (what, grouped(size), seq.width, seq.height, format_label(inp.fmt), grouped(fb)))
            counts.append(size // fb)
    if "frames" in obj:
        seq.frames = whole(obj["frames"], "frames")
        for (cam, kind, inp), n in zip(inputs, counts):
            if n < seq.frames:
                raise Refused("%s %s (%s): holds %d frame%s of %d x %d %s; the description asks for %d"
                              % (cam.name, kind, inp.path, n, "" if n == 1 else "s", seq.width, seq.height,
                                 format_label(inp.fmt), seq.frames))
    else:
        if not counts:
            raise Refused("frames: missing, and no file to count them in")
        seq.frames = min(counts)
        if seq.frames == 0:
            raise Refused("frames: missing, and a file holds no frame")
    for cam, kind, inp in inputs:
        if inp.fmt == "y4m":
            inp.offsets = scan_y4m(inp, inp.header, seq.frames, "%s %s" % (cam.name, kind))


def check_depth_ranges(seq, obj, camera_objs):
    """Depth ranges: per camera, or the description's for every camera; numbers or per-frame files."""
    for cam, cobj in zip(seq.cameras, camera_objs):
        cam.near, cam.near_source = depth_range(seq, cam, "z_near", cobj.get("z_near"), obj.get("z_near"), seq.frames)
        cam.far, cam.far_source = depth_range(seq, cam, "z_far", cobj.get("z_far"), obj.get("z_far"), seq.frames)
        near, far = per_frame(cam.near, seq.frames), per_frame(cam.far, seq.frames)
        for k, ((nt, n), (ft, f)) in enumerate(zip(near, far)):
            if not n < f:
                at = " frame %d:" % k if cam.near_source or cam.far_source else ""
                raise Refused("%s depth range:%s z_near %s is not below z_far %s" % (cam.name, at, nt, ft))
    seq.per_frame = any(isinstance(c.near, list) or isinstance(c.far, list) for c in seq.cameras)


def check_outside(seq, inputs, out):
    """None of the files the demo reads lies in the output folder out."""
    out_real = os.path.realpath(out) + os.sep
    named = [seq.camera_file] + [i.path for _, _, i in inputs] + \
            [s for c in seq.cameras for s in (c.near_source, c.far_source) if s]
    for p in named:
        if os.path.realpath(p).startswith(out_real):
            raise Refused("%s lies in the output folder %s, which a run clears; keep the sequence elsewhere"
                          % (p, out))


def check_role_overrides(seq, obj):
    """The description's role overrides: known groups and roles, cameras of the description."""
    roles = obj.get("roles", {})
    if not isinstance(roles, dict):
        raise Refused("roles: expected an object of mode groups (%s)" % ", ".join(GROUPS))
    for group, over in roles.items():
        if group not in GROUPS:
            raise Refused("roles: unknown mode group '%s' (groups: %s)" % (group, ", ".join(GROUPS)))
        if not isinstance(over, dict):
            raise Refused("roles %s: expected an object of roles (%s)" % (group, ", ".join(ROLE_VAR)))
        for role, cname in over.items():
            if role not in ROLE_VAR:
                raise Refused("roles %s: unknown role '%s' (roles: %s)" % (group, role, ", ".join(ROLE_VAR)))
            if role in UNUSED[group]:
                raise Refused("roles %s: the %s modes have no %s" % (group, group_text(group), role))
            if not isinstance(cname, str) or cname not in seq.by_name:
                raise Refused("roles %s: %s %s is not a camera of the description" % (group, role, json.dumps(cname)))
        seq.overrides[group] = over


def per_frame(value, frames):
    if isinstance(value, list):
        return value
    return [(number_text(value), float(value))] * frames

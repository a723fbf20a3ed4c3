#!/usr/bin/env python3
"""Sequence descriptions of the demo (scripts/demo.sh): one small JSON file per multi-view
sequence names its picture size, frames, camera parameter file and, per camera, its texture,
depth map, depth range and whether its picture can serve as ground truth. This module checks a
description against the files it names, works out the camera roles of every mode group, tells
the demo the result as shell assignments, and converts inputs the programs cannot read as they
are (y4m, 10- and 16-bit samples) into raw 8-bit 4:2:0. Standard library only.

  sequence.py check DESCRIPTION [--modes LIST]      checks; prints a summary and the roles
  sequence.py load --out DIR --modes LIST [--data DIR] ENTRY...
                                                    checks, then prints shell assignments
                                                    (ENTRY: name:NAME, a description in the
                                                    data folder; path:PATH; generated:PATH)
  sequence.py prepare --out DIR --modes LIST DESCRIPTION
                                                    writes the converted inputs and the
                                                    per-frame value files into DIR/<name>/
  sequence.py scene DIR                             writes DIR/dataset.json for the scene mkscene
                                                    wrote into DIR (from its camera file and
                                                    configuration files)

The modes and their groups come from the programs (depthpack --list-modes) in the folder --bin
names (default: build/bin). check and load write nothing. A wrong entry ends the command with exit status 1 and one line
on standard error naming the description, the entry, what was expected and what was found.
README.md ("Your own sequences") documents the format and the role rule.
"""

import argparse
import array
import json
import math
import os
import re
import shlex
import sys

import modetable  # scripts/modetable.py, beside this module

HERE = os.path.dirname(os.path.abspath(__file__))
BIN_DIR = os.path.join(HERE, "..", "build", "bin")
GROUPS = ("odd", "two", "stack")
DEFAULT_FPS = 25
DESCRIPTION_FILE = "dataset.json"

# Sample formats of raw files: bits per sample and planes (3: 4:2:0, 1: luma only). Samples of
# more than 8 bits take two bytes, little-endian.
RAW_FORMATS = {
    "yuv420p": (8, 3), "yuv420p10le": (10, 3), "yuv420p16le": (16, 3),
    "gray": (8, 1), "gray10le": (10, 1), "gray16le": (16, 1),
}
FORMATS = tuple(RAW_FORMATS) + ("y4m",)
# y4m colour spaces (the C parameter) this module reads: bits and planes.
Y4M_CHROMA = {
    "420jpeg": (8, 3), "420paldv": (8, 3), "420mpeg2": (8, 3), "420": (8, 3),
    "420p10": (10, 3), "420p12": (12, 3), "420p14": (14, 3), "420p16": (16, 3),
    "mono": (8, 1), "mono10": (10, 1), "mono12": (12, 1), "mono16": (16, 1),
}

TOP_KEYS = ("name", "title", "width", "height", "frames", "fps", "camera_file", "z_near", "z_far",
            "texture_format", "depth_format", "synthetic", "cameras", "roles", "about")
CAMERA_KEYS = ("texture", "depth", "texture_format", "depth_format", "z_near", "z_far",
               "ground_truth", "about")

# Override names of the roles and the shell variables of scripts/demo/datasets.sh.
ROLE_VARS = [("camera1", "CAM1"), ("camera2", "CAM2"), ("camera3", "CAM3"),
             ("merge1", "DP_VCAM1"), ("merge2", "DP_VCAM2"),
             ("virtual1", "RP_VCAM1"), ("virtual2", "RP_VCAM2"),
             ("additional1", "ADD1"), ("additional2", "ADD2"), ("additional3", "ADD3"),
             ("additional4", "ADD4"),
             ("target1", "T1"), ("target2", "T2"), ("target3", "T3"), ("target4", "T4"),
             ("target6", "T6"), ("target7", "T7"), ("target8", "T8"), ("target9", "T9")]
ROLE_VAR = dict(ROLE_VARS)
# Roles the two-view modes (cameras 1 and 2 only) and the odd modes (one merge camera) leave empty.
UNUSED = {"two": {"camera3", "merge2", "virtual2", "additional3", "additional4",
                  "target6", "target7", "target8", "target9"},
          "odd": {"merge2"}, "stack": set()}

# The role rule: each side runs from its side camera (camera 1 on the left, camera 3 on the
# right; in the two-view modes camera 1) towards its other end (camera 2). A role stands at the
# fraction f of the way from the side camera to the other end, on the described camera nearest to
# that point (between the two ends; the leftmost one on a tie). Targets 1 and 9 are the side
# cameras themselves, which is also what viewsynth's per-frame values need (it takes cameras 1
# and 3's values from targets 1 and 9).
LEFT_TARGETS = [("target1", 0.0), ("target2", 0.25), ("target3", 0.5), ("target4", 0.75)]
RIGHT_TARGETS = [("target9", 0.0), ("target8", 0.25), ("target7", 0.5), ("target6", 0.75)]
LEFT_RESIDUAL = [("virtual1", 0.5), ("additional1", 0.25), ("additional2", 0.75)]
RIGHT_RESIDUAL = [("virtual2", 0.5), ("additional4", 0.25), ("additional3", 0.75)]

NUMBER = re.compile(r"^[+-]?([0-9]+\.?[0-9]*|\.[0-9]+)([eE][+-]?[0-9]+)?$")
NAME = re.compile(r"^[A-Za-z0-9][A-Za-z0-9_.-]*$")
DATASET_NAME = re.compile(r"^[A-Za-z0-9][A-Za-z0-9_-]*$")
RESERVED_NAMES = ("scene", "previews")


class Refused(Exception):
    """A description entry that does not hold: the message is the one line the user sees."""


def grouped(n):
    """1254400 -> '1 254 400'."""
    return "{:,}".format(n).replace(",", " ")


class Num(float):
    """A JSON number that keeps its text, so that a value reaches a configuration as written."""

    def __new__(cls, text):
        n = float.__new__(cls, float(text))
        n.text = text
        return n


def number_text(value):
    return value.text if isinstance(value, Num) else str(value)


def is_number(value):
    return isinstance(value, (int, float)) and not isinstance(value, bool)


def mode_table(bin_dir=BIN_DIR):
    """{mode: (depthpack mode, group)} of the residualpack/viewsynth modes, in their order, from
    the programs' mode table (depthpack --list-modes in bin_dir)."""
    try:
        table = modetable.load(bin_dir, hint=", or give --bin")
    except modetable.ModeTableError as e:
        raise Refused(str(e))
    return {name: (m.depthbind, m.group) for name, m in table.readers.items()}


def parse_modes(modes, table):
    words = modes.replace(",", " ").split()
    if words == ["all"]:
        words = list(table)
    for mode in words:
        if mode not in table:
            raise Refused("unknown mode '%s' (modes: %s)" % (mode, " ".join(table)))
    return words


def read_numbers(path, what):
    """The numbers of a white-space separated text file, as (text, value) pairs."""
    try:
        with open(path, encoding="utf-8", errors="replace") as f:
            tokens = f.read().split()
    except OSError as e:
        raise Refused("%s: cannot read %s (%s)" % (what, path, e.strerror))
    out = []
    for i, token in enumerate(tokens):
        value = float(token) if NUMBER.match(token) else math.nan
        if not math.isfinite(value):
            raise Refused("%s (%s): number %d, '%s', is not a finite decimal number" % (what, path, i + 1, token[:40]))
        out.append((token, value))
    return out


def read_camera_file(path):
    """{name: (x text, x)} of a camera parameter file: per camera its name, K (9 numbers), two
    ignored numbers, then three rows R R R t; t is the camera centre, x its first component."""
    try:
        with open(path, encoding="utf-8", errors="replace") as f:
            tokens = f.read().split()
    except OSError as e:
        raise Refused("camera_file: cannot read %s (%s)" % (path, e.strerror))
    cameras = {}
    i = 0
    while i < len(tokens):
        name = tokens[i]
        numbers = tokens[i + 1:i + 24]
        if len(numbers) < 23 or not all(NUMBER.match(t) for t in numbers):
            bad = next((t for t in numbers if not NUMBER.match(t)), None)
            found = "'%s'" % bad[:40] if bad is not None else "%d numbers" % len(numbers)
            raise Refused("camera_file (%s): camera '%s' needs 23 numbers after its name (K, two ignored, "
                          "three rows R R R t); found %s" % (path, name, found))
        x_text = numbers[14]
        cameras.setdefault(name, (x_text, float(x_text)))
        i += 24
    if not cameras:
        raise Refused("camera_file (%s): no camera in it" % path)
    return cameras


class Input:
    """One sequence file: its format, frame geometry and where its frames start."""

    def __init__(self, path, fmt, bits, planes, width, height):
        self.path, self.fmt, self.bits, self.planes = path, fmt, bits, planes
        self.width, self.height = width, height
        self.offsets = None  # y4m: the data offset of each frame
        self.fps = None

    def frame_bytes(self):
        samples = self.width * self.height
        if self.planes == 3:
            samples += 2 * (self.width // 2) * (self.height // 2)
        return samples * (1 if self.bits == 8 else 2)

    def raw8(self):
        """True when the programs can read the file as it is (raw 8-bit 4:2:0)."""
        return self.fmt == "yuv420p"

    def frame_offset(self, k):
        return self.offsets[k] if self.offsets is not None else k * self.frame_bytes()


def format_label(fmt):
    return "4:2:0" if fmt == "yuv420p" else fmt


def read_y4m_header(path, what):
    with open(path, "rb") as f:
        line = f.readline(4096)
    if not line.startswith(b"YUV4MPEG2") or not line.endswith(b"\n"):
        raise Refused("%s (%s): no y4m header (a first line 'YUV4MPEG2 W.. H.. ...')" % (what, path))
    params = {}
    for token in line[9:].split():
        text = token.decode("ascii", "replace")
        params.setdefault(text[0], text[1:])
    try:
        width, height = int(params["W"]), int(params["H"])
    except (KeyError, ValueError):
        raise Refused("%s (%s): its y4m header names no picture size (W.. H..)" % (what, path))
    chroma = params.get("C", "420jpeg")
    if chroma not in Y4M_CHROMA:
        raise Refused("%s (%s): y4m chroma format C%s is not 4:2:0; convert it first, e.g. "
                      "ffmpeg -i IN.y4m -pix_fmt yuv420p OUT.y4m" % (what, path, chroma))
    fps = None
    if "F" in params:
        m = re.match(r"^([0-9]+):([0-9]+)$", params["F"])
        if not m or int(m.group(2)) == 0 or int(m.group(1)) == 0:
            raise Refused("%s (%s): y4m frame rate F%s is not N:D" % (what, path, params["F"]))
        n, d = int(m.group(1)), int(m.group(2))
        fps = n // d if n % d == 0 else round(n / d, 3)
    return len(line), width, height, chroma, fps


def scan_y4m(inp, header_bytes, frames, what):
    """Data offsets of the first `frames` frames (each behind its 'FRAME' line)."""
    size = os.path.getsize(inp.path)
    fb = inp.frame_bytes()
    offsets = []
    pos = header_bytes
    with open(inp.path, "rb") as f:
        while pos < size and len(offsets) < frames:
            f.seek(pos)
            line = f.readline(4096)
            if not line.startswith(b"FRAME") or not line.endswith(b"\n"):
                raise Refused("%s (%s): y4m frame %d does not start with a FRAME line" % (what, inp.path, len(offsets)))
            start = pos + len(line)
            if start + fb > size:
                raise Refused("%s (%s): y4m frame %d is cut short (%s of %s bytes)"
                              % (what, inp.path, len(offsets), grouped(size - start), grouped(fb)))
            offsets.append(start)
            pos = start + fb
    return offsets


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

    # Picture size and frame rate: the description's, else the first y4m header's.
    inputs = [(c, k, getattr(c, k)) for c in seq.cameras for k in ("texture", "depth") if getattr(c, k)]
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

    # Every file holds whole frames of the picture size, at least the frames asked for.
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

    # Depth ranges: per camera, or the description's for every camera; numbers or per-frame files.
    for cam, cobj in zip(seq.cameras, camera_objs):
        cam.near, cam.near_source = depth_range(seq, cam, "z_near", cobj.get("z_near"), obj.get("z_near"), seq.frames)
        cam.far, cam.far_source = depth_range(seq, cam, "z_far", cobj.get("z_far"), obj.get("z_far"), seq.frames)
        near, far = per_frame(cam.near, seq.frames), per_frame(cam.far, seq.frames)
        for k, ((nt, n), (ft, f)) in enumerate(zip(near, far)):
            if not n < f:
                at = " frame %d:" % k if cam.near_source or cam.far_source else ""
                raise Refused("%s depth range:%s z_near %s is not below z_far %s" % (cam.name, at, nt, ft))
    seq.per_frame = any(isinstance(c.near, list) or isinstance(c.far, list) for c in seq.cameras)

    # Files the demo reads must not lie in its output folder (a later run clears it).
    if out and not generated:
        out_real = os.path.realpath(out) + os.sep
        named = [seq.camera_file] + [i.path for _, _, i in inputs] + \
                [s for c in seq.cameras for s in (c.near_source, c.far_source) if s]
        for p in named:
            if os.path.realpath(p).startswith(out_real):
                raise Refused("%s lies in the output folder %s, which a run clears; keep the sequence elsewhere"
                              % (p, out))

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
    return seq


def per_frame(value, frames):
    if isinstance(value, list):
        return value
    return [(number_text(value), float(value))] * frames


def group_text(group):
    return {"odd": "odd", "two": "two-view", "stack": "stack"}[group]


def nearest(seq, a, b, f):
    """The described camera nearest to the point at fraction f from camera a to camera b, among
    those between them (both included); the leftmost one on a tie."""
    lo, hi = min(a.x, b.x), max(a.x, b.x)
    ideal = a.x + f * (b.x - a.x)
    tolerance = 1e-9 * max(1.0, hi - lo)
    best = None
    for cam in seq.cameras:
        if lo <= cam.x <= hi:
            d = abs(cam.x - ideal)
            if best is None or d < best[0] - tolerance:
                best = (d, cam)
    return best[1]


def resolve_roles(seq, group):
    """{override name: camera name or ''} of one mode group: the overrides of the description,
    the rule for the rest."""
    over = seq.overrides.get(group, {})
    where = "roles of the %s modes" % group_text(group)
    views = [c for c in seq.cameras if c.texture and c.depth]
    three = group != "two"
    slots = ["camera1", "camera2", "camera3"] if three else ["camera1", "camera2"]
    chosen = {}
    for slot in slots:
        if slot in over:
            chosen[slot] = seq.by_name[over[slot]]
    if len(chosen) < len(slots):
        need = 3 if three else 2
        if len(views) < need:
            raise Refused("%s: they need %d cameras with a texture and a depth map; the description has %d%s"
                          % (where, need, len(views), (" (" + ", ".join(c.name for c in views) + ")") if views else ""))
        chosen.setdefault("camera1", views[0])
        if three:
            chosen.setdefault("camera3", views[-1])
            if "camera2" not in chosen:
                middle = (chosen["camera1"].x + chosen["camera3"].x) / 2
                inner = [c for c in views if chosen["camera1"].x < c.x < chosen["camera3"].x] or views[1:-1]
                chosen["camera2"] = min(inner, key=lambda c: (abs(c.x - middle), c.index))
        else:
            chosen.setdefault("camera2", views[-1])
    for slot in slots:
        cam = chosen[slot]
        if not (cam.texture and cam.depth):
            raise Refused("%s: %s %s needs a texture and a depth map (cameras with both: %s)"
                          % (where, slot, cam.name, ", ".join(c.name for c in views) or "none"))
    for left, right in zip(slots, slots[1:]):
        a, b = chosen[left], chosen[right]
        if not a.x < b.x:
            raise Refused("%s: %s %s (x %s) must lie left of %s %s (x %s)"
                          % (where, left, a.name, a.x_text, right, b.name, b.x_text))
    c1, c2 = chosen["camera1"], chosen["camera2"]
    roles = {slot: chosen[slot].name for slot in slots}
    for role, f in LEFT_TARGETS + LEFT_RESIDUAL:
        roles[role] = nearest(seq, c1, c2, f).name
    if three:
        c3 = chosen["camera3"]
        for role, f in RIGHT_TARGETS + RIGHT_RESIDUAL:
            roles[role] = nearest(seq, c3, c2, f).name
    for role, cname in over.items():
        roles[role] = cname
    # depthpack merges where the readers take the packed maps to be seen from: the centre camera
    # in the odd modes, targets 3 and 7 otherwise.
    if group == "odd":
        expect = {"merge1": ("camera2", roles["camera2"])}
    elif group == "two":
        expect = {"merge1": ("target3", roles["target3"])}
    else:
        expect = {"merge1": ("target3", roles["target3"]), "merge2": ("target7", roles["target7"])}
    for merge, (role, cname) in expect.items():
        roles.setdefault(merge, cname)
        if roles[merge] != cname:
            raise Refused("%s: %s %s must be %s (%s): viewsynth takes the packed depth map as seen from it"
                          % (where, merge, roles[merge], role, cname))
    if seq.per_frame:
        pairs = [("target1", "camera1")] + ([("target9", "camera3")] if three else [])
        for target, camera in pairs:
            if roles[target] != roles[camera]:
                raise Refused("%s: with per-frame depth ranges %s must be %s (%s), since viewsynth takes the "
                              "side camera's values from that target's; found %s"
                              % (where, target, camera, roles[camera], roles[target]))
    for role in UNUSED[group]:
        roles[role] = ""
    return roles


def roles_text(group, roles):
    """Three lines for a person: the roles of one mode group."""
    def names(*keys):
        return " ".join(roles[k] for k in keys if roles[k])
    targets = "targets 1-4 " + names("target1", "target2", "target3", "target4")
    if roles["target6"]:
        targets += "; 6-9 " + names("target6", "target7", "target8", "target9")
    pad = " " * 18
    return ("  %-16scameras %s\n%s%s\n%sdepthpack merges at %s; residualpack virtual %s, additional %s"
            % (group_text(group) + " modes:", names("camera1", "camera2", "camera3"), pad, targets, pad,
               names("merge1", "merge2"), names("virtual1", "virtual2"),
               names("additional1", "additional2", "additional3", "additional4")))


def groups_of(modes, table):
    """The mode groups of the modes, in the order of GROUPS."""
    wanted = {table[mode][1] for mode in modes}
    return [g for g in GROUPS if g in wanted]


def used_cameras(seq, groups):
    """(cameras with a role in the groups, cameras that are views in them), in rig order."""
    used, views = set(), set()
    for group in groups:
        for role, cname in seq.roles[group].items():
            if cname:
                used.add(cname)
                if role.startswith("camera"):
                    views.add(cname)
    order = [c.name for c in seq.cameras]
    return [n for n in order if n in used], [n for n in order if n in views]


def file_name(cam):
    return cam.name if NAME.match(cam.name) else "camera%d" % cam.index


def dataset_dir(seq, out):
    return os.path.join(out, seq.name) if not seq.generated else seq.dir


def plan_files(seq, out, groups):
    """Where the demo finds each texture and depth map (as it is, or converted into the output
    folder) and the per-frame value files. Sets seq.texture_path, depth_path, value files."""
    used, views = used_cameras(seq, groups)
    base = dataset_dir(seq, out)
    seq.texture_path, seq.depth_path, seq.convert = {}, {}, []
    for cam in seq.cameras:
        for kind, wanted in (("texture", used), ("depth", views)):
            inp = getattr(cam, kind)
            if inp is None:
                continue
            if inp.raw8():
                getattr(seq, kind + "_path")[cam.name] = inp.path
            elif cam.name in wanted:
                dst = os.path.join(base, "input", "%s_%s.yuv" % (file_name(cam), kind))
                getattr(seq, kind + "_path")[cam.name] = dst
                seq.convert.append((cam, kind, inp, dst))
    seq.value_files = {}
    seq.nft = {}
    if seq.per_frame:
        for name in used:
            cam = seq.by_name[name]
            seq.value_files[name] = {k: os.path.join(base, "values", "%s_%s.txt" % (file_name(cam), k))
                                     for k in ("near", "far", "x")}
        for group in groups:
            seq.nft[group] = os.path.join(base, "values", "nft_%s.txt" % group)
    for p in list(seq.texture_path.values()) + list(seq.depth_path.values()):
        safe_path(p, "output folder")


def load(path, modes, table, out, generated=False):
    seq = check_description(path, generated, out)
    groups = groups_of(modes, table)
    seq.roles = {g: resolve_roles(seq, g) for g in groups}
    plan_files(seq, out, groups)
    seq.groups = groups
    seq.preview_mode = "QUARTER_ODD" if "odd" in groups and "QUARTER_ODD" in table else modes[0]
    return seq


def assignments(seq):
    """The shell assignments scripts/demo/datasets.sh evaluates for the dataset."""
    q = shlex.quote
    lines = ["DS_NAME=%s" % q(seq.name), "DS_DESCRIPTION=%s" % q(os.path.abspath(seq.path)),
             "DS_DIR=%s" % q(seq.dir), "DS_W=%d" % seq.width, "DS_H=%d" % seq.height,
             "DS_FRAMES=%d" % seq.frames, "DS_FPS=%s" % q(seq.fps), "DS_CAMERA_FILE=%s" % q(seq.camera_file),
             "DS_REAL=%d" % (0 if seq.synthetic else 1), "DS_PERFRAME=%d" % int(seq.per_frame),
             "DS_PREPARE=%d" % int(bool(seq.convert or seq.per_frame)),
             "DS_PREVIEW_MODE=%s" % q(seq.preview_mode),
             "DS_CAMERAS=%s" % q(" ".join(c.name for c in seq.cameras))]
    for cam in seq.cameras:
        n = q(cam.name)
        if cam.name in seq.texture_path:
            lines.append("DS_TEXTURE[%s]=%s" % (n, q(seq.texture_path[cam.name])))
        if cam.name in seq.depth_path:
            lines.append("DS_DEPTH[%s]=%s" % (n, q(seq.depth_path[cam.name])))
        if cam.truth:
            lines.append("DS_TRUTH[%s]=1" % n)
        if seq.per_frame:
            files = seq.value_files.get(cam.name)
            if files:
                lines += ["DS_NEAR[%s]=%s" % (n, q(files["near"])), "DS_FAR[%s]=%s" % (n, q(files["far"])),
                          "DS_XFILE[%s]=%s" % (n, q(files["x"]))]
        else:
            lines += ["DS_NEAR[%s]=%s" % (n, q(number_text(cam.near))),
                      "DS_FAR[%s]=%s" % (n, q(number_text(cam.far)))]
    for group in seq.groups:
        for role, var in ROLE_VARS:
            lines.append("DS_ROLE[%s]=%s" % (q(group + ":" + var), q(seq.roles[group][role])))
        if group in seq.nft:
            lines.append("DS_NFT[%s]=%s" % (group, q(seq.nft[group])))
    return "\n".join(lines)


# Conversion into the raw 8-bit 4:2:0 the programs read.
#   texture, N > 8 bits: level8 = round(level / 2^(N-8)), at most 255 (the usual reduction of
#     video levels: limited range stays limited range);
#   depth, N bits: the stored levels are the same normalized inverse depth map as the 8-bit
#     levels (2^N - 1 = nearest, 0 = farthest), so level8 = round(level * 255 / (2^N - 1));
#     the chroma of a converted depth map is 128.

def level_table(bits, kind):
    top = (1 << bits) - 1
    if kind == "depth":
        return bytes((v * 510 + top) // (2 * top) for v in range(top + 1))
    shift = bits - 8
    return bytes(min(255, (v + (1 << (shift - 1))) >> shift) for v in range(top + 1))


def convert(inp, dst, frames, kind, what):
    w, h = inp.width, inp.height
    luma = w * h
    chroma = 2 * (w // 2) * (h // 2)
    fb = inp.frame_bytes()
    table = level_table(inp.bits, kind) if inp.bits > 8 else None
    grey = bytes([128]) * chroma
    os.makedirs(os.path.dirname(dst), exist_ok=True)
    with open(inp.path, "rb") as src, open(dst, "wb") as out:
        for k in range(frames):
            src.seek(inp.frame_offset(k))
            data = src.read(fb)
            if len(data) != fb:
                raise Refused("%s (%s): frame %d is cut short" % (what, inp.path, k))
            if table is not None:
                samples = array.array("H")
                samples.frombytes(data)
                if sys.byteorder == "big":
                    samples.byteswap()
                try:
                    data = bytes(map(table.__getitem__, samples))
                except IndexError:
                    top = max(samples)
                    raise Refused("%s (%s): frame %d holds the level %d, above the %d-bit range (0 ... %d)"
                                  % (what, inp.path, k, top, inp.bits, (1 << inp.bits) - 1))
            if kind == "depth" or inp.planes == 1:
                data = data[:luma] + grey
            out.write(data)


def prepare(seq):
    """Writes the converted inputs and the per-frame value files the demo's configurations name."""
    for cam, kind, inp, dst in seq.convert:
        convert(inp, dst, seq.frames, kind, "%s %s" % (cam.name, kind))
        print("    converted %s %s (%s, %s) into %s" % (cam.name, kind, os.path.basename(inp.path),
                                                      "y4m" if inp.fmt == "y4m" else inp.fmt, dst))
    if not seq.per_frame:
        return
    for name, files in seq.value_files.items():
        cam = seq.by_name[name]
        os.makedirs(os.path.dirname(files["near"]), exist_ok=True)
        for key, values in (("near", per_frame(cam.near, seq.frames)), ("far", per_frame(cam.far, seq.frames)),
                            ("x", [(cam.x_text, cam.x)] * seq.frames)):
            with open(files[key], "w", encoding="ascii") as f:
                f.write("".join(text + "\n" for text, _ in values))
    for group, path in seq.nft.items():
        roles = seq.roles[group]
        order = ["target1", "target2", "target3", "target4", "camera2",
                 "target6", "target7", "target8", "target9"]
        # The two-view modes read no targets 6-9; their triples repeat the centre camera's.
        cams = [seq.by_name[roles[r] or roles["camera2"]] for r in order]
        with open(path, "w", encoding="ascii") as f:
            for k in range(seq.frames):
                numbers = []
                for cam in cams:
                    numbers += [per_frame(cam.near, seq.frames)[k][0], per_frame(cam.far, seq.frames)[k][0], cam.x_text]
                f.write(", ".join(numbers) + "\n")
    print("    per-frame values: %s" % os.path.dirname(next(iter(seq.nft.values()))))


def cfg_values(path):
    """Key -> value of a configuration file as mkscene writes them (the last line wins)."""
    values = {}
    with open(path, encoding="utf-8") as f:
        for line in f:
            fields = line.split("#", 1)[0].split()
            if len(fields) >= 2:
                values[fields[0]] = fields[1]
    return values


# Configuration keys of mkscene's files per role: (program, key).
SCENE_ROLE_KEYS = {
    "camera1": ("viewsynth", "CameraName1"), "camera2": ("viewsynth", "CameraName2"),
    "camera3": ("viewsynth", "CameraName3"),
    "merge1": ("depthpack", "VertualCameraName1"), "merge2": ("depthpack", "VertualCameraName2"),
    "virtual1": ("residualpack", "VertualCameraName1"), "virtual2": ("residualpack", "VertualCameraName2"),
    "additional1": ("residualpack", "AddCameraName1"), "additional2": ("residualpack", "AddCameraName2"),
    "additional3": ("residualpack", "AddCameraName3"), "additional4": ("residualpack", "AddCameraName4"),
}
for _k in (1, 2, 3, 4, 6, 7, 8, 9):
    SCENE_ROLE_KEYS["target%d" % _k] = ("viewsynth", "TargetCameraName%d" % _k)


def scene_description(folder, table):
    """The description of a scene mkscene wrote into folder: its cameras in the order of its
    camera file, the sequences of its naming (viewN/depthN at camN, truthK/truthdepthK at
    targetK), and the roles of its configuration files as overrides per mode group."""
    cameras_txt = os.path.join(folder, "cameras.txt")
    in_file = read_camera_file(cameras_txt)
    cams = {}
    for name in sorted(in_file, key=lambda n: in_file[n][1]):
        m = re.match(r"^(cam|target)([0-9])$", name)
        entry = {}
        if m:
            texture, depth = ("view%s.yuv", "depth%s.yuv") if m.group(1) == "cam" else ("truth%s.yuv", "truthdepth%s.yuv")
            for key, pattern in (("texture", texture), ("depth", depth)):
                if os.path.isfile(os.path.join(folder, pattern % m.group(2))):
                    entry[key] = pattern % m.group(2)
        cams[name] = entry
    roles, size, depth = {}, None, None
    for group in GROUPS:
        group_roles = None
        for mode, (dp_mode, g) in table.items():
            if g != group:
                continue
            files = {p: os.path.join(folder, "%s_%s.cfg" % (p, dp_mode if p == "depthpack" else mode))
                     for p in ("depthpack", "residualpack", "viewsynth")}
            for f in files.values():
                if not os.path.isfile(f):
                    raise Refused("missing %s (mkscene writes it with the scene)" % f)
            cfg = {p: cfg_values(f) for p, f in files.items()}
            vs = cfg["viewsynth"]
            size = (vs["SourceWidth"], vs["SourceHeight"], vs["TotalNumberOfFrames"])
            depth = (vs["NearestDepthValue1"], vs["FarthestDepthValue1"])
            mode_roles = {}
            for role, (program, key) in SCENE_ROLE_KEYS.items():
                if cfg[program].get(key):
                    mode_roles[role] = cfg[program][key]
            if group_roles is None:
                group_roles = mode_roles
            elif mode_roles != group_roles:
                raise Refused("mkscene's configuration files of %s and of the other %s modes name other cameras"
                              % (mode, group_text(group)))
        if group_roles:
            roles[group] = group_roles
    description = {
        "name": "scene",
        "title": "generated by mkscene",
        "width": int(size[0]), "height": int(size[1]), "frames": int(size[2]),
        "camera_file": "cameras.txt",
        "z_near": Num(depth[0]), "z_far": Num(depth[1]),
        "synthetic": True,
        "cameras": cams,
        "roles": roles,
    }
    return description


def dump(description):
    """JSON text of a description, an object of plain values on one line when it fits; Num
    values keep their text."""
    def encode(value, indent):
        pad = "  " * indent
        if isinstance(value, Num):
            return value.text
        if not isinstance(value, dict):
            return json.dumps(value, ensure_ascii=False)
        items = ["%s: %s" % (json.dumps(k, ensure_ascii=False), encode(v, indent + 1)) for k, v in value.items()]
        flat = "{" + ", ".join(items) + "}"
        if not any(isinstance(v, dict) for v in value.values()) and len(pad) + len(flat) <= 100:
            return flat
        return "{\n" + ",\n".join(pad + "  " + i for i in items) + "\n" + pad + "}"
    return encode(description, 0) + "\n"


def write_if_changed(path, text):
    """Writes text to path unless it already holds it; a new file replaces the old one whole, so
    that a reader never sees it half written (cells of a cluster run share the scene's files)."""
    try:
        with open(path, encoding="utf-8") as f:
            if f.read() == text:
                return
    except OSError:
        pass
    tmp = "%s.tmp%d" % (path, os.getpid())
    with open(tmp, "w", encoding="utf-8") as f:
        f.write(text)
    os.replace(tmp, path)


def find_bundled(data_dir, name):
    """The description in the data folder whose name is name."""
    found = []
    if os.path.isdir(data_dir):
        for entry in sorted(os.listdir(data_dir)):
            path = os.path.join(data_dir, entry, DESCRIPTION_FILE)
            if os.path.isfile(path):
                try:
                    with open(path, encoding="utf-8") as f:
                        obj = json.load(f)
                    found.append((obj.get("name", entry) if isinstance(obj, dict) else entry, path))
                except (OSError, ValueError):
                    found.append((entry, path))
    for n, path in found:
        if n == name:
            return path
    names = ", ".join(n for n, _ in found) or "none"
    raise Refused("unknown dataset '%s' (bundled in %s: %s; the generated one: scene; a description of "
                  "your own: --dataset PATH)" % (name, data_dir, names))


def description_path(path):
    return os.path.join(path, DESCRIPTION_FILE) if os.path.isdir(path) else path


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--prog", default="sequence", help="name at the start of an error line")
    parser.add_argument("--bin", default=BIN_DIR, help="the programs' folder, whose depthpack --list-modes "
                                                       "gives the modes (default: build/bin)")
    sub = parser.add_subparsers(dest="command", required=True)
    p = sub.add_parser("check")
    p.add_argument("description")
    p.add_argument("--modes", help="the modes to resolve the roles of (default: every group, "
                                    "reporting the groups that cannot run)")
    p = sub.add_parser("load")
    p.add_argument("--out", required=True)
    p.add_argument("--modes", required=True)
    p.add_argument("--data", default=os.path.join(HERE, "..", "data"))
    p.add_argument("--scene-size", default="1024x768")
    p.add_argument("--scene-frames", default="10")
    p.add_argument("entries", nargs="+")
    p = sub.add_parser("prepare")
    p.add_argument("--out", required=True)
    p.add_argument("--modes", required=True)
    p.add_argument("--generated", action="store_true")
    p.add_argument("description")
    p = sub.add_parser("scene")
    p.add_argument("folder")
    args = parser.parse_args(argv)

    where = ""
    try:
        table = mode_table(args.bin)
        if args.command == "scene":
            where = os.path.join(args.folder, DESCRIPTION_FILE) + ": "
            write_if_changed(os.path.join(args.folder, DESCRIPTION_FILE),
                             dump(scene_description(args.folder, table)))
            return 0
        if args.command == "check":
            where = args.description + ": "
            modes = parse_modes(args.modes, table) if args.modes else None
            seq = check_description(description_path(args.description))
            print("%s: %s, %d x %d, %d frame%s at %s frames per second, %d cameras%s" % (
                seq.name, seq.title, seq.width, seq.height, seq.frames, "" if seq.frames == 1 else "s", seq.fps,
                len(seq.cameras), ", per-frame depth ranges" if seq.per_frame else ""))
            for group in groups_of(modes, table) if modes else GROUPS:
                try:
                    roles = resolve_roles(seq, group)
                except Refused as e:
                    if modes:
                        raise
                    print("  %-16scannot run: %s" % (group_text(group) + " modes:", e))
                    continue
                print(roles_text(group, roles))
            return 0
        modes = parse_modes(args.modes, table)
        if args.command == "prepare":
            where = args.description + ": "
            seq = load(args.description, modes, table, os.path.abspath(args.out), args.generated)
            prepare(seq)
            return 0
        out = os.path.abspath(args.out)
        names, lines = [], []
        for entry in args.entries:
            kind, _, value = entry.partition(":")
            where = ""
            if kind == "scene":
                w, _, h = args.scene_size.partition("x")
                name = "scene"
                text = "DS_NAME=scene DS_W=%d DS_H=%d DS_FRAMES=%d" % (int(w), int(h), int(args.scene_frames))
            else:
                if kind == "name":
                    path = find_bundled(os.path.abspath(args.data), value)
                elif kind in ("path", "generated"):
                    path = description_path(value)
                else:
                    raise Refused("unknown entry '%s'" % entry)
                where = value + ": " if kind != "name" else path + ": "
                seq = load(path, modes, table, out, kind == "generated")
                name, text = seq.name, assignments(seq)
            if name in names:
                raise Refused("the name '%s' is given to two datasets of the run; give one description another name"
                              % name)
            names.append(name)
            lines.append("DS_LOADED[%s]=%s" % (shlex.quote(name), shlex.quote(text)))
        print("\n".join(lines))
        print("DATASETS=%s" % shlex.quote(" ".join(names)))
        return 0
    except Refused as e:
        print("%s: %s%s" % (args.prog, where, e), file=sys.stderr)
        return 1
    except OSError as e:
        print("%s: %s%s: %s" % (args.prog, where, e.filename or "", e.strerror or e), file=sys.stderr)
        return 1


if __name__ == "__main__":
    sys.exit(main())

"""The files a sequence description (scripts/sequence.py) names, read as the demo needs them:
numbers kept with their text, the per-frame value files, the camera parameter file, and the
raw and y4m sequence files with their sample formats and frame offsets. Standard library only."""

import math
import os
import re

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

NUMBER = re.compile(r"^[+-]?([0-9]+\.?[0-9]*|\.[0-9]+)([eE][+-]?[0-9]+)?$")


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

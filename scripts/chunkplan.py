"""Chunk plan of a chained depthpack -> residualpack -> viewsynth run.

Splits the frame range of a run into chunks that can run independently and whose outputs,
concatenated, are the bytes of one single run:

- every program reads its configuration like the programs do (key/value lines, last value
  wins), so the plan sees the same frame ranges, modes and file names;
- the three programs meet on one frame axis: a consumer reads a file of the chain at the
  position where its producer wrote the frame, so chunk c of a consumer needs only chunk c of
  its producer; chains whose programs read each other's files at shifted positions are refused;
- chunk boundaries lie on multiples of the chunk length (a multiple of 24 when residualpack
  runs, whose fill colour is refreshed on frames divisible by 24 and set on the first frame);
- per-frame value files and the NFT file, read from their start whatever StartFrame is, are
  cut per chunk so that each chunk reads the values of its own frames.

The modes and their packed frame sizes are the programs' own (`depthpack --list-modes`, read
through scripts/modetable.py from the bin folder use_bin names). Only the standard library; no
state beyond the objects returned and that bin folder.
"""

import os
import re

import modetable  # scripts/modetable.py, beside this module

STAGES = ("depthpack", "residualpack", "viewsynth")
FILL_COLOUR_PERIOD = 24
NFT_NUMBERS = 27

# residualpack's cameras with per-frame value files, by views (the modes themselves and the
# sizes of the packed frames come from the programs' mode table, see mode_table()).
RESIDUAL_CAMERAS = {2: ("1", "2", "V1", "A1", "A2"),
                    3: ("1", "2", "V1", "A1", "A2", "3", "V2", "A3", "A4")}

# Keys naming files; relative names are taken from the run's working folder.
PATH_KEYS = {
    "depthpack": ["CameraParameterFile", "Depth1", "Depth2", "Depth3", "DepthBind"]
    + [p + s for s in ("1", "2", "3", "V1", "V2") for p in ("Near", "Far", "Trans")],
    "residualpack": ["CameraParameterFile", "View1", "View2", "View3", "DepthBind", "ResidualsBind"]
    + [p + s for s in RESIDUAL_CAMERAS[3] for p in ("Near", "Far", "Trans")],
    "viewsynth": ["CameraParameterFile", "NFTFile", "View2", "DepthBind", "ResidualsBind"]
    + ["Target%d" % k for k in (1, 2, 3, 4, 6, 7, 8, 9)],
}

_DECIMAL = r"[+-]?(?:\d+\.?\d*|\.\d+)(?:[eE][+-]?\d+)?"
_DECIMAL_RE = re.compile(_DECIMAL + r"\Z")
_ATOF_RE = re.compile(r"[ \t\n\v\f\r]*(" + _DECIMAL + ")")
_ATOI_RE = re.compile(r"[ \t\n\v\f\r]*([+-]?\d+)")
_SPACE = r"[ \t\n\v\f\r]"  # isspace() of the C locale
_NFT_RECORD_RE = re.compile((_SPACE + r"*(" + _DECIMAL + r"),") * (NFT_NUMBERS - 1) + _SPACE + r"*(" + _DECIMAL + ")")


class PlanError(Exception):
    """A run the chunked runner cannot reproduce byte for byte, or bad input."""


# The bin folder the mode table is read from: chunkrun's default --bin unless use_bin names another.
_bin_dir = os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "build", "bin")


def use_bin(bin_dir):
    """Reads the mode table from the programs in bin_dir from now on."""
    global _bin_dir
    _bin_dir = os.path.abspath(bin_dir)


def mode_table():
    """The programs' mode table (modetable.ModeTable) from the bin folder of use_bin."""
    try:
        return modetable.load(_bin_dir, hint=", or give --bin")
    except modetable.ModeTableError as e:
        raise PlanError(str(e))


def depthpack_cameras(mode):
    """depthpack's cameras with per-frame value files: cameras 1 ... views, then the merge
    camera of every merged map (one per DepthBind band)."""
    return (tuple(str(c) for c in range(1, mode.views + 1))
            + tuple("V%d" % b for b in range(1, mode.depthbind_bands + 1)))


def parse_config(text, name="configuration"):
    """Key/value lines as the programs read them: '#' starts a comment, blanks and tabs
    separate up to four tokens (a blank after the third closed token makes the line
    malformed), the last value of a key wins, a key alone gives the empty value."""
    values = {}
    for number, line in enumerate(text.split("\n"), 1):
        if line.endswith("\r"):
            line = line[:-1]
        line = line.split("#", 1)[0]
        tokens = [""]
        for ch in line:
            if ch in " \t":
                if len(tokens) == 4:
                    raise PlanError("%s line %d is malformed (more than three blank-separated words)"
                                    % (name, number))
                if tokens[-1]:
                    tokens.append("")
            else:
                tokens[-1] += ch
        if tokens[0]:
            values[tokens[0]] = tokens[1] if len(tokens) > 1 else ""
    return values


def atof(text):
    m = _ATOF_RE.match(text)
    return float(m.group(1)) if m else 0.0


def atou(text):
    """atoi converted to unsigned 32 bits, as the programs store their counts."""
    m = _ATOI_RE.match(text)
    value = int(m.group(1)) if m else 0
    return max(min(value, 2**31 - 1), -2**31) % 2**32


def plane_bytes(width, height):
    """Bytes of one 4:2:0 frame."""
    return width * height + 2 * (width // 2) * (height // 2)


class Stage:
    """One program of the chain with the settings the plan needs."""

    def __init__(self, name, config_path, base, modes=None):
        """modes: the mode table (modetable.ModeTable); default mode_table()."""
        self.name = name
        self.config_path = os.path.abspath(config_path)
        try:
            with open(config_path, encoding="latin-1") as f:
                self.values = parse_config(f.read(), config_path)
        except OSError as e:
            raise PlanError("%s: cannot read %s (%s)" % (name, config_path, e.strerror))
        v = self.values
        self.base = base
        self.mode = v.get("Mode", "")
        self.width = atou(v.get("SourceWidth", "1280"))
        self.height = atou(v.get("SourceHeight", "960"))
        self.frames = atou(v.get("TotalNumberOfFrames", "1"))
        self.start = atou(v.get("StartFrame", "0"))
        self.per_frame = atof(v.get("NearestDepthValue1", "")) == 0 and atof(v.get("FarthestDepthValue1", "")) == 0
        table = (modes or mode_table()).modes_of(name)
        if self.mode not in table:
            raise PlanError("%s: unknown Mode '%s' (%s)" % (name, self.mode, ", ".join(table)))
        self.mode_row = table[self.mode]
        if self.width == 0 or self.height == 0 or self.width % 2 or self.height % 2:
            raise PlanError("%s: SourceWidth and SourceHeight must be even and not 0" % name)
        if self.start + self.frames > 2**32 - 1:
            raise PlanError("%s: StartFrame + TotalNumberOfFrames is out of range" % name)
        self.offset_yes = name == "residualpack" and v.get("Offset", "") == "YES"
        if name == "residualpack" and v.get("Offset", "") not in ("YES", "NO", ""):
            raise PlanError("residualpack: Offset must be YES, NO or empty")
        self.shift = 0  # stage frame = axis position + shift

    def path(self, key):
        """The file a key names, as an absolute path; '' when the key is empty."""
        value = self.values.get(key, "")
        return os.path.normpath(os.path.join(self.base, value)) if value else ""

    @property
    def three_view(self):
        return self.mode_row.views == 3

    def frame_bytes(self, what):
        """Bytes per frame of a sequence the stage reads or writes."""
        if what == "DepthBind":
            size = self.mode_row.depthbind_size(self.width, self.height)
        elif what == "ResidualsBind":
            size = self.mode_row.residualsbind_size(self.width, self.height)
        else:
            size = (self.width, self.height)
        return plane_bytes(*size)

    def value_keys(self):
        """Per-frame value files the stage reads, in per-frame value mode."""
        if not self.per_frame:
            return []
        if self.name == "depthpack":
            cameras = depthpack_cameras(self.mode_row)
        elif self.name == "residualpack":
            cameras = RESIDUAL_CAMERAS[self.mode_row.views]
        else:
            return ["NFTFile"]
        return [p + s for s in cameras for p in ("Near", "Far", "Trans")]

    def input_sequences(self):
        """Sequence keys the stage reads (views, depth maps, packed files)."""
        if self.name == "depthpack":
            return ["Depth1", "Depth2"] + (["Depth3"] if self.three_view else [])
        if self.name == "residualpack":
            return ["View1", "View2"] + (["View3"] if self.three_view else []) + ["DepthBind"]
        return ["View2", "DepthBind", "ResidualsBind"]

    def targets(self):
        return [1, 2, 3, 4] + ([6, 7, 8, 9] if self.three_view else [])

    def outputs(self):
        """(key, final path, bytes per frame) of every file the stage writes."""
        if self.name == "depthpack":
            fb = self.frame_bytes("DepthBind")
            # depthpack puts "Dummy" before the file-name part of DepthBind, in the same folder.
            folder, name = os.path.split(self.values.get("DepthBind", ""))
            dummy = os.path.normpath(os.path.join(self.base, folder, "Dummy" + name))
            return [("DepthBind", self.path("DepthBind"), fb), ("Dummy", dummy, fb)]
        if self.name == "residualpack":
            return [("ResidualsBind", self.path("ResidualsBind"), self.frame_bytes("ResidualsBind"))]
        fb = plane_bytes(self.width, self.height)
        return [("Target%d" % k, self.path("Target%d" % k), fb) for k in self.targets()]

    def read_position(self, key, frame):
        """Position at which the stage reads frame `frame` of the sequence `key`."""
        if self.name == "residualpack" and key == "DepthBind" and self.offset_yes:
            return frame - self.start
        return frame

    def axis_range(self):
        return (self.start - self.shift, self.start - self.shift + self.frames)


def link_stages(stages):
    """Finds which sequence each stage takes from an earlier stage and sets every stage's
    shift on the common axis. Returns {(consumer, key): producer}. Raises PlanError for
    chains a chunked run cannot reproduce."""
    by_name = {s.name: s for s in stages}
    links = {}
    for s in stages:
        for key, producer_name in (("DepthBind", "depthpack"), ("ResidualsBind", "residualpack")):
            if s.name == producer_name or key not in s.input_sequences():
                continue
            producer = by_name.get(producer_name)
            if producer is None:
                continue
            if producer.path(key) != s.path(key):
                raise PlanError("%s reads %s %s, but %s writes %s: a chunked run takes one chain"
                                % (s.name, key, s.path(key) or "(none)", producer.name, producer.path(key)))
            links[(s.name, key)] = producer
    outputs = {}
    for s in stages:
        for key, path, _ in s.outputs():
            if not path:
                raise PlanError("%s: %s names no file" % (s.name, key))
            if path in outputs:
                raise PlanError("%s and %s both write %s" % (outputs[path], s.name, path))
            outputs[path] = s.name
    for s in stages:
        for key in s.input_sequences() + s.value_keys():
            if s.path(key) in outputs and (s.name, key) not in links:
                raise PlanError("%s reads %s %s, which the run writes" % (s.name, key, s.path(key)))
    # Producer writes position p = frame - start; consumer reads read_position(frame).
    # Same axis: consumer frame x + shift_c reads position x + shift_p - start_p.
    for s in stages:
        shifts = set()
        for key in ("DepthBind", "ResidualsBind"):
            producer = links.get((s.name, key))
            if producer is None:
                continue
            rp0 = s.read_position(key, 0)  # read position = frame + rp0
            shifts.add(producer.shift - producer.start - rp0)
        if len(shifts) > 1:
            raise PlanError("viewsynth reads DepthBind frame n with ResidualsBind frame n, but residualpack "
                            "made ResidualsBind frame n from another DepthBind frame (StartFrame %d with "
                            "Offset NO); set Offset YES or start residualpack at frame 0"
                            % by_name["residualpack"].start)
        if shifts:
            s.shift = shifts.pop()
    for (consumer_name, key), producer in links.items():
        consumer = by_name[consumer_name]
        clo, chi = consumer.axis_range()
        plo, phi = producer.axis_range()
        if consumer.frames and (clo < plo or chi > phi):
            first = consumer.read_position(key, consumer.start)
            raise PlanError("%s reads %s frames %d-%d, but %s writes only frames 0-%d of it; a chunked "
                            "run needs every frame read to be written by the run"
                            % (consumer.name, key, first, first + consumer.frames - 1, producer.name,
                               producer.frames - 1))
    return links


def chunk_bounds(lo, hi, anchor_shift, length):
    """Chunks [a, b) covering axis range [lo, hi), cut where the anchor stage's frame number
    (axis + anchor_shift) is a multiple of `length`."""
    bounds = []
    a = lo
    while a < hi:
        frame = a + anchor_shift
        b = min(hi, a + length - frame % length)
        bounds.append((a, b))
        a = b
    return bounds


def make_plan(stages, length):
    """The chunk list: for each chunk its axis range and, per stage, its frame range
    (first frame, count) or None when the stage has no frame in the chunk."""
    if length < 1:
        raise PlanError("the chunk length must be at least 1")
    names = [s.name for s in stages]
    if "residualpack" in names and length % FILL_COLOUR_PERIOD:
        raise PlanError("the chunk length must be a multiple of %d when residualpack runs (its fill "
                        "colour is refreshed on frames divisible by %d)" % (FILL_COLOUR_PERIOD, FILL_COLOUR_PERIOD))
    link_stages(stages)
    ranges = [s.axis_range() for s in stages if s.frames]
    if not ranges:
        raise PlanError("TotalNumberOfFrames is 0: nothing to run")
    lo = min(r[0] for r in ranges)
    hi = max(r[1] for r in ranges)
    anchor = next(s for s in stages if s.name == "residualpack") if "residualpack" in names else stages[0]
    chunks = []
    for a, b in chunk_bounds(lo, hi, anchor.shift, length):
        per_stage = {}
        for s in stages:
            slo, shi = s.axis_range()
            x, y = max(a, slo), min(b, shi)
            per_stage[s.name] = (x + s.shift, y - x) if x < y else None
        chunks.append({"axis": (a, b), "stages": per_stage})
    return chunks


# ---- per-frame value files -------------------------------------------------------------

def value_tokens(text, needed, name):
    """The first `needed` numbers of a per-frame value file (white-space separated decimal
    numbers), as written. Raises PlanError when fewer readable numbers are there."""
    tokens = [t for t in re.split(_SPACE + "+", text, maxsplit=needed + 1) if t][:needed]
    for i, token in enumerate(tokens):
        if not _DECIMAL_RE.match(token):
            raise PlanError("%s: value %d '%s' is no decimal number" % (name, i + 1, token[:20]))
    if len(tokens) < needed:
        raise PlanError("%s holds %d numbers; the run reads %d (one per frame)" % (name, len(tokens), needed))
    return tokens


def nft_records(text, needed, name):
    """The first `needed` NFT records (27 numbers, comma after each but the last)."""
    records = []
    pos = 0
    while len(records) < needed:
        m = _NFT_RECORD_RE.match(text, pos)
        if not m:
            raise PlanError("%s: record %d is not 27 comma-separated decimal numbers; the run reads %d records"
                            % (name, len(records) + 1, needed))
        records.append(m.groups())
        pos = m.end()
    return records


def slice_text(kind, items, first, count):
    """Text of a value file holding items[first:first+count]."""
    part = items[first:first + count]
    if kind == "nft":
        return "".join(",".join(record) + "\n" for record in part)
    return "".join(token + "\n" for token in part)

"""The mode and packed-format table of depthpack, residualpack and viewsynth, as the programs
print it with --list-modes (each of the three prints the same table): a header line, then one
tab-separated line per mode of each program. Sizes are written relative to the picture: W, W/2,
H, H/2; '-' marks a column a mode does not have (depthpack writes no ResidualsBind).

  table = modetable.load(BIN_DIR)       # runs BIN_DIR/depthpack --list-modes (cached per program)
  table = modetable.parse(text)         # the same from a text, e.g. a fixture
  table.depthpack["QUARTER_STACK"].depthbind_size(1024, 768)   -> (512, 768)
  table.readers["QUARTER_L"].residualsbind_size(1024, 768)     -> (1024, 768)
  table.readers["QUARTER_L"].depthbind                          -> "QUARTER" (the mode feeding it)

Standard library only.
"""

import os
import re
import subprocess

LIST_OPTION = "--list-modes"
PROGRAM = "depthpack"  # any of the three prints the table
DEPTHPACK = "depthpack"
READERS = "residualpack,viewsynth"
GROUPS = ("two", "odd", "stack")

# Columns the scripts read, and their kind: name, int, size (W, W/2, H, H/2), or '-' allowed too.
COLUMNS = {
    "programs": "name", "mode": "name", "code": "int", "views": "int", "group": "name",
    "depthbind": "name", "depthbind_width": "W", "depthbind_height": "H", "depthbind_bands": "int",
    "depthbind_row_step": "int",
    "residualsbind_width": "W?", "residualsbind_height": "H?", "residuals_width": "W?",
    "residuals_height": "H?", "residuals_bands": "int?", "residuals_row_step": "int?",
}
_SIZE_RE = {"W": re.compile(r"W(?:/([1-9]\d*))?\Z"), "H": re.compile(r"H(?:/([1-9]\d*))?\Z")}
_INT_RE = re.compile(r"[0-9]+\Z")
_NAME_RE = re.compile(r"[A-Za-z0-9_,]+\Z")


class ModeTableError(Exception):
    """The table cannot be had: the program is missing or fails, or its text is not the table."""


def divisor(size):
    """The divisor of a size text: 1 for 'W' or 'H', 2 for 'W/2' ..."""
    return int(size.partition("/")[2] or 1)


class Mode:
    """One line of the table: the mode of one program (or of both readers)."""

    def __init__(self, fields):
        self.fields = fields
        self.programs = tuple(fields["programs"].split(","))
        self.name = fields["mode"]
        self.code = int(fields["code"])
        self.views = int(fields["views"])
        self.group = fields["group"]
        self.depthbind = fields["depthbind"]
        self.depthbind_bands = int(fields["depthbind_bands"])
        self.residuals_bands = int(fields["residuals_bands"]) if fields["residuals_bands"] != "-" else 0

    def _size(self, prefix, width, height):
        w, h = self.fields[prefix + "_width"], self.fields[prefix + "_height"]
        if w == "-":
            return None
        return width // divisor(w), height // divisor(h)

    def depthbind_size(self, width, height):
        """Luma size (w, h) of the DepthBind frames the mode writes or reads, for W x H pictures."""
        return self._size("depthbind", width, height)

    def residualsbind_size(self, width, height):
        """Luma size of the ResidualsBind frames; None for a depthpack mode."""
        return self._size("residualsbind", width, height)

    def residuals_size(self, width, height):
        """Size of the residuals' data region inside the ResidualsBind frame; None for depthpack."""
        return self._size("residuals", width, height)


class ModeTable:
    """The table's modes: `depthpack` and `readers` (residualpack and viewsynth), each a dict
    from Mode text to Mode in the programs' order."""

    def __init__(self, rows, text):
        self.rows = rows
        self.text = text
        self.depthpack = {m.name: m for m in rows if DEPTHPACK in m.programs}
        self.readers = {m.name: m for m in rows if "residualpack" in m.programs}

    def modes_of(self, program):
        return self.depthpack if program == DEPTHPACK else self.readers

    def reader_names(self):
        return list(self.readers)


def parse(text, source="the mode table"):
    """The table from its text; ModeTableError naming the line and column of what is wrong."""
    lines = text.split("\n")
    if lines and lines[-1] == "":
        lines.pop()
    if not lines:
        raise ModeTableError("%s is empty" % source)
    header = lines[0].split("\t")
    missing = [c for c in COLUMNS if c not in header]
    if missing:
        raise ModeTableError("%s: the header line lacks the column%s %s" % (source, "s" * (len(missing) > 1),
                                                                             ", ".join(missing)))
    rows = []
    for number, line in enumerate(lines[1:], 2):
        values = line.split("\t")
        if len(values) != len(header):
            raise ModeTableError("%s line %d: %d fields, the header has %d"
                                 % (source, number, len(values), len(header)))
        fields = dict(zip(header, values))
        for column, kind in COLUMNS.items():
            value = fields[column]
            if kind.endswith("?") and value == "-":
                continue
            kind = kind.rstrip("?")
            ok = (_NAME_RE.match(value) if kind == "name" else _INT_RE.match(value) if kind == "int"
                  else _SIZE_RE[kind].match(value))
            if not ok:
                raise ModeTableError("%s line %d: %s '%s' is not %s" % (
                    source, number, column, value,
                    {"name": "a name", "int": "a number", "W": "W or W/N", "H": "H or H/N"}[kind]))
        mode = Mode(fields)
        if mode.group not in GROUPS:
            raise ModeTableError("%s line %d: unknown group '%s'" % (source, number, mode.group))
        if (mode.residuals_bands == 0) != (mode.programs == (DEPTHPACK,)):
            raise ModeTableError("%s line %d: a ResidualsBind layout belongs to the reader modes only"
                                 % (source, number))
        rows.append(mode)
    table = ModeTable(rows, text)
    for program, modes in ((DEPTHPACK, table.depthpack), ("residualpack", table.readers)):
        if len(modes) != sum(1 for m in rows if program in m.programs):
            raise ModeTableError("%s: a mode of %s is listed twice" % (source, program))
    for mode in table.readers.values():
        if mode.depthbind not in table.depthpack:
            raise ModeTableError("%s: %s reads the DepthBind of %s, which is no depthpack mode"
                                 % (source, mode.name, mode.depthbind))
    return table


_CACHE = {}


def load(bin_dir, program=PROGRAM, hint=""):
    """The table as bin_dir/program --list-modes prints it. ModeTableError when the program is
    missing (the message ends in `hint`, e.g. ", or give --bin"), fails or prints no table."""
    path = os.path.join(os.path.abspath(bin_dir), program)
    try:
        st = os.stat(path)
    except OSError:
        st = None
    if st is None or not os.access(path, os.X_OK):
        raise ModeTableError("%s is missing: the mode table comes from its %s (build first%s)"
                             % (path, LIST_OPTION, hint))
    key = (path, st.st_size, st.st_mtime_ns)
    if key not in _CACHE:
        try:
            r = subprocess.run([path, LIST_OPTION], stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=60)
        except (OSError, subprocess.SubprocessError) as e:
            raise ModeTableError("cannot run %s %s: %s" % (path, LIST_OPTION, e))
        if r.returncode != 0 or r.stderr:
            raise ModeTableError("%s %s failed (exit %d)%s" % (path, LIST_OPTION, r.returncode,
                                                              ": " + r.stderr.decode(errors="replace").strip()
                                                              if r.stderr else ""))
        _CACHE[key] = parse(r.stdout.decode("ascii", errors="replace"), "%s %s" % (path, LIST_OPTION))
    return _CACHE[key]


def reader_mode_names(bin_dir):
    """The modes of residualpack and viewsynth, in their order (e.g. the demo's 'all')."""
    return load(bin_dir).reader_names()

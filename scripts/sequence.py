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
import json
import os
import shlex
import sys

import modetable  # scripts/modetable.py, beside this module
# This file is the command line (its docstring is its --help); the subjects are in the modules
# beside it: the files a description names, the checks of a description, the camera roles, what
# the demo gets (paths, shell assignments, conversions), the description of a scene mkscene wrote.
from sequencecheck import check_description
from sequencedemo import assignments, load, prepare
from sequencefiles import Refused
from sequenceroles import GROUPS, group_text, groups_of, resolve_roles, roles_text
from sequencescene import dump, scene_description, write_if_changed

HERE = os.path.dirname(os.path.abspath(__file__))
BIN_DIR = os.path.join(HERE, "..", "build", "bin")
DESCRIPTION_FILE = "dataset.json"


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


def parse_args(argv):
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
    return parser.parse_args(argv)


class Place:
    """What an error line names before its message: the description a command has reached."""

    def __init__(self):
        self.text = ""


def main(argv=None):
    args = parse_args(argv)
    where = Place()
    try:
        table = mode_table(args.bin)
        return COMMANDS[args.command](args, table, where)
    except Refused as e:
        print("%s: %s%s" % (args.prog, where.text, e), file=sys.stderr)
        return 1
    except OSError as e:
        print("%s: %s%s: %s" % (args.prog, where.text, e.filename or "", e.strerror or e), file=sys.stderr)
        return 1


def scene_command(args, table, where):
    where.text = os.path.join(args.folder, DESCRIPTION_FILE) + ": "
    write_if_changed(os.path.join(args.folder, DESCRIPTION_FILE), dump(scene_description(args.folder, table)))
    return 0


def check_command(args, table, where):
    where.text = args.description + ": "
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


def prepare_command(args, table, where):
    modes = parse_modes(args.modes, table)
    where.text = args.description + ": "
    seq = load(args.description, modes, table, os.path.abspath(args.out), args.generated)
    prepare(seq)
    return 0


def load_command(args, table, where):
    modes = parse_modes(args.modes, table)
    out = os.path.abspath(args.out)
    names, lines = [], []
    for entry in args.entries:
        kind, _, value = entry.partition(":")
        where.text = ""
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
            where.text = value + ": " if kind != "name" else path + ": "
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


COMMANDS = {"scene": scene_command, "check": check_command, "prepare": prepare_command, "load": load_command}


if __name__ == "__main__":
    sys.exit(main())

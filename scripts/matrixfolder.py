"""The run matrix of scripts/demomatrix.py and the state of its folder: the cells of the
options, what decides their outputs (a rerun with others is refused), when a cell and the scene
are done, the runner's lock, the matrix's live Slurm jobs, and the clearing of the merged files,
the views or the whole matrix."""

import fcntl
import functools
import hashlib
import os
import shutil
import socket

import chunkfiles
import chunkslurm
import sequence
import sequencefiles
from chunkplan import PlanError

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
DEMO = os.path.join(ROOT, "scripts", "demo.sh")
MATRIX_FILE = "matrix.json"
SUBMIT_FILE = "submissions.json"
PREP_STATUS = "prep.status"
LOCK_FILE = "matrix.lock"
PROGRAMS = ("depthpack", "residualpack", "viewsynth", "mkscene", "yuvpsnr", "yuvpng")
# Folders of the matrix's own at the top of DIR; every other folder there is a view of the cells.
OWN_FOLDERS = ("cells", "prep", "slurm", "report")
MERGED_FILES = ("report.txt", "results.tsv", "rate_quality.tsv", "bd_rate.tsv", "run.json", "report.html",
                "report.log")
# Previews a cell draws from its own tables only; the merge draws them from the merged ones.
DRAWN_PREVIEWS = ("rate_quality.png", "scene_frame_psnr.png")


def words(text):
    return text.replace(",", " ").split()


@functools.lru_cache(maxsize=None)
def mode_table(build):
    """{mode: (depthpack mode, placement group)} of the programs in BUILD/bin, as demo.sh reads it."""
    try:
        return sequence.mode_table(os.path.join(os.path.abspath(build), "bin"))
    except sequencefiles.Refused as e:
        raise PlanError(str(e))


def modes_of(opts):
    return words(" ".join(mode_table(opts.build)) if opts.modes == "all" else opts.modes)


def cells_of(opts):
    modes = modes_of(opts)
    qps = words(opts.qps) if opts.codec else [None]
    return [{"dataset": d, "mode": m, "qp": q, "name": "%s_%s%s" % (d, m, "_qp%s" % q if q else "")}
            for d in words(opts.datasets) for m in modes for q in qps]


def cell_folder(out, cell):
    return os.path.join(out, "cells", cell["name"])


# ---- the matrix and its state -------------------------------------------------------------

def program_hashes(build):
    """SHA-256 of each program the cells run: a rebuilt program makes another matrix."""
    hashes = {}
    for name in PROGRAMS:
        digest = hashlib.sha256()
        try:
            with open(os.path.join(build, "bin", name), "rb") as f:
                for block in iter(lambda: f.read(1 << 20), b""):
                    digest.update(block)
            hashes[name] = digest.hexdigest()
        except OSError:
            hashes[name] = None
    return hashes


def identity(matrix):
    """(entry, value) of everything that decides the cells' outputs, in the order a refused rerun
    names them; the scene's size and frames only when the scene is part of the matrix, the
    QPs only with the codec. The BD-rate reference is the merge's alone and may change."""
    scene = "scene" in (matrix.get("datasets") or [])
    return [("datasets", matrix.get("datasets")), ("modes", matrix.get("modes")),
            ("codec", matrix.get("codec")), ("qps", matrix.get("qps") if matrix.get("codec") else None),
            ("frames", matrix.get("frames") if scene else None), ("size", matrix.get("size") if scene else None),
            ("data", matrix.get("data")), ("build", matrix.get("build")), ("programs", matrix.get("programs"))]


def shown(value):
    if value is None:
        return "none"
    if isinstance(value, bool):
        return "yes" if value else "no"
    if isinstance(value, list):
        return " ".join(value)
    return str(value) or "default"


def matrix_difference(old, new):
    """The first entry in which two matrices differ, as a phrase; None when they are the same."""
    for (name, before), (_, after) in zip(identity(old), identity(new)):
        if before == after:
            continue
        if name == "programs" and before and after:
            changed = [p for p in PROGRAMS if before.get(p) != after.get(p)]
            return "the program%s %s in %s/bin differ%s from the ones that ran its cells" % (
                "s" if len(changed) > 1 else "", ", ".join(changed), new["build"], "" if len(changed) > 1 else "s")
        if name == "programs":
            return "it names no programs' checksums (made by an older demomatrix.py)"
        return "--%s: %s there, %s now" % (name, shown(before), shown(after))
    return None


def cell_outputs(folder):
    """{path relative to the cell folder: size} of the tables and of every sequence and stream
    the cell wrote (the shared scene's own files left out)."""
    found = {}
    for top, _, files in os.walk(folder):
        rel = os.path.relpath(top, folder)
        if rel == ".":
            names = [f for f in files if f in ("results.tsv", "rate_quality.tsv")]
        elif rel == "scene":
            continue
        else:
            names = [f for f in files if f.endswith((".yuv", ".hevc"))]
        for name in names:
            path = os.path.normpath(os.path.join(rel, name))
            found[path] = os.path.getsize(os.path.join(top, name))
    return found


def cell_done(out, cell):
    """True when the cell's status says exit 0 and every output it recorded has its size."""
    folder = cell_folder(out, cell)
    status = chunkfiles.read_json(os.path.join(folder, "cell.status"))
    if not status or status.get("exit") != 0 or not status.get("outputs"):
        return False
    for rel, size in status["outputs"].items():
        try:
            if os.path.getsize(os.path.join(folder, rel)) != size:
                return False
        except OSError:
            return False
    return True


def prep_done(out):
    status = chunkfiles.read_json(os.path.join(out, PREP_STATUS))
    stamp = os.path.join(out, "prep", "scene", ".demo-stamp")
    return bool(status) and status.get("exit") == 0 and os.path.isfile(stamp)


def take_lock(out):
    """One runner per matrix folder: an exclusive lock on DIR/matrix.lock, which the system lets
    go when the runner ends, however it ends."""
    handle = open(os.path.join(out, LOCK_FILE), "a+")
    try:
        fcntl.flock(handle, fcntl.LOCK_EX | fcntl.LOCK_NB)
    except OSError:
        handle.seek(0)
        holder = handle.read().strip() or "another runner"
        handle.close()
        raise PlanError("%s is in use by %s; wait for it to end, or give another --out" % (out, holder))
    handle.seek(0)
    handle.truncate()
    handle.write("the runner on %s, process %d\n" % (socket.gethostname(), os.getpid()))
    handle.flush()
    return handle


def live_jobs_of(out):
    """{task: state} of the matrix's recorded Slurm jobs that are still queued or running."""
    sub = chunkfiles.read_json(os.path.join(out, SUBMIT_FILE))
    if not sub or not shutil.which("squeue"):
        return {}
    return chunkslurm.live_jobs(sub.get("jobs", []) + ([sub["tables"]] if sub.get("tables") else []))


def remove_view(path):
    """Removes a view of the cells: its links and then its folders, once empty. Anything else
    in it (no view puts a file there) stays."""
    if os.path.islink(path):
        os.unlink(path)
        return
    for top, dirs, files in os.walk(path, topdown=False):
        for name in files + dirs:
            entry = os.path.join(top, name)
            if os.path.islink(entry):
                os.unlink(entry)
            elif os.path.isdir(entry):
                try:
                    os.rmdir(entry)
                except OSError:
                    pass
    try:
        os.rmdir(path)
    except OSError:
        pass


def clear_merged(out):
    """Removes what the merge writes: the tables, plots, report page, run.json and the views."""
    for name in MERGED_FILES:
        if os.path.lexists(os.path.join(out, name)):
            os.remove(os.path.join(out, name))
    for name in DRAWN_PREVIEWS:
        for path in (os.path.join(out, "previews", name), os.path.join(out, "previews", name + ".log")):
            if os.path.lexists(path):
                os.remove(path)
    if os.path.isdir(os.path.join(out, "report")):
        shutil.rmtree(os.path.join(out, "report"))
    for name in os.listdir(out):
        path = os.path.join(out, name)
        if name not in OWN_FOLDERS and os.path.isdir(path):
            remove_view(path)


def clear_matrix(out):
    """Removes everything of an earlier matrix in DIR (--fresh)."""
    clear_merged(out)
    for name in ("cells", "prep", "slurm"):
        if os.path.isdir(os.path.join(out, name)):
            shutil.rmtree(os.path.join(out, name))
    for name in ("prep.log", PREP_STATUS, SUBMIT_FILE, MATRIX_FILE):
        if os.path.lexists(os.path.join(out, name)):
            os.remove(os.path.join(out, name))

#!/usr/bin/env python3
"""The main job's run matrix (datasets x modes x QPs) as one job per cell, on Slurm or local
processes, with the tables, plots and report page of scripts/demo.sh made at the end.

  scripts/demomatrix.py --out DIR [--local -j N] [--codec] [--datasets ...] [--modes ...] [--qps ...]

Each cell is one scripts/demo.sh run (one dataset, one mode, with --codec one QP) in
DIR/cells/<dataset>_<mode>[_qp<QP>]; the generated scene is made once, by a first job, and
shared. The final step merges the cells' results.tsv and rate_quality.tsv into DIR in the order
of one local demo run. Every file a cell writes has the bytes of the same file of a local run;
only the seconds-per-frame columns of the tables differ, as between any two runs. With --codec
and at least 4 QPs it also writes bd_rate.tsv, the BD-rate table of the merged curves as the
demo writes it (scripts/demotables.py computes all three tables for both). Then DIR gets the
rest of a demo run's folder: the cells' run folders and previews as links into the cells
(DIR/<dataset>/<mode>/..., DIR/previews/), the plots drawn from the merged tables
(previews/rate_quality.png, previews/scene_frame_psnr.png), run.json and report.html.

The same command again redoes only the cells that did not finish (a cell is done when its
cell.status says exit 0 and every output it recorded there has its recorded size), then merges;
--fresh starts over. DIR/matrix.json keeps what decides the cells' outputs; a rerun with other
options is refused, as is one while jobs of the matrix are still queued or running.
"""

import argparse
import concurrent.futures
import functools
import fcntl
import hashlib
import os
import shutil
import socket
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import chunkfiles  # noqa: E402
import chunkslurm  # noqa: E402
import bdcurves  # noqa: E402
import demofigures  # noqa: E402
import sequence  # noqa: E402
import sequencefiles  # noqa: E402
from chunkplan import PlanError  # noqa: E402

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


def demo_args(matrix, extra):
    args = ["bash", DEMO, "--skip-build", "--build", matrix["build"], "--frames", matrix["frames"],
            "--size", matrix["size"]]
    if matrix["data"]:
        args += ["--data", matrix["data"]]
    return args + extra


def run_logged(args, log):
    with open(log, "wb") as out:
        return subprocess.call(args, stdout=out, stderr=subprocess.STDOUT)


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


# ---- the jobs -------------------------------------------------------------------------------

def prepare(out):
    """Makes the generated scene once (a demo run of its cheapest mode)."""
    matrix = chunkfiles.read_json(os.path.join(out, MATRIX_FILE))
    prep = os.path.join(out, "prep")
    rc = run_logged(demo_args(matrix, ["--datasets", "scene", "--modes", "QUARTER", "--out", prep]),
                    os.path.join(out, "prep.log"))
    chunkfiles.write_json(os.path.join(out, PREP_STATUS), {"exit": rc})
    return rc


def share_scene(source, folder):
    """The generated scene's files (not the run folders beside them) linked into a cell's scene
    folder, with the stamp that tells demo.sh they are up to date."""
    os.makedirs(folder, exist_ok=True)
    for name in os.listdir(source):
        path = os.path.join(source, name)
        target = os.path.join(folder, name)
        if os.path.isfile(path) and not os.path.lexists(target):
            try:
                os.link(path, target)  # a hard link: demo.sh measures file sizes with stat
            except OSError:
                shutil.copy2(path, target)


def run_cell(out, index):
    matrix = chunkfiles.read_json(os.path.join(out, MATRIX_FILE))
    cell = matrix["cells"][index]
    folder = cell_folder(out, cell)
    os.makedirs(folder, exist_ok=True)
    # demo.sh's mark of an output folder it owns: it then takes the cell's own log beside it (and
    # keeps a shared scene as its cache) instead of refusing the folder as holding other files.
    open(os.path.join(folder, ".demo-output"), "w").close()
    if cell["dataset"] == "scene":
        share_scene(os.path.join(out, "prep", "scene"), os.path.join(folder, "scene"))
    extra = ["--datasets", cell["dataset"], "--modes", cell["mode"], "--out", folder]
    if cell["qp"]:
        extra += ["--codec", "--qps", cell["qp"]]
    rc = run_logged(demo_args(matrix, extra), os.path.join(folder, "demo.log"))
    status = {"exit": rc}
    if rc == 0:
        status["outputs"] = cell_outputs(folder)
    chunkfiles.write_json(os.path.join(folder, "cell.status"), status)
    return rc


# ---- the merge ------------------------------------------------------------------------------

def read_rows(path):
    """(header, rows) of a cell's table, (None, []) when the cell wrote none."""
    try:
        return demofigures.read_table(path)
    except demofigures.TableError:
        return None, []


def link(target, path):
    os.symlink(os.path.relpath(target, os.path.dirname(path)), path)


def overlay(view, source, skip=()):
    """Links into VIEW every entry of SOURCE that VIEW lacks. A folder that two sources both
    have becomes a real folder holding the links of both (the first one's entries win), so the
    QP cells of one run fill one run folder with their codec/qp<QP> folders."""
    os.makedirs(view, exist_ok=True)
    for name in sorted(os.listdir(source)):
        src, dst = os.path.join(source, name), os.path.join(view, name)
        if name in skip:
            continue
        if not os.path.lexists(dst):
            link(src, dst)
        elif os.path.isdir(src) and not os.path.islink(src) and os.path.isdir(dst):
            if os.path.islink(dst):
                first = os.path.realpath(dst)
                os.unlink(dst)
                overlay(dst, first)
            overlay(dst, src)


def inputs_cell(matrix, ds):
    """The first cell whose <dataset>_inputs.png shows the cameras a local run's preview shows:
    those of QUARTER_ODD's placement when one of the modes places cameras as it does, else those
    of the first mode (scripts/sequence.py's rule)."""
    cells = [c for c in matrix["cells"] if c["dataset"] == ds]
    table = mode_table(matrix["build"])
    odd = [c for c in cells if table[c["mode"]][1] == table["QUARTER_ODD"][1]]
    return (odd or cells)[0]


def make_views(out, matrix):
    """The cells' dataset folders (the scene, run and depthpack folders) and previews as the
    folders of one demo run, linked into the cells in the matrix's order."""
    for cell in matrix["cells"]:
        folder, ds = cell_folder(out, cell), cell["dataset"]
        if os.path.isdir(os.path.join(folder, ds)):
            overlay(os.path.join(out, ds), os.path.join(folder, ds))
        if os.path.isdir(os.path.join(folder, "previews")):
            skip = DRAWN_PREVIEWS + (() if inputs_cell(matrix, ds) is cell else (ds + "_inputs.png",))
            overlay(os.path.join(out, "previews"), os.path.join(folder, "previews"), skip)


def merged_settings(out, matrix, results):
    """run.json of the merged run for scripts/report.py: the settings of the first cell's, the
    matrix's modes and QPs, the datasets in the order of results.tsv, and per dataset and mode
    the ground truth files, named through the views as a local run names them."""
    first, sequences = None, {}
    for cell in matrix["cells"]:
        folder = cell_folder(out, cell)
        data = chunkfiles.read_json(os.path.join(folder, "run.json"))
        if not data:
            continue
        first = first or data
        prefix = folder + os.sep
        for ds, seq in data.get("sequences", {}).items():
            entry = sequences.setdefault(ds, dict(seq, truths={}))
            for mode, truths in seq.get("truths", {}).items():
                entry["truths"].setdefault(mode, {k: os.path.join(out, p[len(prefix):]) if p.startswith(prefix) else p
                                                  for k, p in truths.items()})
    if first is None:
        return None
    datasets = []
    for row in results:
        if row[0] not in datasets:
            datasets.append(row[0])
    settings = dict(first, modes=matrix["modes"], datasets=datasets, bd_reference=matrix["bd_reference"],
                    qps=[int(q) for q in matrix["qps"]], codec=matrix["codec"])
    settings["sequences"] = {ds: sequences[ds] for ds in datasets if ds in sequences}
    return settings


# demo.sh's plot functions (scripts/demo/plots.sh), run as they are.
PLOTS_SH = '. "$ROOT/scripts/demo/chain.sh" && . "$ROOT/scripts/demo/plots.sh" && "$@"'


def demo_plot(args, env=None):
    env = dict(os.environ, ROOT=ROOT, DEMO_PYTHON=sys.executable, **(env or {}))
    return subprocess.call(["bash", "-c", PLOTS_SH, "plots"] + args, env=env, stdout=subprocess.DEVNULL,
                           stderr=subprocess.DEVNULL)


def report_python():
    """An interpreter with numpy and matplotlib for scripts/report.py (Debian's python3 may have
    them where the one running this lacks them)."""
    for python in (sys.executable, "/usr/bin/python3"):
        if os.access(python, os.X_OK) and subprocess.call([python, "-c", "import numpy, matplotlib"],
                                                          stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL) == 0:
            return python
    return None


def draw(out, matrix, results):
    """The plots and report page of a demo run's end, from the merged tables; their lines."""
    lines = []
    previews = os.path.join(out, "previews")
    os.makedirs(previews, exist_ok=True)
    if matrix["codec"] and os.path.exists(os.path.join(out, "rate_quality.tsv")):
        png = os.path.join(previews, "rate_quality.png")
        if demo_plot(["plot_rate_quality", os.path.join(out, "rate_quality.tsv"), png]) != 0:
            lines.append("(the rate-quality plot failed; see %s.log)" % png)
        runs = [os.path.join(out, "scene", m) for m in matrix["modes"]
                if os.path.isfile(os.path.join(out, "scene", m, "frame_psnr.tsv"))]
        if runs:
            png = os.path.join(previews, "scene_frame_psnr.png")
            if demo_plot(["plot_frame_psnr", png] + runs, {"DS_FRAMES_SCENE": matrix["frames"]}) != 0:
                lines.append("(the per-frame PSNR plot failed; see %s.log)" % png)
    lines.append("Previews: %s" % previews)
    settings = merged_settings(out, matrix, results)
    python = report_python()
    log = os.path.join(out, "report.log")
    if settings and python and os.path.exists(os.path.join(out, "results.tsv")):
        chunkfiles.write_json(os.path.join(out, "run.json"), settings)
        if run_logged([python, os.path.join(ROOT, "scripts", "report.py"), out], log) == 0:
            os.remove(log)
            return lines + ["Report: file://%s" % os.path.join(out, "report.html")]
    elif not os.path.exists(log):
        with open(log, "w") as f:
            f.write("no %s\n" % ("cell's run.json or results.tsv" if python else "python3 with numpy and "
                                 "matplotlib (scripts/deps.sh python3-numpy python3-matplotlib)"))
    return lines + ["(the report page failed; see %s)" % log]


def assemble(out):
    """Merges the cells' tables in the order of one local run, reports missing cells, and draws
    the plots and the report page from the merged tables."""
    matrix = chunkfiles.read_json(os.path.join(out, MATRIX_FILE))
    clear_merged(out)
    results, rate, failed = [], [], []
    header_r = header_q = None
    seen = set()
    for cell in matrix["cells"]:
        folder = cell_folder(out, cell)
        status = chunkfiles.read_json(os.path.join(folder, "cell.status"))
        if not status or status["exit"] != 0:
            failed.append("%s: %s" % (cell["name"], "exit %d, see %s/demo.log" % (status["exit"], folder)
                                      if status else "did not run"))
        h, rows = read_rows(os.path.join(folder, "results.tsv"))
        header_r = header_r or h
        first_of_run = (cell["dataset"], cell["mode"]) not in seen
        seen.add((cell["dataset"], cell["mode"]))
        if first_of_run:
            results += rows
        h, rows = read_rows(os.path.join(folder, "rate_quality.tsv"))
        header_q = header_q or h
        rate += [r for r in rows if first_of_run or r[2] != "raw"]
    lines = ["%d cells, %d failed" % (len(matrix["cells"]), len(failed))] + failed
    prep = chunkfiles.read_json(os.path.join(out, PREP_STATUS))
    if any(c["dataset"] == "scene" for c in matrix["cells"]) and not (prep and prep["exit"] == 0):
        lines.append("making the scene: %s" % ("exit %d, see %s/prep.log" % (prep["exit"], out) if prep
                                               else "did not run"))
    if header_r:
        demofigures.write_table(os.path.join(out, "results.tsv"), header_r, results)
        lines += ["", "results.tsv:"] + demofigures.results_lines(results)
    if header_q and matrix["codec"]:
        demofigures.write_table(os.path.join(out, "rate_quality.tsv"), header_q, rate)
        lines += ["", "rate_quality.tsv:"] + demofigures.rate_quality_lines(rate)
        if len({c["qp"] for c in matrix["cells"]}) >= bdcurves.MIN_POINTS:
            reference = matrix.get("bd_reference", bdcurves.BD_REFERENCE)
            try:
                tables, notes = bdcurves.bd_tables(header_q, rate, reference, bdcurves.BD_QUALITIES)
                demofigures.write_table(os.path.join(out, "bd_rate.tsv"), demofigures.BD_COLUMNS,
                                       [r for _, rows in tables for r in rows])
                lines += ["", "bd_rate.tsv (against %s):" % reference] + bdcurves.bd_report(tables)
                lines += ["BD-rate: " + n for n in notes]
            except demofigures.TableError as e:
                lines += ["", "bd_rate.tsv: %s" % e]
    make_views(out, matrix)
    lines += [""] + draw(out, matrix, results)
    chunkfiles.report(out, lines, quiet=False)
    return 1 if failed else 0


# ---- command line ---------------------------------------------------------------------------

def parse_args(argv):
    p = argparse.ArgumentParser(prog="demomatrix.py", description="The demo's run matrix, one job per cell.",
                                epilog="The same command again redoes only the cells that did not finish.")
    p.add_argument("--out", required=True, help="output folder (on a file system all nodes share)")
    p.add_argument("--datasets", default="moebius reindeer scene")
    p.add_argument("--modes", default="QUARTER_ODD_L QUARTER_L", help="modes or 'all'")
    p.add_argument("--qps", default="22 27 32 37")
    p.add_argument("--codec", action="store_true", help="x265/ffmpeg round trip, one cell per QP")
    p.add_argument("--bd-reference", default=bdcurves.BD_REFERENCE, metavar="MODE",
                   help="the mode the BD-rate table compares every other mode with (default %(default)s)")
    p.add_argument("--frames", default="10", help="frames of the generated scene")
    p.add_argument("--size", default="1024x768", help="picture size of the generated scene")
    p.add_argument("--data", help="the sample data folder (demo.sh's default when not given)")
    p.add_argument("--build", default=os.path.join(ROOT, "build"), help="build folder with bin/")
    p.add_argument("--local", action="store_true", help="local processes instead of Slurm")
    p.add_argument("-j", "--jobs", type=int, default=os.cpu_count(), help="local processes (--local)")
    p.add_argument("--no-wait", action="store_true", help="return after submitting (Slurm)")
    p.add_argument("--fresh", action="store_true", help="discard an earlier matrix in --out and start over")
    chunkslurm.add_slurm_options(p, "CPUs of each cell job and of the scene job (not of the tables job)")
    return p.parse_args(argv)


def check_options(opts, cells):
    modes = list(mode_table(opts.build))
    for mode in [c["mode"] for c in cells] + [opts.bd_reference]:
        if mode not in modes:
            raise PlanError("unknown mode '%s'; modes: %s" % (mode, " ".join(modes)))
    for ds in words(opts.datasets):
        if ds in OWN_FOLDERS + ("previews",):
            raise PlanError("a dataset named '%s' would take the matrix's own folder of that name" % ds)
    if not cells:
        raise PlanError("the matrix has no cells (--datasets and --modes name none)")


def submit(out, matrix, redo, opts, with_prep):
    """The scene job (when needed), the cells to redo as one job array after it, and the tables
    job after the array; every job with the same sbatch options, except that only the scene and
    cell jobs ask for --cpus-per-task. Job names carry the matrix: qrj-<basename of DIR>-..."""
    me = os.path.abspath(__file__)
    tag = "qrj-%s-" % os.path.basename(out)
    common = ["--chdir=" + out] + chunkslurm.sbatch_options(opts)
    cpus = "--cpus-per-task=%s" % opts.cpus_per_task
    jobs = []

    def record(final=None):
        # After every submission, so that a rerun sees the jobs even if a later sbatch fails.
        chunkfiles.write_json(os.path.join(out, SUBMIT_FILE), {"jobs": jobs, "tables": final})

    if with_prep:
        jobs.append(chunkslurm.sbatch(["--job-name=" + tag + "scene",
                                     "--output=" + os.path.join(out, "slurm", "prep.out")] + common
                                    + [chunkslurm.job_script(out, "prepare", [me, "--prepare", out])]))
        record()
    array = ",".join(str(i) for i in redo) + ("%%%d" % opts.max_parallel if opts.max_parallel else "")
    jobs.append(chunkslurm.sbatch(["--job-name=" + tag + "cell", "--array=" + array,
                                 "--output=" + os.path.join(out, "slurm", "cell-%a.out")] + common
                                + (["--dependency=afterok:" + jobs[0]] if with_prep else [])
                                + [chunkslurm.job_script(out, "cell", [me, "--cell", out])]))
    record()
    final = chunkslurm.sbatch(["--job-name=" + tag + "tables", "--dependency=afterany:" + jobs[-1],
                             "--output=" + os.path.join(out, "slurm", "tables.out")]
                            + [a for a in common if a != cpus]
                            + [chunkslurm.job_script(out, "tables", [me, "--assemble", out])])
    record(final)
    return jobs, final


def refuse_live_jobs(out):
    """Refuses a run while jobs of the matrix are queued or running: they write into the folder."""
    live = live_jobs_of(out)
    if live:
        tasks = sorted(live)
        raise PlanError("jobs of this matrix are still queued or running (%s%s); wait for them to end, or "
                        "cancel them: scancel %s" % (", ".join("%s %s" % (t, live[t]) for t in tasks[:4]),
                                                     ", ..." if len(tasks) > 4 else "",
                                                     " ".join(sorted({t.split("_")[0] for t in tasks}))))


def run_matrix(opts, out, matrix):
    """Runs the cells that are not done (all with --fresh or a new folder), then the merge;
    returns the exit status, or None after a Slurm run (the caller reads the report)."""
    cells = matrix["cells"]
    old = chunkfiles.read_json(os.path.join(out, MATRIX_FILE))
    if old and not opts.fresh:
        difference = matrix_difference(old, matrix)
        if difference:
            raise PlanError("%s holds another matrix (%s); give another --out, or --fresh to start over"
                            % (out, difference))
    if opts.fresh:
        clear_matrix(out)
        old = None
    chunkfiles.write_json(os.path.join(out, MATRIX_FILE), matrix)
    redo = [i for i, c in enumerate(cells) if not (old and cell_done(out, c))]
    if old:
        if not redo:
            print("all %d cells already done" % len(cells))
            return assemble(out)
        print("resuming: %d of %d cells done; redoing %s" % (
            len(cells) - len(redo), len(cells), ", ".join(cells[i]["name"] for i in redo)))
    clear_merged(out)
    for i in redo:  # a cell runs again from an empty folder
        if os.path.isdir(cell_folder(out, cells[i])):
            shutil.rmtree(cell_folder(out, cells[i]))
    with_prep = any(cells[i]["dataset"] == "scene" for i in redo) and not prep_done(out)
    if opts.local:
        if with_prep and prepare(out) != 0:
            raise PlanError("making the scene failed, see %s/prep.log" % out)
        with concurrent.futures.ThreadPoolExecutor(max_workers=max(1, opts.jobs)) as pool:
            list(pool.map(lambda i: run_cell(out, i), redo))
        return assemble(out)
    jobs, final = submit(out, matrix, redo, opts, with_prep)
    print("submitted: %d cells as job array %s%s; tables job %s" % (
        len(redo), jobs[-1], " after scene job %s" % jobs[0] if with_prep else "", final))
    if opts.no_wait:
        return 0
    chunkslurm.wait_for({"jobs": [{"job": j} for j in jobs], "assemble": final}, opts.poll)
    report = os.path.join(out, "report.txt")
    if not os.path.exists(report):
        return assemble(out)
    with open(report) as f:
        text = f.read()
    print(text, end="")
    return 0 if text.startswith("%d cells, 0 failed" % len(cells)) else 1


def main(argv):
    if argv[:1] == ["--prepare"]:
        return prepare(argv[1])
    if argv[:1] == ["--cell"]:
        return run_cell(argv[1], int(os.environ["SLURM_ARRAY_TASK_ID"]))
    if argv[:1] == ["--assemble"]:
        return assemble(argv[1])
    opts = parse_args(argv)
    out = os.path.abspath(opts.out)
    build = os.path.abspath(opts.build)
    try:
        if not os.access(os.path.join(build, "bin", "viewsynth"), os.X_OK):
            raise PlanError("no programs in %s/bin (build first: scripts/build.sh)" % build)
        cells = cells_of(opts)
        check_options(opts, cells)
        if os.path.exists(out) and not os.path.isdir(out):
            raise PlanError("--out: %s is a file, not a folder" % out)
        foreign = os.path.isdir(out) and set(os.listdir(out)) - {LOCK_FILE}
        if foreign and not os.path.exists(os.path.join(out, MATRIX_FILE)):
            raise PlanError("%s holds files of no matrix (no %s); give a new or empty folder" % (out, MATRIX_FILE))
        os.makedirs(out, exist_ok=True)
        matrix = {"cells": cells, "datasets": words(opts.datasets), "modes": modes_of(opts), "qps": words(opts.qps),
                  "codec": opts.codec, "frames": opts.frames, "size": opts.size, "bd_reference": opts.bd_reference,
                  "data": os.path.abspath(opts.data) if opts.data else "", "build": build,
                  "programs": program_hashes(build)}
        with take_lock(out):  # held until this runner ends
            refuse_live_jobs(out)
            return run_matrix(opts, out, matrix)
    except PlanError as e:
        print("demomatrix: %s" % e, file=sys.stderr)
        return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))

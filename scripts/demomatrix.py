#!/usr/bin/env python3
"""The main job's run matrix (datasets x modes x QPs) as one job per cell, on Slurm or local
processes, with the tables of scripts/demo.sh assembled at the end.

  scripts/demomatrix.py --out DIR [--local -j N] [--codec] [--datasets ...] [--modes ...] [--qps ...]

Each cell is one scripts/demo.sh run (one dataset, one mode, with --codec one QP) in
DIR/cells/<dataset>_<mode>[_qp<QP>]; the generated scene is made once, by a first job, and
shared. The final step merges the cells' results.tsv and rate_quality.tsv into DIR in the order
of one local demo run. Every file a cell writes has the bytes of the same file of a local run;
only the seconds-per-frame columns of the tables differ, as between any two runs. With --codec
and at least 4 QPs it also writes bd_rate.tsv, the BD-rate table of the merged curves as the
demo writes it (scripts/demotables.py computes all three tables for both).
"""

import argparse
import concurrent.futures
import json
import os
import shutil
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import chunkrun  # noqa: E402
import demotables  # noqa: E402
from chunkplan import PlanError  # noqa: E402

ROOT = chunkrun.ROOT
DEMO = os.path.join(ROOT, "scripts", "demo.sh")
MATRIX_FILE = "matrix.json"
ALL_MODES = "QUARTER QUARTER_L QUARTER_STACK HALF_QUARTER_STACK QUARTER_ODD QUARTER_ODD_L FULL_ODD_L"


def words(text):
    return text.replace(",", " ").split()


def cells_of(opts):
    modes = words(ALL_MODES if opts.modes == "all" else opts.modes)
    qps = words(opts.qps) if opts.codec else [None]
    return [{"dataset": d, "mode": m, "qp": q, "name": "%s_%s%s" % (d, m, "_qp%s" % q if q else "")}
            for d in words(opts.datasets) for m in modes for q in qps]


def demo_args(matrix, extra):
    args = ["bash", DEMO, "--skip-build", "--build", matrix["build"], "--frames", matrix["frames"],
            "--size", matrix["size"]]
    if matrix["data"]:
        args += ["--data", matrix["data"]]
    return args + extra


def run_logged(args, log):
    with open(log, "wb") as out:
        return subprocess.call(args, stdout=out, stderr=subprocess.STDOUT)


def prepare(out):
    """Makes the generated scene once (a demo run of its cheapest mode)."""
    matrix = chunkrun.read_json(os.path.join(out, MATRIX_FILE))
    prep = os.path.join(out, "prep")
    return run_logged(demo_args(matrix, ["--datasets", "scene", "--modes", "QUARTER", "--out", prep]),
                      os.path.join(out, "prep.log"))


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
    matrix = chunkrun.read_json(os.path.join(out, MATRIX_FILE))
    cell = matrix["cells"][index]
    folder = os.path.join(out, "cells", cell["name"])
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
    chunkrun.write_json(os.path.join(folder, "cell.status"), {"exit": rc})
    return rc


def read_rows(path):
    """(header, rows) of a cell's table, (None, []) when the cell wrote none."""
    try:
        return demotables.read_table(path)
    except demotables.TableError:
        return None, []


def assemble(out):
    """Merges the cells' tables in the order of one local run; reports missing cells."""
    matrix = chunkrun.read_json(os.path.join(out, MATRIX_FILE))
    results, rate, failed = [], [], []
    header_r = header_q = None
    seen = set()
    for cell in matrix["cells"]:
        folder = os.path.join(out, "cells", cell["name"])
        status = chunkrun.read_json(os.path.join(folder, "cell.status"))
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
    if header_r:
        demotables.write_table(os.path.join(out, "results.tsv"), header_r, results)
        lines += ["", "results.tsv:"] + demotables.results_lines(results)
    if header_q and matrix["codec"]:
        demotables.write_table(os.path.join(out, "rate_quality.tsv"), header_q, rate)
        lines += ["", "rate_quality.tsv:"] + demotables.rate_quality_lines(rate)
        if len({c["qp"] for c in matrix["cells"]}) >= demotables.MIN_POINTS:
            reference = matrix.get("bd_reference", demotables.BD_REFERENCE)
            try:
                tables, notes = demotables.bd_tables(header_q, rate, reference, demotables.BD_QUALITIES)
                demotables.write_table(os.path.join(out, "bd_rate.tsv"), demotables.BD_COLUMNS,
                                       [r for _, rows in tables for r in rows])
                lines += ["", "bd_rate.tsv (against %s):" % reference] + demotables.bd_report(tables)
                lines += ["BD-rate: " + n for n in notes]
            except demotables.TableError as e:
                lines += ["", "bd_rate.tsv: %s" % e]
    chunkrun.report(out, lines, quiet=False)
    return 1 if failed else 0


def parse_args(argv):
    p = argparse.ArgumentParser(prog="demomatrix.py", description="The demo's run matrix, one job per cell.")
    p.add_argument("--out", required=True, help="output folder (on a file system all nodes share)")
    p.add_argument("--datasets", default="moebius reindeer scene")
    p.add_argument("--modes", default="QUARTER_ODD_L QUARTER_L", help="modes or 'all'")
    p.add_argument("--qps", default="22 27 32 37")
    p.add_argument("--codec", action="store_true", help="x265/ffmpeg round trip, one cell per QP")
    p.add_argument("--bd-reference", default=demotables.BD_REFERENCE, metavar="MODE",
                   help="the mode the BD-rate table compares every other mode with (default %(default)s)")
    p.add_argument("--frames", default="10", help="frames of the generated scene")
    p.add_argument("--size", default="1024x768", help="picture size of the generated scene")
    p.add_argument("--data", help="the sample data folder (demo.sh's default when not given)")
    p.add_argument("--build", default=os.path.join(ROOT, "build"), help="build folder with bin/")
    p.add_argument("--local", action="store_true", help="local processes instead of Slurm")
    p.add_argument("-j", "--jobs", type=int, default=os.cpu_count(), help="local processes (--local)")
    p.add_argument("--no-wait", action="store_true", help="return after submitting (Slurm)")
    chunkrun.add_slurm_options(p, "CPUs of each cell job")
    return p.parse_args(argv)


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
    if not os.access(os.path.join(build, "bin", "viewsynth"), os.X_OK):
        print("demomatrix: no programs in %s/bin (build first: scripts/build.sh)" % build, file=sys.stderr)
        return 2
    cells = cells_of(opts)
    os.makedirs(out, exist_ok=True)
    matrix = {"cells": cells, "build": build, "frames": opts.frames, "size": opts.size, "codec": opts.codec,
              "data": os.path.abspath(opts.data) if opts.data else "", "bd_reference": opts.bd_reference}
    with open(os.path.join(out, MATRIX_FILE), "w") as f:
        json.dump(matrix, f, indent=1)
    for name in ("report.txt", "results.tsv", "rate_quality.tsv", "bd_rate.tsv"):
        if os.path.exists(os.path.join(out, name)):
            os.remove(os.path.join(out, name))
    needs_scene = any(c["dataset"] == "scene" for c in cells)
    me = os.path.abspath(__file__)
    if opts.local:
        if needs_scene and prepare(out) != 0:
            print("demomatrix: making the scene failed, see %s/prep.log" % out, file=sys.stderr)
            return 1
        with concurrent.futures.ThreadPoolExecutor(max_workers=max(1, opts.jobs)) as pool:
            list(pool.map(lambda i: run_cell(out, i), range(len(cells))))
        return assemble(out)
    try:
        common = ["--chdir=" + out] + chunkrun.sbatch_options(opts)
        prep = []
        if needs_scene:
            prep = [chunkrun.sbatch(["--job-name=qrj-demo-scene", "--output=" + os.path.join(out, "slurm", "prep.out")]
                                    + common + [chunkrun.job_script(out, "prepare", [me, "--prepare", out])])]
        array = "0-%d" % (len(cells) - 1) + ("%%%d" % opts.max_parallel if opts.max_parallel else "")
        cell_job = chunkrun.sbatch(["--job-name=qrj-demo-cell", "--array=" + array,
                                    "--output=" + os.path.join(out, "slurm", "cell-%a.out")] + common
                                   + (["--dependency=afterok:" + prep[0]] if prep else [])
                                   + [chunkrun.job_script(out, "cell", [me, "--cell", out])])
        final = chunkrun.sbatch(["--job-name=qrj-demo-tables", "--dependency=afterany:" + cell_job,
                                 "--output=" + os.path.join(out, "slurm", "tables.out"), "--chdir=" + out]
                                + [chunkrun.job_script(out, "tables", [me, "--assemble", out])])
    except PlanError as e:
        print("demomatrix: %s" % e, file=sys.stderr)
        return 2
    print("submitted: %d cells as job array %s%s; tables job %s" % (
        len(cells), cell_job, " after scene job %s" % prep[0] if prep else "", final))
    if opts.no_wait:
        return 0
    chunkrun.wait_for({"jobs": [{"job": j} for j in prep + [cell_job]], "assemble": final}, opts.poll)
    report = os.path.join(out, "report.txt")
    if not os.path.exists(report):
        return assemble(out)
    with open(report) as f:
        text = f.read()
    print(text, end="")
    return 0 if text.startswith("%d cells, 0 failed" % len(cells)) else 1


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))

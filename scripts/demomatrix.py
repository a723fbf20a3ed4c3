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
demo writes it (scripts/demofigures.py and scripts/bdcurves.py compute all three tables for
both). Then DIR gets the rest of a demo run's folder: the cells' run folders and previews as
links into the cells (DIR/<dataset>/<mode>/..., DIR/previews/), the plots drawn from the merged
tables (previews/rate_quality.png, previews/scene_frame_psnr.png), run.json and report.html.

The same command again redoes only the cells that did not finish (a cell is done when its
cell.status says exit 0 and every output it recorded there has its recorded size), then merges;
--fresh starts over. DIR/matrix.json keeps what decides the cells' outputs; a rerun with other
options is refused, as is one while jobs of the matrix are still queued or running.

This file is the command line, the submission and the run's driver; matrixfolder.py (the matrix
and the state of its folder), matrixjobs.py (the scene and cell jobs) and matrixmerge.py (the
merge, views, plots and report page) beside it hold the rest.
"""

import argparse
import concurrent.futures
import os
import shutil
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import bdcurves  # noqa: E402
import chunkfiles  # noqa: E402
import chunkslurm  # noqa: E402
from chunkplan import PlanError  # noqa: E402
# The matrix's folder and state, its cells' jobs and the merge: the modules beside this one.
from matrixfolder import (LOCK_FILE, MATRIX_FILE, OWN_FOLDERS, ROOT, SUBMIT_FILE, cell_done,  # noqa: E402
                          cell_folder, cells_of, clear_matrix, clear_merged, live_jobs_of, matrix_difference,
                          mode_table, modes_of, prep_done, program_hashes, take_lock, words)
from matrixjobs import prepare, run_cell  # noqa: E402
from matrixmerge import assemble  # noqa: E402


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

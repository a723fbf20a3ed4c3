#!/usr/bin/env python3
"""Chunked runs of depthpack -> residualpack -> viewsynth, on Slurm or on local processes.

  scripts/chunkrun.py --run DIR --chunk 24 DEPTHPACK.cfg RESIDUALPACK.cfg VIEWSYNTH.cfg [options]

Writes per-chunk configurations and sliced per-frame value files into the run folder, submits
one job array per program (per-chunk `aftercorr` dependencies: a chunk's residualpack and
viewsynth start as soon as that chunk's inputs exist) and a final job that concatenates the
parts into the files the configurations name, all of them or none. `--local -j N` runs the
same plan with N local processes. Running the same command again redoes only the chunks that
did not finish. `--status` prints the state of every chunk. See --help.

This file is the command line and the run's driver; the rest is in the modules beside it:
chunkplan.py (configurations, chain alignment, chunk bounds), chunkfiles.py (the run folder's
files), chunksetup.py (the plan written into the run folder), chunkstage.py (one stage of one
chunk, and stopping a run), chunkslurm.py (sbatch, job resources, squeue/sacct/scontrol),
chunkstatus.py (chunk states and --status), chunkfinal.py (the final step) and chunkcopy.py
(writing the final files, all or none).
"""

import argparse
import concurrent.futures
import fcntl
import os
import shutil
import signal
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import chunkplan  # noqa: E402
from chunkplan import PlanError  # noqa: E402
from chunkcopy import copy_chunk  # noqa: E402
from chunkfiles import (ASSEMBLED_FILE, PLAN_FILE, SUBMIT_FILE, frames_text, now, read_json,  # noqa: E402
                        remove_quietly, status_path, take_ownership, write_json)
from chunkfinal import assemble, early_finals  # noqa: E402
from chunksetup import (HASH_CACHE, build_plan, fingerprint_difference, storage_line,  # noqa: E402
                        write_chunk_files)
from chunkslurm import (DEFAULT_CPUS, add_slurm_options, live_jobs, overhead, resources_text,  # noqa: E402
                        submit, wait_for)
from chunkstage import STOP, Interrupted, catch_interrupts, run_stage, stop_programs  # noqa: E402
from chunkstatus import chunk_states, print_status, redo_from  # noqa: E402

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


FINAL_LOCK = "final.lock"
FINAL_DONE = "final.json"  # the submission whose final step has run, and who ran it


def run_task(run, name, c):
    """A Slurm array task: one stage of chunk c; the task that completes the chunk copies its
    parts on into the final step's temporaries, and the task that completes the last chunk
    runs the final step at once (the final job would start a scheduling round later)."""
    plan = read_json(os.path.join(run, PLAN_FILE))
    try:
        rc = run_stage(run, name, c, plan, slurm_task=True)
        last = [n for n in chunkplan.STAGES if plan["chunks"][c]["stages"].get(n) is not None][-1]
        if rc == 0 and name == last:
            copy_chunk(run, plan, c)
            if all(state == "done" for state, _ in chunk_states(run, plan).values()):
                final_step(run, plan, "chunk %d's %s task" % (c, name), wait=False)
        return rc
    except Interrupted as e:
        return 128 + e.signum


def final_step(run, plan, by, wait, keep_parts=None):
    """The final step of the current submission, once: by the task that completes the last
    chunk, or by the final job after every task (which finds it done, or does it). Without
    `wait` it gives way (None) to one that runs now."""
    sub = read_json(os.path.join(run, SUBMIT_FILE)) or {}
    tag = sub.get("tag")
    with open(os.path.join(run, FINAL_LOCK), "a") as lock:
        try:
            fcntl.flock(lock, fcntl.LOCK_EX | (0 if wait else fcntl.LOCK_NB))
        except BlockingIOError:
            return None
        done = read_json(os.path.join(run, FINAL_DONE)) or {}
        if tag and done.get("tag") == tag:
            print("final step done by %s" % done.get("by"))
            return done.get("exit", 0)
        keep = sub.get("keep_parts", True) if keep_parts is None else keep_parts
        rc = assemble(run, plan, keep_parts=keep, tag=tag)
        if tag and (rc == 0 or wait):
            write_json(os.path.join(run, FINAL_DONE), {"tag": tag, "by": by, "exit": rc, "ended": now()})
        return rc


def interrupted_slurm(run, e):
    """The line for a stop of a runner that submitted jobs: they go on without it."""
    sub = read_json(os.path.join(run, SUBMIT_FILE)) or {"jobs": [], "assemble": None}
    ids = [j["job"] for j in sub["jobs"]] + ([sub["assemble"]] if sub.get("assemble") else [])
    if not ids:
        print("chunkrun: interrupted (%s) before any job was submitted" % e)
    else:
        print("chunkrun: interrupted (%s); the jobs go on in Slurm; see --status, or scancel %s%s"
              % (e, " ".join(ids), "" if sub.get("assemble") else
                 " (no final step was submitted: run the same command again once they have ended)"))
    return 128 + e.signum


# ---- local runs -----------------------------------------------------------------------

def run_local(run, plan, redo, jobs, finals=None):
    """Every chunk to redo as a chain of its programs, `jobs` chains at once; each chunk done
    is copied into `finals` (a Finals) at once, so that little is left for the final step. A
    stop (Interrupted) ends the programs that run, marks their stages failed (interrupted) and
    starts no other."""
    names = [e["name"] for e in plan["stages"]]

    def chunk_chain(c):
        for name in names[names.index(redo[c]):]:
            if plan["chunks"][c]["stages"][name] is not None and run_stage(run, name, c, plan):
                return
        if finals and not STOP.is_set():
            finals.copy_early(plan, c)
    pool = concurrent.futures.ThreadPoolExecutor(max_workers=jobs)
    try:
        work = [pool.submit(chunk_chain, c) for c in sorted(redo)]
        if finals:
            work += [pool.submit(finals.copy_early, plan, c) for c in range(len(plan["chunks"])) if c not in redo]
        for future in work:
            future.result()
    except BaseException:
        stop_programs()
        raise
    finally:
        pool.shutdown(wait=True, cancel_futures=True)


def interrupted_local(run, plan, e):
    stopped = [(c, name) for c in range(len(plan["chunks"])) for name in plan["chunks"][c]["stages"]
               if (read_json(status_path(run, c, name)) or {}).get("reason", "").startswith("interrupted")]
    print("chunkrun: interrupted (%s); stopped %s; run the same command again to resume" % (
        e, ", ".join("chunk %d %s" % s for s in stopped) if stopped else "no program"))
    return 128 + e.signum


# ---- command line ---------------------------------------------------------------------

def parse_args(argv):
    p = argparse.ArgumentParser(
        prog="chunkrun.py", description="Chunked depthpack -> residualpack -> viewsynth runs on Slurm "
        "or local processes, byte-identical to one single run.",
        epilog="Relative paths in the configurations are taken from the current folder, as when the "
        "programs run here. Give '-' for a program that is not part of the run. Default --mem and --time "
        "of a job: from the measured peak memory and speed of its program at the plan's picture size and "
        "chunk length (see README).")
    p.add_argument("configs", nargs="*", metavar="CONFIG", help="depthpack, residualpack, viewsynth configuration")
    p.add_argument("--run", required=True, help="run folder (on a file system all nodes share)")
    p.add_argument("--chunk", type=int, default=48, help="frames per chunk (a multiple of 24 with residualpack; "
                   "default 48)")
    p.add_argument("--bin", default=os.path.join(ROOT, "build", "bin"), help="folder of the programs")
    p.add_argument("--local", action="store_true", help="run with local processes instead of Slurm")
    p.add_argument("-j", "--jobs", type=int, default=os.cpu_count(), help="local processes (--local)")
    p.add_argument("--no-wait", action="store_true", help="return after submitting (Slurm)")
    p.add_argument("--status", action="store_true", help="print the state of every chunk of the run folder")
    p.add_argument("--fresh", action="store_true", help="discard an earlier run in the run folder")
    p.add_argument("--keep-parts", action=argparse.BooleanOptionalAction, default=True,
                   help="keep the chunks' parts in the run folder after the final files are written (default); "
                   "--no-keep-parts frees them, and a rerun still finds the run done while the final files "
                   "are unchanged")
    p.add_argument("--python", metavar="PATH", help="the Python 3 the jobs run chunkrun.py with (default: "
                   "python3 on the node's PATH)")
    add_slurm_options(p, "CPUs of each job (default %d on Slurm); the programs run with as many threads "
                      "(NumberOfThreads, unless a configuration sets it)" % DEFAULT_CPUS)
    p.add_argument("--job", nargs=2, metavar=("STAGE", "RUN"), help=argparse.SUPPRESS)
    p.add_argument("--assemble", metavar="RUN", help=argparse.SUPPRESS)
    return p.parse_args(argv)


def main(argv):
    if len(argv) >= 3 and argv[0] == "--job":  # array task: --job STAGE RUN
        catch_interrupts()
        return run_task(os.path.abspath(argv[2]), argv[1], int(os.environ["SLURM_ARRAY_TASK_ID"]))
    if len(argv) in (2, 3) and argv[0] == "--assemble":  # the final job: --assemble RUN [--no-keep-parts]
        return assemble_job(os.path.abspath(argv[1]), "--no-keep-parts" not in argv)
    opts = parse_args(argv)
    run = os.path.abspath(opts.run)
    if opts.status:
        return show_status(run)
    configs = [None if c in ("-", "none") else c for c in opts.configs]
    problem = command_line_problem(opts.configs, configs, run)
    if problem:
        print("chunkrun: " + problem, file=sys.stderr)
        return 2
    try:
        owner, plan, redo = prepare(opts, run, configs)  # the owner lock is held until this runner ends
        if redo is None:
            return assemble_done(run, plan, opts)
        if opts.local:
            return run_here(run, plan, redo, opts)
        return run_on_slurm(run, plan, redo, opts)
    except PlanError as e:
        print("chunkrun: %s" % e, file=sys.stderr)
        return 2


def assemble_job(run, keep_parts):
    """The final job of a Slurm submission."""
    catch_interrupts()
    try:
        return final_step(run, read_json(os.path.join(run, PLAN_FILE)), "the final job", wait=True,
                          keep_parts=keep_parts)
    except Interrupted as e:
        return 128 + e.signum


def show_status(run):
    plan = read_json(os.path.join(run, PLAN_FILE))
    if plan is None:
        print("chunkrun: no run in %s" % run, file=sys.stderr)
        return 2
    print_status(run, plan)
    return 0


def command_line_problem(given, configs, run):
    """What is wrong with the configurations and the run folder of the command line, or ''."""
    overrides = [c for c in given if "=" in c and not os.path.exists(c)]
    if overrides:
        return ("%s looks like a Key=Value override; chunkrun takes the three configuration files only: put "
                "the setting into the configuration file" % overrides[0])
    if any(ch in run for ch in " \t#"):
        return ("the run folder's path holds a blank or '#': %s (the chunks' configuration files name files "
                "in it, and a configuration value is one word)" % run)
    if len(configs) != 3:
        return "give three configurations (depthpack, residualpack, viewsynth; '-' for none)"
    return ""


def prepare(opts, run, configs):
    """Plans the run and takes the run folder: a new plan written into it, or the earlier run
    in it resumed. Returns (the owner lock, the plan, {chunk: first stage to run}); the last
    is None when every chunk of the earlier run is done."""
    bin_dir = os.path.abspath(opts.bin)
    chunkplan.use_bin(bin_dir)  # the mode table comes from these programs' --list-modes
    for name, cfg in zip(chunkplan.STAGES, configs):
        if cfg and not os.access(os.path.join(bin_dir, name), os.X_OK):
            raise PlanError("%s is missing in %s (build first, or give --bin)" % (name, bin_dir))
    threads = opts.cpus_per_task
    cache = read_json(os.path.join(run, HASH_CACHE)) or {}
    stages, plan = build_plan(configs, opts.chunk, os.getcwd(), bin_dir, threads, cache)
    old = read_json(os.path.join(run, PLAN_FILE))
    if old and not opts.fresh and old["fingerprint"] != plan["fingerprint"]:
        raise PlanError("%s holds another run (%s); give another --run folder or --fresh"
                        % (run, fingerprint_difference(old, plan)))
    owner = take_ownership(run)
    write_json(os.path.join(run, HASH_CACHE), cache)
    sub = read_json(os.path.join(run, SUBMIT_FILE))
    # Also before a local run: it would redo, and so delete, the status files of live jobs.
    if old and sub and shutil.which("squeue"):
        if live_jobs([j["job"] for j in sub["jobs"]] + [sub["assemble"]] * bool(sub["assemble"])):
            raise PlanError("jobs of this run are still queued or running; see --status")
    if old and not opts.fresh:
        return owner, old, resume(run, old)
    return owner, plan, start_afresh(run, stages, plan, threads)


def resume(run, plan):
    """{chunk: first stage to run} of the chunks of an earlier run that are not done, with
    their status files from that stage on removed; None when every chunk is done."""
    redo = redo_from(plan, chunk_states(run, plan))
    if not redo:
        return None
    done = [c for c in range(len(plan["chunks"])) if c not in redo]
    print("resuming: %d of %d chunks done (%s); redoing %s" % (
        len(done), len(plan["chunks"]), ", ".join(map(str, done)) or "none",
        ", ".join("chunk %d (%s) from %s" % (c, frames_text(*plan["chunks"][c]["stages"][n]), n)
                  for c, n in sorted(redo.items()))))
    names = [e["name"] for e in plan["stages"]]
    for c, first in redo.items():
        for name in names[names.index(first):]:
            remove_quietly(status_path(run, c, name))
    return redo


def start_afresh(run, stages, plan, threads):
    """Clears the run folder and writes the plan and the chunks' files into it; returns what to run."""
    if os.path.exists(os.path.join(run, "chunks")):
        shutil.rmtree(os.path.join(run, "chunks"))
    for f in (SUBMIT_FILE, "report.txt", ASSEMBLED_FILE):
        remove_quietly(os.path.join(run, f))
    write_chunk_files(run, stages, plan, threads)
    write_json(os.path.join(run, PLAN_FILE), plan)
    redo = redo_from(plan, chunk_states(run, plan))
    print("plan: %d chunks of %d frames in %s; %s" % (len(plan["chunks"]), plan["chunk"], run,
                                                    storage_line(run, plan)))
    return redo


def assemble_done(run, plan, opts):
    """A rerun of a run whose chunks are all done: the final step only."""
    print("all %d chunks already done" % len(plan["chunks"]))
    catch_interrupts()
    try:
        return assemble(run, plan, keep_parts=opts.keep_parts)
    except Interrupted as e:
        return interrupted_local(run, plan, e)


def run_here(run, plan, redo, opts):
    """--local: the chunks with local processes, then the final step."""
    # The status files of an earlier Slurm submission's tasks would speak for this run.
    remove_quietly(os.path.join(run, SUBMIT_FILE))
    catch_interrupts()
    started = now()
    finals = None
    try:
        finals = early_finals(run, plan)
        run_local(run, plan, redo, max(1, opts.jobs), finals)
        rc = assemble(run, plan, keep_parts=opts.keep_parts, finals=finals)
    except Interrupted as e:
        return interrupted_local(run, plan, e)
    finally:
        if finals:
            finals.discard()
    print("local run: %.2f s with %d processes" % (now() - started, max(1, opts.jobs)))
    return rc


def run_on_slurm(run, plan, redo, opts):
    """Submits the jobs; unless --no-wait, waits for them and prints the final step's report."""
    remove_quietly(os.path.join(run, "report.txt"))
    catch_interrupts()
    started = now()
    try:
        sub = submit(run, plan, redo, opts)
        print("submitted: %s; final step job %s" % (
            ", ".join("%s %s[%s]" % (j["stage"], j["job"], ",".join(map(str, j["chunks"])))
                      for j in sub["jobs"]), sub["assemble"]))
        print(resources_text(plan, opts))
        if opts.no_wait:
            print("see: %s --run %s --status" % (sys.argv[0], run))
            return 0
        wait_for(sub, opts.poll)
    except Interrupted as e:
        return interrupted_slurm(run, e)
    rep = os.path.join(run, "report.txt")
    if not os.path.exists(rep):
        return assemble(run, plan, keep_parts=opts.keep_parts)
    with open(rep) as f:
        text = f.read()
    print(text, end="")
    lat = overhead(run, plan, sub)
    print("cluster run: %.2f s%s" % (now() - started, "; mean wait of a task from submission or its "
                                     "input to its start: %.2f s" % lat if lat is not None else ""))
    return 0 if text.startswith("all ") else 1


if __name__ == "__main__":
    signal.signal(signal.SIGINT, signal.SIG_DFL)
    signal.signal(signal.SIGPIPE, signal.SIG_DFL)
    sys.exit(main(sys.argv[1:]))

"""The Slurm side of a chunked run (scripts/chunkrun.py): sbatch and its options, the job
scripts and names, the default memory and time of a job, the submission of a run's job arrays
and final job, and the reading of squeue, sacct and scontrol (asked again while the controller
is busy)."""

import argparse
import math
import os
import re
import shlex
import signal
import subprocess
import time

import chunkplan  # scripts/chunkplan.py, beside this module
from chunkplan import PlanError
from chunkcopy import new_tag
from chunkfiles import SUBMIT_FILE, now, read_json, stage_entry, status_path, write_json

# The script the jobs run: --job STAGE RUN, --assemble RUN.
CHUNKRUN = os.path.join(os.path.dirname(os.path.abspath(__file__)), "chunkrun.py")


def slurm(args, check=True):
    try:
        proc = subprocess.run(args, stdout=subprocess.PIPE, stderr=subprocess.PIPE, universal_newlines=True)
    except OSError as e:
        # No Slurm client on this machine (or not on PATH): say so instead of a traceback.
        if not check:
            return subprocess.CompletedProcess(args, 127, "", str(e))
        raise PlanError("%s cannot be run (%s): the Slurm client commands must be on PATH, "
                        "or run with --local -j N" % (args[0], e.strerror or e))
    if check and proc.returncode != 0:
        raise PlanError("%s failed: %s" % (" ".join(args[:2]), proc.stderr.strip() or proc.stdout.strip()))
    return proc


def job_script(run, name, argv, python=None):
    """A batch script in RUN/slurm that runs ARGV (a Python script of scripts/ and its
    arguments) with `python`, by default the python3 the node finds on its PATH."""
    os.makedirs(os.path.join(run, "slurm"), exist_ok=True)
    script = os.path.join(run, "slurm", name + ".sh")
    interpreter = shlex.quote(python) if python else "/usr/bin/env python3"
    with open(script, "w") as f:
        f.write("#!/bin/sh\nexec %s %s\n" % (interpreter, " ".join(shlex.quote(a) for a in argv)))
    os.chmod(script, 0o755)
    return script


def job_name(run, what):
    """qrj-<run folder's name>-<what>: the jobs of several runs apart in squeue and sacct;
    short, and only letters, digits and ._-"""
    base = re.sub(r"[^A-Za-z0-9._-]+", "_", os.path.basename(os.path.normpath(run)))[:20].strip("_.-")
    return "qrj-%s-%s" % (base or "run", what)


def sbatch(args):
    """Submits with sbatch --parsable; returns the job id."""
    return slurm(["sbatch", "--parsable", "--kill-on-invalid-dep=yes"] + args).stdout.strip().split(";")[0]


def sbatch_options(opts):
    extra = []
    for flag, value in (("--partition", opts.partition), ("--account", opts.account), ("--qos", opts.qos),
                        ("--cpus-per-task", opts.cpus_per_task), ("--mem", opts.mem), ("--time", opts.time)):
        if value:
            extra.append("%s=%s" % (flag, value))
    return extra + list(opts.sbatch_arg or [])


def add_slurm_options(p, cpus_help):
    """Resource and placement options, passed on to sbatch."""
    p.add_argument("--partition")
    p.add_argument("--account")
    p.add_argument("--qos")
    p.add_argument("--cpus-per-task", type=int, help=cpus_help)
    p.add_argument("--mem", help="memory of each job (sbatch --mem)")
    p.add_argument("--time", help="time limit of each job (sbatch --time)")
    p.add_argument("--max-parallel", type=int, help="at most this many tasks of an array at once")
    p.add_argument("--sbatch-arg", action="append", help="further sbatch option, e.g. --sbatch-arg=--exclusive")
    p.add_argument("--poll", type=float, default=1.0, help="seconds between checks while waiting")


# Resources of a chunk task when the command line names none. The peaks and speeds are the
# largest over every mode (bench/cluster/peaks.py, 512x384 to 2048x1536, 1 to 8 threads):
# peak resident memory = base + pixels * bytes per pixel * frames in flight, where a program
# keeps as many frames in flight as its pipeline takes from its threads; seconds per frame and
# megapixel at one thread.
DEFAULT_CPUS = 4
PROGRAM_COST = {
    #               bytes/pixel/frame, frames in flight of T threads, s/frame/megapixel
    "depthpack": (64, lambda t: min(t, 16), 0.025),
    "residualpack": (181, lambda t: min(t, 2 + t // 4), 0.083),
    "viewsynth": (245, lambda t: min(t, 2 + t // 8), 0.178),
}
PROGRAM_BASE = 20 << 20  # a program's own memory, any picture size
RUNNER_BYTES = 64 << 20  # the task's Python runner beside the program
MEM_HEADROOM = 1.5
TIME_HEADROOM = 10  # slower nodes, busy file systems, shared caches
TIME_FLOOR = 20 * 60  # seconds; also start-up and the window copies
COPY_RATE = 20e6  # bytes per second the final step is given at least


def stage_resources(plan, name, cpus):
    """(--mem in MB, --time in minutes) of a stage's tasks: its measured peak at the plan's
    picture size and the frames in flight of `cpus` threads, times MEM_HEADROOM, and
    TIME_HEADROOM times its single-thread time for the longest chunk, at least TIME_FLOOR."""
    values = stage_entry(plan, name)["values"]
    pixels = chunkplan.atou(values.get("SourceWidth", "1280")) * chunkplan.atou(values.get("SourceHeight", "960"))
    longest = max(ch["stages"][name][1] for ch in plan["chunks"] if ch["stages"][name] is not None)
    per_pixel, in_flight, seconds = PROGRAM_COST[name]
    frames = max(1, min(in_flight(cpus), longest))
    mem = (PROGRAM_BASE + pixels * per_pixel * frames) * MEM_HEADROOM + RUNNER_BYTES
    limit = max(TIME_FLOOR, TIME_HEADROOM * longest * pixels / 1e6 * seconds)
    return 64 * math.ceil(mem / (64 << 20)), math.ceil(limit / 60)


def assemble_resources(plan):
    """(--mem in MB, --time in minutes) of the final step: the copy threads' buffers, and the
    bytes of every final at COPY_RATE."""
    total = sum(e["frames"] * fb for e in plan["stages"] for _, _, fb in e["outputs"])
    return 256, math.ceil(max(TIME_FLOOR, total / COPY_RATE) / 60)


def job_options(opts, cpus, resources):
    """sbatch options of one job: the user's, and the defaults where the user named none."""
    mem, minutes = resources
    mine = argparse.Namespace(**vars(opts))
    mine.cpus_per_task = cpus
    mine.mem = opts.mem or "%dM" % mem
    mine.time = opts.time or str(minutes)
    return sbatch_options(mine)


def submission_blocked(fn):
    """Runs fn with SIGINT and SIGTERM held back, so that a job Slurm accepted is always written
    down before a stop takes effect."""
    held = signal.pthread_sigmask(signal.SIG_BLOCK, {signal.SIGINT, signal.SIGTERM})
    try:
        return fn()
    finally:
        signal.pthread_sigmask(signal.SIG_SETMASK, held)


def submit(run, plan, redo, opts):
    """Job arrays per group of chunks that restart at the same stage, chained per chunk with
    aftercorr, and the final assembly after all of them."""
    os.makedirs(os.path.join(run, "slurm"), exist_ok=True)
    names = [e["name"] for e in plan["stages"]]
    groups = {}
    for c, first in redo.items():
        groups.setdefault(first, []).append(c)
    jobs = []
    # The tag of the temporaries the tasks and the final job fill.
    tag = new_tag()
    keep = bool(opts.keep_parts)
    write_json(os.path.join(run, SUBMIT_FILE), {"jobs": jobs, "assemble": None, "submitted": now(), "tag": tag,
                                                "keep_parts": keep})
    cpus = opts.cpus_per_task or DEFAULT_CPUS
    python = getattr(opts, "python", None)
    for first, cs in sorted(groups.items(), key=lambda g: names.index(g[0])):
        previous = None
        for name in names[names.index(first):]:
            indices = [c for c in cs if plan["chunks"][c]["stages"][name] is not None]
            if not indices:
                continue
            array = ",".join(str(c) for c in indices)
            if opts.max_parallel:
                array += "%%%d" % opts.max_parallel
            script = job_script(run, "stage-" + name, [CHUNKRUN, "--job", name, run], python)
            cmd = ["--job-name=" + job_name(run, name), "--array=" + array,
                   "--output=" + os.path.join(run, "slurm", name + "-%a.out"), "--chdir=" + run]
            cmd += job_options(opts, cpus, stage_resources(plan, name, cpus))
            if previous:
                cmd.append("--dependency=aftercorr:" + previous)
            cmd.append(script)

            def one():
                job = sbatch(cmd)
                jobs.append({"stage": name, "job": job, "chunks": indices, "submitted": now()})
                # Written after every submission, so that a rerun sees the jobs even if a later
                # sbatch fails.
                write_json(os.path.join(run, SUBMIT_FILE), {"jobs": jobs, "assemble": None, "submitted": now(),
                                                            "tag": tag, "keep_parts": keep})
                return job
            previous = submission_blocked(one)
    argv = [CHUNKRUN, "--assemble", run] + ([] if opts.keep_parts else ["--no-keep-parts"])
    script = job_script(run, "assemble", argv, python)
    cmd = ["--job-name=" + job_name(run, "assemble"), "--output=" + os.path.join(run, "slurm", "assemble.out"),
           "--dependency=afterany:" + ":".join(j["job"] for j in jobs), "--chdir=" + run]
    cmd += job_options(opts, cpus, assemble_resources(plan)) + [script]

    def last():
        data = {"jobs": jobs, "assemble": sbatch(cmd), "submitted": now(), "tag": tag, "keep_parts": keep}
        write_json(os.path.join(run, SUBMIT_FILE), data)
        return data
    return submission_blocked(last)


def resources_text(plan, opts):
    """The resources each job asks for, for the line after the submission."""
    cpus = opts.cpus_per_task or DEFAULT_CPUS
    parts = []
    for e in plan["stages"]:
        mem, minutes = stage_resources(plan, e["name"], cpus)
        parts.append("%s %s, %s min" % (e["name"], opts.mem or "%dM" % mem, opts.time or minutes))
    mem, minutes = assemble_resources(plan)
    parts.append("final step %s, %s min" % (opts.mem or "%dM" % mem, opts.time or minutes))
    return "each task: %d CPUs%s; %s" % (cpus, "" if opts.cpus_per_task else " (default)", "; ".join(parts))


# ---- reading Slurm's state ------------------------------------------------------------

# A busy controller answers "Socket timed out" now and then: a Slurm query is asked again,
# after 1, 2, 4, 8 and 16 seconds, before the runner takes its answer as given.
SLURM_RETRY_WAIT = 1.0
SLURM_ATTEMPTS = 6


def live_jobs(job_ids):
    """{task id: Slurm state} of the jobs still known to the controller as pending/running."""
    if not job_ids:
        return {}
    args = ["squeue", "-h", "-r", "-j", ",".join(job_ids), "-o", "%i|%T"]
    for attempt in range(SLURM_ATTEMPTS):
        proc = slurm(args, check=False)
        # Jobs the controller has forgotten are no longer live: squeue says so with an error.
        if proc.returncode == 0 or "Invalid job id" in proc.stderr:
            break
        if attempt + 1 == SLURM_ATTEMPTS:
            raise PlanError("squeue failed %d times (%s); the jobs may still run: see --status"
                            % (SLURM_ATTEMPTS, proc.stderr.strip() or "exit %d" % proc.returncode))
        time.sleep(SLURM_RETRY_WAIT * 2 ** attempt)
    states = {}
    for line in proc.stdout.splitlines():
        task, _, state = line.partition("|")
        states[task] = state
    return states


def task_ids(job_id):
    """The array tasks a sacct JobID stands for: "123_4" -> ("123", [4]); a pending range
    "123_[0,2-5%2]" -> ("123", [0, 2, 3, 4, 5]); a job outside an array -> ("123", [])."""
    job, _, tasks = job_id.partition("_")
    if not tasks:
        return job, []
    tasks = tasks.strip("[]").split("%")[0]
    out = []
    for part in tasks.split(","):
        a, _, b = part.partition("-")
        if a.isdigit() and (not b or b.isdigit()):
            out.extend(range(int(a), int(b or a) + 1))
    return job, out


def sacct_records(job_ids, since):
    """{"JOB_TASK": (state, exit code)} from Slurm's accounting, or None when the cluster keeps
    none. A task still pending inside an array's range record gets the range's state; a record
    of its own wins. A pending task cancelled leaves no record of its own (sacct and scontrol
    just drop it from the range), nor does a whole array cancelled while all of it was pending
    (one record under the array's id, which also stands for one task of a running array)."""
    proc = slurm(["sacct", "-n", "-P", "-X", "-S", time.strftime("%Y-%m-%dT%H:%M:%S", time.localtime(since)),
                  "-j", ",".join(job_ids), "-o", "JobID,State,ExitCode"], check=False)
    if proc.returncode != 0:
        return None
    ranges, own = {}, {}
    for line in proc.stdout.splitlines():
        parts = line.split("|")
        if len(parts) != 3:
            continue
        job, tasks = task_ids(parts[0])
        for t in tasks:
            (ranges if "[" in parts[0] else own)["%s_%d" % (job, t)] = (parts[1], parts[2])
    ranges.update(own)
    return ranges


def scontrol_records(job_ids):
    """{"JOB_TASK": (state, exit code)} of the tasks the controller still knows (finished ones
    for MinJobAge), for clusters without accounting; a range of tasks still pending together
    (ArrayTaskId=3-5) gives each of them its state."""
    out = {}
    for job in job_ids:
        proc = slurm(["scontrol", "-o", "show", "job", job], check=False)
        for line in proc.stdout.splitlines():
            fields = dict(f.split("=", 1) for f in line.split() if "=" in f)
            array = fields.get("ArrayJobId", job)
            _, ids = task_ids("%s_%s" % (array, fields.get("ArrayTaskId", "")))
            for t in ids:
                out["%s_%d" % (array, t)] = (fields.get("JobState", ""), fields.get("ExitCode", ""))
    return out


def wait_for(sub, poll):
    ids = [j["job"] for j in sub["jobs"]] + [sub["assemble"]]
    while live_jobs(ids):
        time.sleep(poll)


def overhead(run, plan, sub):
    """Mean seconds from submission (first stage) or the producer's end to a task's start."""
    waits = []
    names = [e["name"] for e in plan["stages"]]
    for j in sub["jobs"]:
        for c in j["chunks"]:
            st = read_json(status_path(run, c, j["stage"]))
            if not st or "started" not in st:
                continue
            ready = j["submitted"]
            i = names.index(j["stage"])
            if i > 0:
                prev = read_json(status_path(run, c, names[i - 1]))
                if prev and prev.get("ended") and prev["ended"] > ready:
                    ready = prev["ended"]
            waits.append(st["started"] - ready)
    return sum(waits) / len(waits) if waits else None

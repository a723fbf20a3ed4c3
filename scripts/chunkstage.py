"""One stage of one chunk of a chunked run (scripts/chunkrun.py), a Slurm array task or a local
process: the window files it reads its producer's part through, its program, started in a
process group of its own and stopped with the run, its status file, and the check of its parts."""

import os
import signal
import subprocess
import threading

import chunkplan  # scripts/chunkplan.py, beside this module
from chunkplan import PlanError
from chunkcopy import CopyError, copy_range
from chunkfiles import chunk_dir, now, output_part, read_json, remove_quietly, stage_entry, status_path, window_name
from chunkfiles import PLAN_FILE, write_json

EOF_LINE = "QRJ: Data files: EOF."


def part_check(run, plan, c, name):
    """'' when every output part of the stage holds its frames, else what is wrong."""
    entry = stage_entry(plan, name)
    span = plan["chunks"][c]["stages"][name]
    problems = []
    for key, _, fb in entry["outputs"]:
        path = os.path.join(chunk_dir(run, c), output_part(name, key))
        size = os.path.getsize(path) if os.path.exists(path) else -1
        if size < 0:
            problems.append("%s part missing" % key)
        elif size != span[1] * fb:
            problems.append("%s part holds %s of %d frames" % (key, "%.4g" % (size / fb), span[1]))
    return "; ".join(problems)


def make_window(run, plan, c, name, key, link):
    """A sparse copy of the producer's part placed at the positions the consumer reads it from,
    so that the consumer runs with its own settings unchanged. Returns (what is wrong or '',
    bytes of zeros the file system stored for the hole before the part)."""
    producer = link["producer"]
    source = os.path.join(chunk_dir(run, c), output_part(producer, key))
    problem = part_check(run, plan, c, producer)
    if problem:
        return "input from %s not complete (%s)" % (producer, problem), 0
    offset = plan["windows"][c][name][key] * link["bytes"]
    target = os.path.join(chunk_dir(run, c), window_name(key))
    try:
        with open(source, "rb") as src, open(target, "wb") as dst:
            dst.truncate(offset)
            size = os.fstat(src.fileno()).st_size
            copy_range(src.fileno(), dst.fileno(), 0, offset, size, source, target)
            allocated = os.fstat(dst.fileno()).st_blocks * 512
    except CopyError as e:
        return str(e), 0
    except OSError as e:
        return "cannot write %s (%s)" % (target, e.strerror or e), 0
    # A file system without holes stores the stretch before the part as zeros.
    holes_lost = offset > (1 << 20) and allocated >= offset + size - (1 << 20)
    return "", allocated - size if holes_lost else 0


def describe_exit(rc):
    if rc < 0:
        return "killed by signal %d" % -rc
    if rc > 127:
        return "exit %d" % (rc - 256)
    return "exit %d" % rc


# ---- stopping a run -------------------------------------------------------------------

class Interrupted(Exception):
    """SIGINT or SIGTERM reached the runner (raised in its main thread)."""

    def __init__(self, signum):
        super().__init__(signal.Signals(signum).name)
        self.signum = signum


def raise_interrupted(signum, frame):
    # One stop is enough: further signals while the programs are being stopped are ignored.
    signal.signal(signal.SIGINT, signal.SIG_IGN)
    signal.signal(signal.SIGTERM, signal.SIG_IGN)
    raise Interrupted(signum)


def catch_interrupts():
    signal.signal(signal.SIGINT, raise_interrupted)
    signal.signal(signal.SIGTERM, raise_interrupted)


# The programs this process runs, so that a stop can end them: each in a process group of its
# own (a terminal's Ctrl-C reaches the runner, which stops them; whatever they start goes with
# them).
STOP = threading.Event()
PROGRAMS = {}
PROGRAMS_LOCK = threading.Lock()
STOP_GRACE = 5.0  # seconds a program has to end after SIGTERM before SIGKILL


def start_program(args, **kwargs):
    """Popen in a new session, or None once the run is stopping."""
    with PROGRAMS_LOCK:
        if STOP.is_set():
            return None
        proc = subprocess.Popen(args, start_new_session=True, **kwargs)
        PROGRAMS[proc.pid] = proc
        return proc


def wait_program(proc):
    try:
        return proc.wait()
    finally:
        with PROGRAMS_LOCK:
            PROGRAMS.pop(proc.pid, None)


def signal_group(pid, sig):
    try:
        os.killpg(pid, sig)
    except OSError:
        pass


def stop_programs():
    """Ends every program started here, with whatever it started: SIGTERM to each process group
    (and SIGCONT, so that a stopped program takes it), SIGKILL to what is left after
    STOP_GRACE seconds. No program starts afterwards. Returns how many were running."""
    with PROGRAMS_LOCK:
        STOP.set()
        procs = list(PROGRAMS.values())
    for sig in (signal.SIGTERM, signal.SIGCONT):
        for proc in procs:
            signal_group(proc.pid, sig)
    end = now() + STOP_GRACE
    for proc in procs:
        try:
            proc.wait(max(0.0, end - now()))
        except subprocess.TimeoutExpired:
            pass
    for proc in procs:
        signal_group(proc.pid, signal.SIGKILL)
        proc.wait()
    return len(procs)


# ---- the program of a stage -----------------------------------------------------------

def pinned_threads(cfg_path):
    """NumberOfThreads of a chunk configuration, 0 when it is not set (every core)."""
    try:
        with open(cfg_path, encoding="latin-1") as f:
            return chunkplan.atou(chunkplan.parse_config(f.read(), cfg_path).get("NumberOfThreads", "0"))
    except (OSError, PlanError):
        return 0


def program_args(plan, name, cfg, slurm_task):
    """The program's command line. In a Slurm task whose configuration leaves NumberOfThreads
    at 0 (every core), the programs use the CPUs Slurm gave the task instead of every core
    of the node."""
    args = [os.path.join(plan["bin"], name), cfg]
    cpus = os.environ.get("SLURM_CPUS_PER_TASK", "")
    if slurm_task and cpus.isdigit() and int(cpus) > 0 and pinned_threads(cfg) == 0:
        args.append("NumberOfThreads=%s" % cpus)
    return args


def run_stage(run, name, c, plan=None, slurm_task=False):
    """Runs one program on one chunk; writes its status file; returns 0 when done."""
    if STOP.is_set():  # the run is stopping: this stage does not start
        return 1
    plan = plan or read_json(os.path.join(run, PLAN_FILE))
    entry = stage_entry(plan, name)
    cdir = chunk_dir(run, c)
    span = plan["chunks"][c]["stages"][name]
    started = now()
    info = {"state": "running", "started": started, "host": os.uname().nodename,
            "job": os.environ.get("SLURM_JOB_ID", ""), "frames": span}
    write_json(status_path(run, c, name), info)
    reason, rc, stopped = "", None, None
    log = os.path.join(cdir, name + ".log")
    try:
        zeros = 0
        for key, link in entry["links"].items():
            if not reason:
                reason, extra = make_window(run, plan, c, name, key, link)
                zeros += extra
        if zeros:
            info["window_zeros"] = zeros
        if not reason:
            with open(log, "wb") as out:
                proc = start_program(program_args(plan, name, os.path.join(cdir, name + ".cfg"), slurm_task),
                                     cwd=cdir, stdout=out, stderr=subprocess.STDOUT)
                if proc is not None:
                    try:
                        rc = wait_program(proc)
                    except Interrupted as e:  # a Slurm task's SIGTERM: scancel or its time limit
                        stopped = e
                        stop_programs()
                        rc = proc.wait()
            with open(log, "rb") as f:
                lines = f.read().decode("latin-1").splitlines()
            if rc is None:
                reason = "interrupted"
            elif rc != 0:
                reason = "%s %s" % (name, describe_exit(rc))
            elif EOF_LINE in lines:
                reason = "%s stopped early (%s)" % (name, EOF_LINE)
            elif "EOF" in lines:
                reason = "%s met the end of an input" % name
            problem = part_check(run, plan, c, name)
            if problem:
                reason = "; ".join(r for r in (reason, problem) if r)
    except Interrupted as e:
        stopped = e
    finally:
        for key in entry["links"]:
            remove_quietly(os.path.join(cdir, window_name(key)))
    if stopped or (STOP.is_set() and reason):
        # Ended by the run's stop, not by a fault of its own.
        reason = "interrupted" + (" (%s)" % stopped if stopped else "")
    info.update(state="failed" if reason else "done", ended=now(), exit=rc, reason=reason)
    write_json(status_path(run, c, name), info)
    if stopped:
        raise stopped
    return 1 if reason else 0

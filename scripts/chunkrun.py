#!/usr/bin/env python3
"""Chunked runs of depthpack -> residualpack -> viewsynth, on Slurm or on local processes.

  scripts/chunkrun.py --run DIR --chunk 24 DEPTHPACK.cfg RESIDUALPACK.cfg VIEWSYNTH.cfg [options]

Writes per-chunk configurations and sliced per-frame value files into the run folder, submits
one job array per program (per-chunk `aftercorr` dependencies: a chunk's residualpack and
viewsynth start as soon as that chunk's inputs exist) and a final job that concatenates the
parts into the files the configurations name, all of them or none. `--local -j N` runs the
same plan with N local processes. Running the same command again redoes only the chunks that
did not finish. `--status` prints the state of every chunk. See --help.
"""

import argparse
import concurrent.futures
import errno
import hashlib
import json
import math
import os
import re
import shlex
import shutil
import signal
import subprocess
import sys
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import chunkplan  # noqa: E402
from chunkplan import PlanError  # noqa: E402

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
PLAN_FILE = "plan.json"
SUBMIT_FILE = "submissions.json"
ASSEMBLED_FILE = "assembled.json"
EOF_LINE = "QRJ: Data files: EOF."


def now():
    return time.time()


def write_json(path, data):
    tmp = path + ".tmp"
    try:
        with open(tmp, "w") as f:
            json.dump(data, f, indent=1, sort_keys=True)
        os.replace(tmp, path)
    except BaseException:
        remove_quietly(tmp)
        raise


def remove_quietly(path):
    try:
        os.remove(path)
    except OSError:
        pass


def read_json(path):
    try:
        with open(path) as f:
            return json.load(f)
    except (OSError, ValueError):
        return None


def chunk_dir(run, c):
    return os.path.join(run, "chunks", "c%03d" % c)


def frames_text(first, count):
    return "frame %d" % first if count == 1 else "frames %d-%d" % (first, first + count - 1)


# ---- the plan -------------------------------------------------------------------------

def output_part(stage, key):
    """File name of a stage's output inside a chunk folder."""
    return {"DepthBind": "depthbind.yuv", "Dummy": "Dummydepthbind.yuv",
            "ResidualsBind": "residuals.yuv"}.get(key, key.lower() + ".yuv")


def window_name(key):
    return "in_" + key.lower() + ".yuv"


HASH_CACHE = "hashes.json"


def content_hash(path, cache):
    """SHA-256 of a file's bytes; taken from `cache` while its size and time stamp are those
    it was hashed at, so a large input is read once, and an identical copy still matches."""
    st = os.stat(path)
    known = cache.get(path)
    if known and known[0] == st.st_size and known[1] == st.st_mtime_ns:
        return known[2]
    digest = hashlib.sha256()
    with open(path, "rb") as f:
        for block in iter(lambda: f.read(1 << 20), b""):
            digest.update(block)
    cache[path] = [st.st_size, st.st_mtime_ns, digest.hexdigest()]
    return cache[path][2]


def build_plan(config_paths, length, base, bin_dir, threads, cache=None):
    stages = [chunkplan.Stage(name, path, base) for name, path in zip(chunkplan.STAGES, config_paths) if path]
    if not stages:
        raise PlanError("no configuration given")
    chunks = chunkplan.make_plan(stages, length)
    links = chunkplan.link_stages(stages)
    for s in stages:
        check_stage_files(s, links)
        s.per_frame_values = {key: read_values(s, key) for key in s.value_keys()}
    plan = {"base": base, "bin": bin_dir, "chunk": length, "stages": [], "chunks": chunks}
    cache = {} if cache is None else cache
    # Everything the run's bytes depend on, one entry each, so that a refused resume can
    # say which one differs: the chunking, the configurations, every input, camera and value
    # file by its content, and the programs themselves.
    entries = {"chunk length": str(length), "working folder": base, "threads": str(threads)}
    for s in stages:
        entries["%s configuration" % s.name] = content_hash(s.config_path, cache)
        entries["%s program" % s.name] = content_hash(os.path.join(bin_dir, s.name), cache)
        camera_file = s.path("CameraParameterFile")
        if camera_file:
            entries["%s CameraParameterFile %s" % (s.name, camera_file)] = content_hash(camera_file, cache)
        entry = {"name": s.name, "config": s.config_path, "values": s.values, "start": s.start,
                 "frames": s.frames, "outputs": s.outputs(), "links": {}, "value_keys": s.value_keys(),
                 "three_view": s.three_view}
        for key in s.input_sequences():
            producer = links.get((s.name, key))
            if producer:
                entry["links"][key] = {"producer": producer.name, "bytes": s.frame_bytes(key)}
            path = s.path(key)
            if path and os.path.exists(path) and not producer:
                entries["%s %s %s" % (s.name, key, path)] = content_hash(path, cache)
        for key in s.value_keys():
            entries["%s %s %s" % (s.name, key, s.path(key))] = content_hash(s.path(key), cache)
        plan["stages"].append(entry)
    plan["fingerprint_entries"] = entries
    plan["fingerprint"] = hashlib.sha256(json.dumps(entries, sort_keys=True).encode()).hexdigest()
    plan["windows"] = window_offsets(stages, links, chunks)
    return stages, plan


OWNER_FILE = "owner.lock"


def take_ownership(run):
    """Makes this runner the run folder's one owner: an exclusive lock on RUN/owner.lock,
    which the system lets go when the runner ends, however it ends (no leftover keeps a folder
    forever). Another runner holding it is refused with its host and process id."""
    import fcntl
    import socket
    os.makedirs(run, exist_ok=True)
    handle = open(os.path.join(run, OWNER_FILE), "a+")
    # A --status that looks at the lock holds it for a moment: asked again before refusing.
    for attempt in range(3):
        try:
            fcntl.flock(handle, fcntl.LOCK_EX | fcntl.LOCK_NB)
            break
        except OSError:
            if attempt == 2:
                handle.seek(0)
                holder = handle.read().strip() or "another runner"
                handle.close()
                raise PlanError("%s is in use by %s; wait for it to end, or use another --run folder" % (run, holder))
            time.sleep(0.1)
    handle.seek(0)
    handle.truncate()
    handle.write("the runner on %s, process %d\n" % (socket.gethostname(), os.getpid()))
    handle.flush()
    return handle


def owner_active(run):
    """True while a runner holds the run folder (see take_ownership)."""
    import fcntl
    try:
        fd = os.open(os.path.join(run, OWNER_FILE), os.O_RDONLY)
    except OSError:
        return False
    try:
        fcntl.flock(fd, fcntl.LOCK_SH | fcntl.LOCK_NB)
        return False
    except OSError:
        return True
    finally:
        os.close(fd)


def fingerprint_difference(old, new):
    """The first entry of the fingerprint in which two plans differ, as a phrase."""
    before, after = old.get("fingerprint_entries"), new["fingerprint_entries"]
    if before is None:
        return "a run planned by an older runner"
    for name in sorted(set(before) | set(after)):
        if before.get(name) != after.get(name):
            if name not in before:
                return "%s is new" % name
            if name not in after:
                return "%s is gone" % name
            return "%s differs" % name
    return "the plan differs"


def window_offsets(stages, links, chunks):
    """Per chunk, consumer and sequence of the chain: the frame position at which the
    producer's part must stand so that the consumer, run on the chunk's frames with its own
    settings, reads each frame where it reads it in the single run."""
    by_name = {s.name: s for s in stages}
    windows = []
    for chunk in chunks:
        entry = {}
        for (name, key), producer in links.items():
            span, pspan = chunk["stages"][name], chunk["stages"][producer.name]
            if span is None:
                continue
            consumer = by_name[name]
            # With Offset YES residualpack numbers DepthBind frames from its own first frame.
            first_read = 0 if consumer.name == "residualpack" and consumer.offset_yes else span[0]
            lead = (span[0] - consumer.shift) - (pspan[0] - producer.shift)
            entry.setdefault(name, {})[key] = first_read - lead
        windows.append(entry)
    return windows


def check_stage_files(s, links):
    """Inputs must hold every frame read and outputs must be creatable: a chunk cannot
    reproduce what a single run does with missing frames."""
    if s.frames == 0:
        return
    for key in s.input_sequences():
        if (s.name, key) in links:
            continue
        path = s.path(key)
        if not path:
            raise PlanError("%s: %s names no file" % (s.name, key))
        try:
            size = os.path.getsize(path)
        except OSError:
            raise PlanError("%s: cannot read %s %s" % (s.name, key, path))
        fb = s.frame_bytes(key)
        last = s.read_position(key, s.start + s.frames - 1)
        if size < (last + 1) * fb:
            raise PlanError("%s: %s %s holds %d frames; the run reads up to frame %d"
                            % (s.name, key, path, size // fb, last))
    camera_file = s.path("CameraParameterFile")
    if not camera_file or not os.access(camera_file, os.R_OK) or os.path.isdir(camera_file):
        raise PlanError("%s: cannot read CameraParameterFile %s" % (s.name, camera_file or "(none named)"))
    for key, path, _ in s.outputs():
        folder = os.path.dirname(path)
        if not os.path.isdir(folder) or not os.access(folder, os.W_OK):
            raise PlanError("%s: the folder of %s %s does not exist or is not writable" % (s.name, key, path))
    for key in s.value_keys():
        if not s.path(key):
            raise PlanError("%s: per-frame value mode needs %s" % (s.name, key))
    for key in chunkplan.PATH_KEYS[s.name]:
        value = s.path(key)
        if any(ch in value for ch in " \t#"):
            raise PlanError("%s: the path of %s holds a blank or '#': %s" % (s.name, key, value))


def read_values(s, key):
    """The per-frame values a stage reads from one file, as written."""
    path = s.path(key)
    try:
        with open(path, encoding="latin-1") as f:
            text = f.read()
    except OSError as e:
        raise PlanError("%s: cannot read %s %s (%s)" % (s.name, key, path, e.strerror))
    if key == "NFTFile":
        return "nft", chunkplan.nft_records(text, s.frames, path)
    return "values", chunkplan.value_tokens(text, s.frames, path)


def write_chunk_files(run, stages, plan, threads):
    """Per-chunk configuration files and sliced value files."""
    values = {(s.name, key): items for s in stages for key, items in s.per_frame_values.items()}
    for c, chunk in enumerate(plan["chunks"]):
        cdir = chunk_dir(run, c)
        os.makedirs(cdir, exist_ok=True)
        for s in stages:
            span = chunk["stages"][s.name]
            if span is None:
                continue
            first, count = span
            settings = dict(s.values)
            for key in chunkplan.PATH_KEYS[s.name]:
                if settings.get(key):
                    settings[key] = s.path(key)
            settings["StartFrame"] = str(first)
            settings["TotalNumberOfFrames"] = str(count)
            if threads:
                settings["NumberOfThreads"] = str(threads)
            for key, _, _ in s.outputs():
                if key != "Dummy":
                    settings[key] = output_part(s.name, key)
            for key in s.input_sequences():
                if key in stage_entry(plan, s.name)["links"]:
                    settings[key] = os.path.join(cdir, window_name(key))
            for key in s.value_keys():
                kind, items = values[(s.name, key)]
                sliced = os.path.join(cdir, "%s_%s.txt" % (s.name, key))
                with open(sliced, "w") as f:
                    f.write(chunkplan.slice_text(kind, items, first - s.start, count))
                settings[key] = sliced
            with open(os.path.join(cdir, s.name + ".cfg"), "w") as f:
                f.write("# %s, chunk %d (%s), from %s\n" % (s.name, c, frames_text(first, count), s.config_path))
                for key, value in settings.items():
                    f.write("%s %s\n" % (key, value) if value else "%s\n" % key)


def stage_entry(plan, name):
    return next(e for e in plan["stages"] if e["name"] == name)


# ---- one stage of one chunk (a Slurm array task or a local process) -------------------

def status_path(run, c, name):
    return os.path.join(chunk_dir(run, c), name + ".status")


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


# ---- state of a run -------------------------------------------------------------------

def chunk_states(run, plan):
    """{(c, stage): (state, detail)} from the status files the stages write. A done stage
    whose parts were freed after the assembly (--no-keep-parts) stays done while the final
    files are the ones that assembly wrote."""
    freed = finals_in_place(run)
    states = {}
    for c, chunk in enumerate(plan["chunks"]):
        for name, span in chunk["stages"].items():
            if span is None:
                continue
            st = read_json(status_path(run, c, name))
            if st is None:
                states[(c, name)] = ("pending", "")
            elif st["state"] == "done":
                problem = part_check(run, plan, c, name)
                if problem and freed:
                    states[(c, name)] = ("done", "")
                elif problem and freed is not None:
                    states[(c, name)] = ("failed", "%s; the parts were freed after the assembly and %s"
                                         % (problem, finals_changed(run)))
                else:
                    states[(c, name)] = ("failed", problem) if problem else ("done", "")
            else:
                states[(c, name)] = (st["state"], st.get("reason", ""))
    return states


def redo_from(plan, states):
    """{chunk: first stage to run} for every chunk not finished; later stages follow."""
    redo = {}
    for c, chunk in enumerate(plan["chunks"]):
        for e in plan["stages"]:
            name = e["name"]
            if chunk["stages"][name] is not None and states[(c, name)][0] != "done":
                redo[c] = name
                break
    return redo


# ---- the final step -------------------------------------------------------------------

def unfinished_lines(plan, states):
    """One line per chunk and program that is not done, for the report."""
    lines = []
    names = [e["name"] for e in plan["stages"]]
    for (c, name), (state, detail) in sorted(states.items(), key=lambda i: (i[0][0], names.index(i[0][1]))):
        if state == "done":
            continue
        if state == "running":  # every job has ended: this one ended without its status
            state, detail = "failed", "stopped before it finished (killed, cancelled or out of time)"
        elif state == "pending":
            earlier = [n for n in names[:names.index(name)] if (c, n) in states and states[(c, n)][0] != "done"]
            state, detail = "not run", "its input from %s is missing" % earlier[-1] if earlier else "never started"
        first, count = plan["chunks"][c]["stages"][name]
        lines.append("chunk %d (%s of %s): %s%s" % (c, frames_text(first, count), name, state,
                                                     ": " + detail if detail else ""))
    return lines


def final_files(run, plan):
    """(label, final path, bytes, [(chunk, part, offset, bytes)], frames) of every configured output."""
    files = []
    for e in plan["stages"]:
        spans = [(c, chunk["stages"][e["name"]]) for c, chunk in enumerate(plan["chunks"])
                 if chunk["stages"][e["name"]] is not None]
        for key, final, fb in e["outputs"]:
            pieces, offset = [], 0
            for c, (_, count) in spans:
                pieces.append((c, os.path.join(chunk_dir(run, c), output_part(e["name"], key)), offset, count * fb))
                offset += count * fb
            files.append(("%s %s" % (e["name"], key), final, e["frames"] * fb, pieces, e["frames"]))
    return files


def size_text(n):
    for unit, scale in (("GB", 1e9), ("MB", 1e6), ("kB", 1e3)):
        if n >= scale:
            return "%.1f %s" % (n / scale, unit)
    return "%d bytes" % n


def assemble(run, plan, quiet=False, keep_parts=True, finals=None, tag=None):
    """Concatenates the parts into the configured files when every chunk is done, all of them
    or none; else reports the unfinished chunks and writes nothing. `finals`: a Finals the
    local runner has been filling while the chunks ran; `tag`: that of the temporaries a Slurm
    submission's tasks have been filling. Returns the exit status."""
    try:
        return assemble_into(run, plan, quiet, keep_parts, finals, tag)
    finally:
        if finals:
            finals.discard()


def assemble_into(run, plan, quiet, keep_parts, finals, tag):
    states = chunk_states(run, plan)
    lines = unfinished_lines(plan, states)
    files = final_files(run, plan)
    if lines:
        remove_stale(run, [f[1] for f in files])  # what the tasks copied is of no use now
        lines.append("no final file written; run the same command again to redo the unfinished chunks")
        report(run, lines, quiet)
        return 1
    if finals_in_place(run):
        report(run, ["all %d chunks done; the final files of an earlier assembly are in place (its parts were "
                     "freed):" % len(plan["chunks"])]
               + ["%s: %s (%d frames)" % (label, final, frames) for label, final, _, _, frames in files], quiet)
        return 0
    for label, final, size, pieces, _ in files:
        if sum(p[3] for p in pieces) != size:
            report(run, ["%s: the chunks hold %d bytes, expected %d; no final file written"
                         % (label, sum(p[3] for p in pieces), size)], quiet)
            return 1
    remove_quietly(os.path.join(run, ASSEMBLED_FILE))
    started = now()
    try:
        if finals is None or finals.errors:
            if finals:
                finals.discard()
            finals = Finals(run, files, tag)
            finals.open()
            finals.adopt()
        else:
            finals.reserve()
        finals.copy_all()
        early = len(finals.copied_before)
        finals.finish()
    except AssemblyError as e:
        report(run, e.lines, quiet)
        return 1
    except Interrupted as e:
        report(run, ["final step interrupted by %s; %s" % (e, FINALS_KEPT)], quiet)
        raise
    total = sum(f[2] for f in files)
    lines = ["all %d chunks done; parts concatenated (%s; final step %.2f s%s):" % (
        len(plan["chunks"]), size_text(total), now() - started,
        ", %d of %d chunks copied as they finished" % (early, len(plan["chunks"])) if early else "")]
    lines += ["%s: %s (%d frames)" % (label, final, frames) for label, final, _, _, frames in files]
    if not keep_parts:
        lines.append(free_parts(run, files))
    report(run, lines + window_notes(run, plan), quiet)
    return 0


FINALS_KEPT = "every final file is left as it was; the parts are kept: run the same command again"


def window_notes(run, plan):
    zeros = 0
    for c, chunk in enumerate(plan["chunks"]):
        for name, span in chunk["stages"].items():
            st = read_json(status_path(run, c, name)) if span else None
            zeros = max(zeros, (st or {}).get("window_zeros", 0))
    if not zeros:
        return []
    return ["note: the run folder's file system keeps no holes: a window file took up to %s of zeros before its "
            "frames" % size_text(zeros)]


class AssemblyError(Exception):
    """The final step failed; `lines` say what and what became of the final files."""

    def __init__(self, lines):
        super().__init__(lines[0])
        self.lines = lines


class CopyError(Exception):
    pass


COPY_BLOCK = 64 << 20


def copy_range(src, dst, src_offset, dst_offset, size, src_name, dst_name, abort=None):
    """Copies `size` bytes between open files at the given offsets: copy_file_range (in the
    kernel, shared blocks where the file system can), else pread/pwrite. Neither file's
    position moves, so several threads may write into one file at once."""
    done = 0
    fast = hasattr(os, "copy_file_range")
    while done < size:
        if abort is not None and abort.is_set():
            return
        n = min(size - done, COPY_BLOCK)
        if fast:
            try:
                got = os.copy_file_range(src, dst, n, src_offset + done, dst_offset + done)
            except OSError as e:
                if e.errno in (errno.EXDEV, errno.ENOSYS, errno.EOPNOTSUPP, errno.EINVAL, errno.EBADF):
                    fast = False  # not between these files: the plain way
                    continue
                raise CopyError("cannot copy %s into %s (%s)" % (src_name, dst_name, e.strerror or e))
        else:
            try:
                data = os.pread(src, min(n, 4 << 20), src_offset + done)
            except OSError as e:
                raise CopyError("cannot read %s (%s)" % (src_name, e.strerror or e))
            got = len(data)
            view = memoryview(data)
            while view:
                try:
                    written = os.pwrite(dst, view, dst_offset + done + got - len(view))
                except OSError as e:
                    raise CopyError("cannot write %s (%s)" % (dst_name, e.strerror or e))
                view = view[written:]
        if got == 0:
            raise CopyError("%s ended after %d of %d bytes" % (src_name, done, size))
        done += got


def run_tag(run):
    """Part of the names of a run's temporary files: the run folder's hash."""
    return "chunkrun-" + hashlib.sha256(run.encode()).hexdigest()[:12]


def new_tag():
    """Names one assembly's temporaries apart from any other of the same run: process id and
    time (a local runner, or a Slurm submission whose tasks and final job share it)."""
    return "%d-%d" % (os.getpid(), int(now()))


def sibling(final, run, tag, kind):
    """A temporary name beside a final file (same file system, so that a rename moves it in
    place), unique per run folder and assembly: runs writing the same final never meet."""
    folder, name = os.path.split(final)
    return os.path.join(folder, ".%s.%s-%s.%s" % (name, run_tag(run), tag, kind))


def remove_stale(run, finals, keep=None):
    """Temporary files earlier assemblies of this run left behind (killed before they could
    remove them); a run folder has one assembly at a time, so every one with the run's hash
    but another tag than `keep` is stale. Those of other runs are left alone."""
    mark = "." + run_tag(run) + "-"
    for folder in sorted({os.path.dirname(f) for f in finals}):
        names = {os.path.basename(f) for f in finals if os.path.dirname(f) == folder}
        try:
            entries = os.listdir(folder)
        except OSError:
            continue
        for entry in entries:
            base, _, rest = entry[1:].partition(mark)
            found = re.fullmatch(r"(\d+-\d+)\.(tmp|old)", rest)
            if entry.startswith(".") and base in names and found and found.group(1) != keep:
                remove_quietly(os.path.join(folder, entry))


def failure_line(label, final, e, files=()):
    """What went wrong writing a final; on a full disk or quota also the room the final files
    of that folder's file system need and the room there is."""
    text = "cannot write %s %s (%s)" % (label, final, e.strerror or e)
    if e.errno in (errno.ENOSPC, errno.EDQUOT):
        folder = os.path.dirname(final)
        try:
            dev = os.stat(folder).st_dev
            need = sum(f[2] for f in files if os.stat(os.path.dirname(f[1])).st_dev == dev)
            st = os.statvfs(folder)
            text += ": %s%s free in %s" % ("the final files need %s, " % size_text(need) if need else "",
                                           size_text(st.f_bavail * st.f_frsize), folder)
        except OSError:
            pass
    return text


def copy_workers():
    """Threads of the copy: the CPUs of a Slurm task, else up to 8."""
    cpus = os.environ.get("SLURM_CPUS_PER_TASK", "")
    return int(cpus) if cpus.isdigit() and int(cpus) > 0 else min(8, os.cpu_count() or 1)


# Swapped by the tests to make a rename, a second name or an allocation fail.
replace_file = os.replace
link_file = os.link
allocate = os.posix_fallocate


COPIED_FILE = "copied.json"  # in a chunk folder: its parts are in the temporaries of this tag


class Finals:
    """The temporaries of one assembly, beside their finals: opened with their blocks reserved
    (a full disk or quota shows before anything is copied, and nothing is sparse), filled with
    the parts at their offsets, chunk by chunk from several threads at once, then renamed
    into place all together (finish), or removed (discard). A failure leaves every old final
    as it was and no temporary behind, and raises AssemblyError saying why."""

    def __init__(self, run, files, tag=None):
        self.run, self.files, self.tag = run, files, tag or new_tag()
        self.temps = []  # [label, final, temporary, fd]
        self.copied = set()  # chunks whose parts are in
        self.copied_before = set()  # of them, those copied before the final step
        self.errors = []  # AssemblyError of copies made while the chunks ran
        self.lock = threading.Lock()

    def open(self, reserve=True):
        """Creates the temporaries; with `reserve` their blocks too (see reserve)."""
        remove_stale(self.run, [f[1] for f in self.files], self.tag)
        try:
            for label, final, _, _, _ in self.files:
                tmp = sibling(final, self.run, self.tag, "tmp")
                try:
                    fd = os.open(tmp, os.O_RDWR | os.O_CREAT, 0o666)
                except OSError as e:
                    raise AssemblyError([failure_line(label, final, e), FINALS_KEPT])
                self.temps.append([label, final, tmp, fd])
            if reserve:
                self.reserve()
        except BaseException:
            self.discard()
            raise

    def reserve(self):
        """Allocates every block of every temporary that is not written yet, so that a full
        disk or quota shows before the final step copies anything, and nothing is sparse."""
        for (label, final, size, _, _), (_, _, _, fd) in zip(self.files, self.temps):
            try:
                if size:
                    allocate(fd, 0, size)
            except OSError as e:
                if e.errno in (errno.EOPNOTSUPP, errno.ENOSYS, errno.EINVAL):
                    continue
                self.discard()  # so that the free room below is the room there was
                raise AssemblyError([failure_line(label, final, e, self.files), FINALS_KEPT])

    def pieces(self, chunks):
        """(part, fd, offset, bytes, label and final) of the given chunks' parts."""
        return [(part, t[3], offset, size, (f[0], f[1]))
                for f, t in zip(self.files, self.temps) for c, part, offset, size in f[3] if c in chunks]

    def copy_early(self, plan, c):
        """Copies chunk c's parts while the other chunks run (a local run's worker thread),
        when that leaves room for the parts still to come (else the final step copies them);
        a failure is kept for the final step, which then starts over."""
        try:
            if not room_to_copy(self.run, plan, self.files, c):
                return
            for piece in self.pieces({c}):
                copy_piece(*piece)
            with self.lock:
                self.copied.add(c)
                self.copied_before.add(c)
        except AssemblyError as e:
            with self.lock:
                self.errors.append(e)

    def adopt(self):
        """The chunks Slurm tasks copied into these temporaries (copy_chunk), each part spot
        checked at both ends; any other is copied by copy_all."""
        for c in {c for f in self.files for c, _, _, _ in f[3]}:
            if (read_json(os.path.join(chunk_dir(self.run, c), COPIED_FILE)) or {}).get("tag") != self.tag:
                continue
            if all(piece_in_place(*piece[:4]) for piece in self.pieces({c})):
                self.copied.add(c)
                self.copied_before.add(c)

    def copy_all(self):
        """The parts not copied yet, several at once."""
        with self.lock:
            todo = {c for f in self.files for c, _, _, _ in f[3]} - self.copied
        abort = threading.Event()
        pool = concurrent.futures.ThreadPoolExecutor(max_workers=copy_workers())
        try:
            futures = [pool.submit(copy_piece, *piece, abort) for piece in self.pieces(todo)]
            concurrent.futures.wait(futures, return_when=concurrent.futures.FIRST_EXCEPTION)
            failed = [f.exception() for f in futures if f.done() and f.exception()]
            if failed:
                raise failed[0]
        except BaseException:
            abort.set()
            raise
        finally:
            pool.shutdown(wait=True, cancel_futures=True)
        self.copied |= todo

    def finish(self):
        for (label, final, size, _, _), (_, _, _, fd) in zip(self.files, self.temps):
            if os.fstat(fd).st_size != size:
                raise AssemblyError(["%s %s: %d bytes after concatenation, expected %d" % (
                    label, final, os.fstat(fd).st_size, size), FINALS_KEPT])
        for t in self.temps:
            fd, t[3] = t[3], None
            os.close(fd)
        replace_all(self.run, self.temps, self.tag)
        self.temps = []

    def discard(self):
        for _, _, tmp, fd in self.temps:
            if fd is not None:
                os.close(fd)
            remove_quietly(tmp)
        self.temps = []


def piece_in_place(part, fd, offset, size):
    """Whether a temporary holds a part's first and last bytes at its offset."""
    edge = min(size, 4096)
    try:
        src = os.open(part, os.O_RDONLY)
    except OSError:
        return False
    try:
        return all(os.pread(src, edge, at) == os.pread(fd, edge, offset + at) for at in (0, size - edge))
    except OSError:
        return False
    finally:
        os.close(src)


EARLY_MARGIN = 64 << 20  # room an early copy leaves beyond the parts still to come


def room_to_copy(run, plan, files, c):
    """Whether copying chunk c's parts into the final files' temporaries now leaves room on
    every file system for the parts the run has still to write (and EARLY_MARGIN): an early
    copy must not make a chunk fail that would have fitted."""
    need, where = {}, {}

    def add(folder, n):
        dev = os.stat(folder).st_dev
        need[dev], where[dev] = need.get(dev, 0) + n, folder
    try:
        for _, final, _, pieces, _ in files:
            for chunk, _, _, size in pieces:
                if chunk == c:
                    add(os.path.dirname(final), size)
        for cc, chunk in enumerate(plan["chunks"]):
            for name, span in chunk["stages"].items():
                if span and (read_json(status_path(run, cc, name)) or {}).get("state") != "done":
                    add(chunk_dir(run, cc), sum(span[1] * fb for _, _, fb in stage_entry(plan, name)["outputs"]))
        for dev, n in need.items():
            st = os.statvfs(where[dev])
            if st.f_bavail * st.f_frsize < n + EARLY_MARGIN:
                return False
    except OSError:
        return False
    return True


def copy_chunk(run, plan, c):
    """In the Slurm task that completes chunk c: its parts into the temporaries of the
    submission's final step (the tasks write apart, each its own stretch of each file), so
    that the final step has little left to copy. Anything amiss leaves the copy to it."""
    tag = (read_json(os.path.join(run, SUBMIT_FILE)) or {}).get("tag")
    files = final_files(run, plan)
    if not tag or not room_to_copy(run, plan, files, c):
        return
    try:
        for label, final, _, pieces, _ in files:
            fd = os.open(sibling(final, run, tag, "tmp"), os.O_WRONLY | os.O_CREAT, 0o666)
            try:
                for chunk, part, offset, size in pieces:
                    if chunk == c:
                        copy_piece(part, fd, offset, size, (label, final))
            finally:
                os.close(fd)
        write_json(os.path.join(chunk_dir(run, c), COPIED_FILE), {"tag": tag})
    except (AssemblyError, OSError):
        pass


def copy_piece(part, fd, offset, size, what, abort=None):
    """One part into a final's temporary at its offset; AssemblyError naming the file when
    it fails."""
    try:
        try:
            src = os.open(part, os.O_RDONLY)
        except OSError as e:
            raise CopyError("cannot read %s (%s)" % (part, e.strerror or e))
        try:
            if os.fstat(src).st_size != size:
                raise CopyError("%s holds %d bytes, expected %d" % (part, os.fstat(src).st_size, size))
            copy_range(src, fd, 0, offset, size, part, "%s %s" % what, abort)
        except OSError as e:
            raise CopyError(failure_line(what[0], what[1], e))
        finally:
            os.close(src)
    except CopyError as e:
        raise AssemblyError([str(e), FINALS_KEPT])


def write_finals(run, files, tag=None):
    """Writes every final file, or none (see Finals)."""
    finals = Finals(run, files, tag)
    try:
        finals.open()
        finals.copy_all()
        finals.finish()
    finally:
        finals.discard()


def replace_all(run, temps, tag):
    """Renames every temporary over its final. Each old final first gets a second name (a hard
    link), so that when a rename fails, or a stop comes, halfway, the finals already replaced
    are put back; without second names the report says which finals are new."""
    for label, final, _, _ in temps:
        if os.path.isdir(final):
            raise AssemblyError(["cannot replace %s %s: it is a folder" % (label, final), FINALS_KEPT])
    backups = {}  # final -> its second name; None where the file system gave none
    replaced = []
    try:
        for _, final, _, _ in temps:
            if os.path.lexists(final):
                old = sibling(final, run, tag, "old")
                try:
                    link_file(final, old, follow_symlinks=False)
                    backups[final] = old
                except OSError:
                    backups[final] = None
        try:
            for label, final, tmp, _ in temps:
                try:
                    replace_file(tmp, final)
                except OSError as e:
                    raise AssemblyError(["cannot replace %s %s (%s)" % (label, final, e.strerror or e)])
                replaced.append(final)
        except BaseException as e:
            kept = put_back(replaced, backups)
            if kept:
                tail = "the new %s replaced the old file%s: %s" % (
                    "file" if len(kept) == 1 else "files", "" if len(kept) == 1 else "s", ", ".join(kept))
                tail += "; run the same command again to write all final files"
            else:
                tail = FINALS_KEPT
            if isinstance(e, AssemblyError):
                raise AssemblyError(e.lines + [tail])
            raise
    finally:
        # The old finals go with their second names: freeing their blocks takes a while, less
        # when several go at once.
        with concurrent.futures.ThreadPoolExecutor(max_workers=copy_workers()) as pool:
            list(pool.map(remove_quietly, [old for old in backups.values() if old]))


def put_back(replaced, backups):
    """Undoes the renames of `replaced`; returns the finals that could not be put back."""
    left = []
    for final in reversed(replaced):
        try:
            if final not in backups:
                os.remove(final)  # there was none before
            elif backups[final]:
                replace_file(backups[final], final)
            else:
                left.append(final)
        except OSError:
            left.append(final)
    return sorted(left)


def finals_in_place(run):
    """None when no assembly freed its parts; else whether every final it wrote is still the
    file it wrote (size, time stamp, inode)."""
    record = read_json(os.path.join(run, ASSEMBLED_FILE))
    if record is None:
        return None
    return not finals_changed(run, record)


def final_stamp(path):
    st = os.stat(path)
    return [st.st_size, st.st_mtime_ns, st.st_ino]


def finals_changed(run, record=None):
    """'' when every final of the assembly record is in place; else which one is not."""
    record = record or read_json(os.path.join(run, ASSEMBLED_FILE)) or {"finals": {}}
    for final, stamp in sorted(record["finals"].items()):
        try:
            if final_stamp(final) != stamp:
                return "%s has changed since" % final
        except OSError:
            return "%s is gone" % final
    return ""


def free_parts(run, files):
    """Removes the parts once every final is in place (--no-keep-parts), after recording the
    finals, so that a rerun still knows the run is done."""
    write_json(os.path.join(run, ASSEMBLED_FILE), {"finals": {f[1]: final_stamp(f[1]) for f in files}})
    freed = 0
    for _, _, _, pieces, _ in files:
        for _, part, _, size in pieces:
            try:
                os.remove(part)
                freed += size
            except OSError:
                pass
    return "parts freed (--no-keep-parts): %s" % size_text(freed)


def report(run, lines, quiet):
    path = os.path.join(run, "report.txt")
    try:
        with open(path, "w") as f:
            f.write("\n".join(lines) + "\n")
    except OSError as e:
        print("chunkrun: cannot write %s (%s)" % (path, e.strerror or e), file=sys.stderr)
    if not quiet:
        print("\n".join(lines))


# ---- Slurm ----------------------------------------------------------------------------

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
    write_json(os.path.join(run, SUBMIT_FILE), {"jobs": jobs, "assemble": None, "submitted": now(), "tag": tag})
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
            script = job_script(run, "stage-" + name, [os.path.abspath(__file__), "--job", name, run], python)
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
                                                            "tag": tag})
                return job
            previous = submission_blocked(one)
    argv = [os.path.abspath(__file__), "--assemble", run] + ([] if opts.keep_parts else ["--no-keep-parts"])
    script = job_script(run, "assemble", argv, python)
    cmd = ["--job-name=" + job_name(run, "assemble"), "--output=" + os.path.join(run, "slurm", "assemble.out"),
           "--dependency=afterany:" + ":".join(j["job"] for j in jobs), "--chdir=" + run]
    cmd += job_options(opts, cpus, assemble_resources(plan)) + [script]

    def last():
        data = {"jobs": jobs, "assemble": sbatch(cmd), "submitted": now(), "tag": tag}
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


# Slurm job states (sacct, scontrol) as chunk states; every state not named here (CANCELLED,
# FAILED, TIMEOUT, OUT_OF_MEMORY, NODE_FAIL, BOOT_FAIL, DEADLINE, PREEMPTED, REVOKED, ...) is
# a task that ended without finishing.
SLURM_STATES = {"PENDING": "pending", "REQUEUED": "pending", "REQUEUE_HOLD": "pending",
                "REQUEUE_FED": "pending", "RESIZING": "pending", "RUNNING": "running",
                "COMPLETING": "running", "SUSPENDED": "running", "STAGE_OUT": "running",
                "SIGNALING": "running", "COMPLETED": "done"}


def slurm_state(state):
    """The chunk state of a Slurm state word ("CANCELLED by 0" counts as CANCELLED)."""
    words = state.split()
    return SLURM_STATES.get(words[0] if words else "", "failed")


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


def slurm_cell(state, detail, record, source):
    """A chunk's state from a Slurm record: pending/running/done as Slurm says; a task that
    ended otherwise is failed with Slurm's state (and the job's own reason, if it wrote one)."""
    slurm_word, code = record
    mapped = slurm_state(slurm_word)
    if mapped in ("pending", "running"):
        return mapped, ""
    if mapped == "done" and state != "failed":
        return "done", ""
    own = detail if state == "failed" else ""
    return "failed", "; ".join(x for x in (own, "%s %s %s" % (source, slurm_word, code)) if x)


def status_cell(state, detail, task, acct, live, known, ended):
    """(state, detail) of one chunk and program for --status.

    state, detail: from its status file ("pending" when it has none: it never started);
    task: its Slurm task id, "" when it was not submitted; acct: sacct's records, None without
    accounting; live: squeue's states of the queued and running tasks, None when squeue is
    not at hand; known: scontrol's records; ended: no runner holds the run folder and none of
    its jobs is queued or running."""
    never = state == "pending"
    cell = None
    if task and acct and task in acct:
        cell = slurm_cell(state, detail, acct[task], "sacct")
    elif task and live is not None and task in live:
        # Not in the accounting yet (it records a new job within a second or two).
        return ("running" if live[task] in ("RUNNING", "COMPLETING") else "pending"), ""
    elif task and known and task in known and state in ("pending", "running"):
        cell = slurm_cell(state, detail, known[task], "scontrol")
    elif task and live is not None and state == "running":
        return "failed", "ended without its status (killed, cancelled or out of time)"
    elif task and live is not None and never:
        # Neither queued nor on record, and it never wrote its status: Slurm dropped it.
        return "failed", "never started: cancelled while pending"
    elif state == "running" and ended:
        return "failed", "ended without its status (its runner was killed)"
    elif never and ended:
        return "never started", ""
    else:
        return state, detail
    if cell[0] == "failed" and never:
        cell = ("failed", cell[1] + "; never started")
    return cell


def print_status(run, plan):
    """Per chunk and program: pending, running, done, failed or never started. On Slurm the
    states come from its accounting (sacct); without accounting from squeue, scontrol and
    the status files the jobs write (which also answer for chunks finished by an earlier
    submission)."""
    sub = read_json(os.path.join(run, SUBMIT_FILE)) or {"jobs": [], "assemble": None}
    states = chunk_states(run, plan)
    job_ids = [j["job"] for j in sub["jobs"]]
    on_slurm = bool(job_ids) and shutil.which("squeue") is not None
    acct = None
    if on_slurm:
        acct = sacct_records(job_ids, min(j["submitted"] for j in sub["jobs"]) - 60)
    live, note = None, ""
    if on_slurm:
        try:
            live = live_jobs(job_ids + ([sub["assemble"]] if sub.get("assemble") else []))
        except PlanError as e:
            note = "note: %s; the states below may be behind" % e
    known = scontrol_records(job_ids) if on_slurm and acct is None else {}
    ended = live is not None and not live or not on_slurm
    ended = ended and not note and not owner_active(run)
    task_of = {}
    for j in sub["jobs"]:
        for c in j["chunks"]:
            task_of[(c, j["stage"])] = "%s_%d" % (j["job"], c)
    names = [e["name"] for e in plan["stages"]]
    if not job_ids:
        source = ""
    elif acct is not None:
        source = ", states from sacct (Slurm accounting)"
    elif on_slurm:
        source = ", states from squeue, scontrol and the jobs' status files (no Slurm accounting)"
    else:
        source = ", states from the jobs' status files (no Slurm commands here)"
    print("run %s: %d chunks of %d frames%s" % (run, len(plan["chunks"]), plan["chunk"], source))
    if note:
        print(note)
    print("%-6s %-14s " % ("chunk", "frames") + " ".join("%-22s" % n for n in names))
    for c, chunk in enumerate(plan["chunks"]):
        cells = []
        for name in names:
            if chunk["stages"][name] is None:
                cells.append("-")
                continue
            state, detail = status_cell(*states[(c, name)], task_of.get((c, name), ""), acct, live, known, ended)
            cells.append(state + (" (%s)" % detail if detail and state in ("failed", "never started") else ""))
        first, count = next(s for s in chunk["stages"].values() if s is not None)
        print("%-6d %-14s " % (c, frames_text(first, count)) + " ".join("%-22s" % x for x in cells))
    rep = os.path.join(run, "report.txt")
    if os.path.exists(rep):
        with open(rep) as f:
            print("final step: " + f.readline().strip())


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


def run_task(run, name, c):
    """A Slurm array task: one stage of chunk c; the task that completes the chunk copies its
    parts on into the final step's temporaries."""
    plan = read_json(os.path.join(run, PLAN_FILE))
    try:
        rc = run_stage(run, name, c, plan, slurm_task=True)
        last = [n for n in chunkplan.STAGES if plan["chunks"][c]["stages"].get(n) is not None][-1]
        if rc == 0 and name == last:
            copy_chunk(run, plan, c)
        return rc
    except Interrupted as e:
        return 128 + e.signum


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


def early_finals(run, plan):
    """A Finals for a local run to fill while it runs; None (the final step then does it all)
    when the temporaries cannot be made now."""
    finals = Finals(run, final_files(run, plan))
    try:
        finals.open(reserve=False)
        return finals
    except AssemblyError:
        return None


def interrupted_local(run, plan, e):
    stopped = [(c, name) for c in range(len(plan["chunks"])) for name in plan["chunks"][c]["stages"]
               if (read_json(status_path(run, c, name)) or {}).get("reason", "").startswith("interrupted")]
    print("chunkrun: interrupted (%s); stopped %s; run the same command again to resume" % (
        e, ", ".join("chunk %d %s" % s for s in stopped) if stopped else "no program"))
    return 128 + e.signum


# ---- command line ---------------------------------------------------------------------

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


def holes_kept(folder):
    """Whether the file system of `folder` stores a file's unwritten stretch without blocks
    (the window files rely on it); None when it cannot be told."""
    path = os.path.join(folder, ".chunkrun-holes-%d" % os.getpid())
    try:
        with open(path, "wb") as f:
            f.truncate(8 << 20)
            f.seek((8 << 20) - 4096)
            f.write(b"\0" * 4096)
            f.flush()
            os.fsync(f.fileno())
            return os.fstat(f.fileno()).st_blocks * 512 < (4 << 20)
    except OSError:
        return None
    finally:
        remove_quietly(path)


def storage_line(run, plan):
    """The room a run takes: the parts in the run folder, the final files (written beside the
    old ones, which go only once all are written) and a window file per running consumer."""
    parts = sum(e["frames"] * fb for e in plan["stages"] for _, _, fb in e["outputs"])
    holes = holes_kept(run)
    window = 0
    for c, entry in enumerate(plan["windows"]):
        for name, keys in entry.items():
            links = stage_entry(plan, name)["links"]
            size = sum(plan["chunks"][c]["stages"][links[k]["producer"]][1] * links[k]["bytes"]
                       + (0 if holes is not False else pos * links[k]["bytes"]) for k, pos in keys.items())
            window = max(window, size)
    text = "storage: parts %s in the run folder, final files %s more during the final step" % (
        size_text(parts), size_text(parts))
    if window:
        text += ", window files up to %s per running residualpack/viewsynth" % size_text(window)
        if holes is False:
            text += " (this file system keeps no holes: a window stores the frames before its part as zeros)"
    return text


def main(argv):
    if len(argv) >= 3 and argv[0] == "--job":  # array task: --job STAGE RUN
        catch_interrupts()
        return run_task(os.path.abspath(argv[2]), argv[1], int(os.environ["SLURM_ARRAY_TASK_ID"]))
    if len(argv) in (2, 3) and argv[0] == "--assemble":  # the final job: --assemble RUN [--no-keep-parts]
        run = os.path.abspath(argv[1])
        catch_interrupts()
        try:
            return assemble(run, read_json(os.path.join(run, PLAN_FILE)), keep_parts="--no-keep-parts" not in argv,
                            tag=(read_json(os.path.join(run, SUBMIT_FILE)) or {}).get("tag"))
        except Interrupted as e:
            return 128 + e.signum
    opts = parse_args(argv)
    run = os.path.abspath(opts.run)
    plan_path = os.path.join(run, PLAN_FILE)
    if opts.status:
        plan = read_json(plan_path)
        if plan is None:
            print("chunkrun: no run in %s" % run, file=sys.stderr)
            return 2
        print_status(run, plan)
        return 0
    configs = [None if c in ("-", "none") else c for c in opts.configs]
    overrides = [c for c in opts.configs if "=" in c and not os.path.exists(c)]
    if overrides:
        print("chunkrun: %s looks like a Key=Value override; chunkrun takes the three configuration files "
              "only: put the setting into the configuration file" % overrides[0], file=sys.stderr)
        return 2
    if any(ch in run for ch in " \t#"):
        print("chunkrun: the run folder's path holds a blank or '#': %s (the chunks' configuration files name "
              "files in it, and a configuration value is one word)" % run, file=sys.stderr)
        return 2
    if len(configs) != 3:
        print("chunkrun: give three configurations (depthpack, residualpack, viewsynth; '-' for none)",
              file=sys.stderr)
        return 2
    bin_dir = os.path.abspath(opts.bin)
    chunkplan.use_bin(bin_dir)  # the mode table comes from these programs' --list-modes
    try:
        for name, cfg in zip(chunkplan.STAGES, configs):
            if cfg and not os.access(os.path.join(bin_dir, name), os.X_OK):
                raise PlanError("%s is missing in %s (build first, or give --bin)" % (name, bin_dir))
        threads = opts.cpus_per_task
        cache = read_json(os.path.join(run, HASH_CACHE)) or {}
        stages, plan = build_plan(configs, opts.chunk, os.getcwd(), bin_dir, threads, cache)
        old = read_json(plan_path)
        if old and not opts.fresh and old["fingerprint"] != plan["fingerprint"]:
            raise PlanError("%s holds another run (%s); give another --run folder or --fresh"
                            % (run, fingerprint_difference(old, plan)))
        owner = take_ownership(run)  # held until this runner ends
        write_json(os.path.join(run, HASH_CACHE), cache)
        sub = read_json(os.path.join(run, SUBMIT_FILE))
        # Also before a local run: it would redo, and so delete, the status files of live jobs.
        if old and sub and shutil.which("squeue"):
            if live_jobs([j["job"] for j in sub["jobs"]] + [sub["assemble"]] * bool(sub["assemble"])):
                raise PlanError("jobs of this run are still queued or running; see --status")
        if old and not opts.fresh:
            plan = old
            redo = redo_from(plan, chunk_states(run, plan))
            if not redo:
                print("all %d chunks already done" % len(plan["chunks"]))
                catch_interrupts()
                try:
                    return assemble(run, plan, keep_parts=opts.keep_parts)
                except Interrupted as e:
                    return interrupted_local(run, plan, e)
            done = [c for c in range(len(plan["chunks"])) if c not in redo]
            print("resuming: %d of %d chunks done (%s); redoing %s" % (
                len(done), len(plan["chunks"]), ", ".join(map(str, done)) or "none",
                ", ".join("chunk %d (%s) from %s" % (c, frames_text(*plan["chunks"][c]["stages"][n]), n)
                          for c, n in sorted(redo.items()))))
            for c, first in redo.items():
                names = [e["name"] for e in plan["stages"]]
                for name in names[names.index(first):]:
                    remove_quietly(status_path(run, c, name))
        else:
            if os.path.exists(os.path.join(run, "chunks")):
                shutil.rmtree(os.path.join(run, "chunks"))
            for f in (SUBMIT_FILE, "report.txt", ASSEMBLED_FILE):
                remove_quietly(os.path.join(run, f))
            write_chunk_files(run, stages, plan, threads)
            write_json(plan_path, plan)
            redo = redo_from(plan, chunk_states(run, plan))
            print("plan: %d chunks of %d frames in %s; %s" % (len(plan["chunks"]), plan["chunk"], run,
                                                            storage_line(run, plan)))
        if opts.local:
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
    except PlanError as e:
        print("chunkrun: %s" % e, file=sys.stderr)
        return 2


if __name__ == "__main__":
    signal.signal(signal.SIGINT, signal.SIG_DFL)
    signal.signal(signal.SIGPIPE, signal.SIG_DFL)
    sys.exit(main(sys.argv[1:]))

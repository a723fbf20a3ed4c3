#!/usr/bin/env python3
"""Chunked runs of depthpack -> residualpack -> viewsynth, on Slurm or on local processes.

  scripts/chunkrun.py --run DIR --chunk 24 DEPTHPACK.cfg RESIDUALPACK.cfg VIEWSYNTH.cfg [options]

Writes per-chunk configurations and sliced per-frame value files into the run folder, submits
one job array per program (per-chunk `aftercorr` dependencies: a chunk's residualpack and
viewsynth start as soon as that chunk's inputs exist) and a final job that concatenates the
parts into the files the configurations name and checks their sizes. `--local -j N` runs the
same plan with N local processes. Running the same command again redoes only the chunks that
did not finish. `--status` prints the state of every chunk. See --help.
"""

import argparse
import concurrent.futures
import hashlib
import json
import os
import shutil
import signal
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import chunkplan  # noqa: E402
from chunkplan import PlanError  # noqa: E402

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
PLAN_FILE = "plan.json"
SUBMIT_FILE = "submissions.json"
EOF_LINE = "QRJ: Data files: EOF."


def now():
    return time.time()


def write_json(path, data):
    tmp = path + ".tmp"
    with open(tmp, "w") as f:
        json.dump(data, f, indent=1, sort_keys=True)
    os.replace(tmp, path)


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
    try:
        fcntl.flock(handle, fcntl.LOCK_EX | fcntl.LOCK_NB)
    except OSError:
        handle.seek(0)
        holder = handle.read().strip() or "another runner"
        handle.close()
        raise PlanError("%s is in use by %s; wait for it to end, or use another --run folder" % (run, holder))
    handle.seek(0)
    handle.truncate()
    handle.write("the runner on %s, process %d\n" % (socket.gethostname(), os.getpid()))
    handle.flush()
    return handle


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
    so that the consumer runs with its own settings unchanged."""
    producer = link["producer"]
    source = os.path.join(chunk_dir(run, c), output_part(producer, key))
    problem = part_check(run, plan, c, producer)
    if problem:
        return "input from %s not complete (%s)" % (producer, problem)
    offset = plan["windows"][c][name][key] * link["bytes"]
    target = os.path.join(chunk_dir(run, c), window_name(key))
    with open(source, "rb") as src, open(target, "wb") as dst:
        dst.truncate(offset)
        dst.seek(offset)
        size = os.fstat(src.fileno()).st_size
        copied = 0
        while copied < size:
            n = os.copy_file_range(src.fileno(), dst.fileno(), size - copied) if hasattr(os, "copy_file_range") else 0
            if n <= 0:
                src.seek(copied)
                shutil.copyfileobj(src, dst)
                break
            copied += n
    return ""


def describe_exit(rc):
    if rc < 0:
        return "killed by signal %d" % -rc
    if rc > 127:
        return "exit %d" % (rc - 256)
    return "exit %d" % rc


def run_stage(run, name, c, plan=None):
    """Runs one program on one chunk; writes its status file; returns 0 when done."""
    plan = plan or read_json(os.path.join(run, PLAN_FILE))
    entry = stage_entry(plan, name)
    cdir = chunk_dir(run, c)
    span = plan["chunks"][c]["stages"][name]
    started = now()
    info = {"state": "running", "started": started, "host": os.uname().nodename,
            "job": os.environ.get("SLURM_JOB_ID", ""), "frames": span}
    write_json(status_path(run, c, name), info)
    reason = ""
    for key, link in entry["links"].items():
        reason = reason or make_window(run, plan, c, name, key, link)
    rc = None
    log = os.path.join(cdir, name + ".log")
    if not reason:
        program = os.path.join(plan["bin"], name)
        with open(log, "wb") as out:
            rc = subprocess.call([program, os.path.join(cdir, name + ".cfg")], cwd=cdir, stdout=out,
                                 stderr=subprocess.STDOUT)
        with open(log, "rb") as f:
            lines = f.read().decode("latin-1").splitlines()
        if rc != 0:
            reason = "%s %s" % (name, describe_exit(rc))
        elif EOF_LINE in lines:
            reason = "%s stopped early (%s)" % (name, EOF_LINE)
        elif "EOF" in lines:
            reason = "%s met the end of an input" % name
        problem = part_check(run, plan, c, name)
        if problem:
            reason = "; ".join(r for r in (reason, problem) if r)
    for key in entry["links"]:
        try:
            os.remove(os.path.join(cdir, window_name(key)))
        except OSError:
            pass
    info.update(state="failed" if reason else "done", ended=now(), exit=rc, reason=reason)
    write_json(status_path(run, c, name), info)
    return 1 if reason else 0


# ---- state of a run -------------------------------------------------------------------

def chunk_states(run, plan):
    """{(c, stage): (state, detail)} from the status files the stages write."""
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


def assemble(run, plan, quiet=False):
    """Concatenates the parts into the configured files when every chunk is done; else
    reports the unfinished chunks and writes nothing. Returns the exit status."""
    states = chunk_states(run, plan)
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
    if lines:
        lines.append("no final file written; run the same command again to redo the unfinished chunks")
        report(run, lines, quiet)
        return 1
    for e in plan["stages"]:
        for key, final, fb in e["outputs"]:
            parts = [os.path.join(chunk_dir(run, c), output_part(e["name"], key))
                     for c, chunk in enumerate(plan["chunks"]) if chunk["stages"][e["name"]] is not None]
            tmp = final + ".chunkrun-tmp"
            with open(tmp, "wb") as out:
                for part in parts:
                    with open(part, "rb") as f:
                        shutil.copyfileobj(f, out, 1 << 20)
            size = os.path.getsize(tmp)
            if size != e["frames"] * fb:
                os.remove(tmp)
                report(run, ["%s %s: %d bytes after concatenation, expected %d; no final file written"
                             % (e["name"], key, size, e["frames"] * fb)], quiet)
                return 1
            os.replace(tmp, final)
            lines.append("%s %s: %s (%d frames)" % (e["name"], key, final, e["frames"]))
    lines.insert(0, "all %d chunks done; parts concatenated:" % len(plan["chunks"]))
    report(run, lines, quiet)
    return 0


def report(run, lines, quiet):
    with open(os.path.join(run, "report.txt"), "w") as f:
        f.write("\n".join(lines) + "\n")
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


def job_script(run, name, argv):
    """A batch script in RUN/slurm that runs ARGV (a Python script of scripts/ and its arguments)."""
    os.makedirs(os.path.join(run, "slurm"), exist_ok=True)
    script = os.path.join(run, "slurm", name + ".sh")
    with open(script, "w") as f:
        f.write("#!/bin/sh\nexec %s %s\n" % (sys.executable, " ".join("'%s'" % a for a in argv)))
    os.chmod(script, 0o755)
    return script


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


def submit(run, plan, redo, opts):
    """Job arrays per group of chunks that restart at the same stage, chained per chunk with
    aftercorr, and the final assembly after all of them."""
    os.makedirs(os.path.join(run, "slurm"), exist_ok=True)
    names = [e["name"] for e in plan["stages"]]
    groups = {}
    for c, first in redo.items():
        groups.setdefault(first, []).append(c)
    jobs = []
    common = ["--chdir=" + run] + sbatch_options(opts)
    for first, cs in sorted(groups.items(), key=lambda g: names.index(g[0])):
        previous = None
        for name in names[names.index(first):]:
            indices = [c for c in cs if plan["chunks"][c]["stages"][name] is not None]
            if not indices:
                continue
            array = ",".join(str(c) for c in indices)
            if opts.max_parallel:
                array += "%%%d" % opts.max_parallel
            script = job_script(run, "stage-" + name, [os.path.abspath(__file__), "--job", name, run])
            cmd = ["--job-name=qrj-" + name, "--array=" + array,
                   "--output=" + os.path.join(run, "slurm", name + "-%a.out")] + common
            if previous:
                cmd.append("--dependency=aftercorr:" + previous)
            cmd.append(script)
            job = sbatch(cmd)
            jobs.append({"stage": name, "job": job, "chunks": indices, "submitted": now()})
            # Written after every submission, so that a rerun sees the jobs even if a later
            # sbatch fails.
            write_json(os.path.join(run, SUBMIT_FILE), {"jobs": jobs, "assemble": None, "submitted": now()})
            previous = job
    script = job_script(run, "assemble", [os.path.abspath(__file__), "--assemble", run])
    cmd = ["--job-name=qrj-assemble", "--output=" + os.path.join(run, "slurm", "assemble.out"),
           "--dependency=afterany:" + ":".join(j["job"] for j in jobs)] + common
    cmd = [a for a in cmd if not a.startswith("--cpus-per-task")] + [script]
    final = sbatch(cmd)
    data = {"jobs": jobs, "assemble": final, "submitted": now()}
    write_json(os.path.join(run, SUBMIT_FILE), data)
    return data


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
    of its own wins."""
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
    for MinJobAge), for clusters without accounting."""
    out = {}
    for job in job_ids:
        proc = slurm(["scontrol", "-o", "show", "job", job], check=False)
        for line in proc.stdout.splitlines():
            fields = dict(f.split("=", 1) for f in line.split() if "=" in f)
            if "ArrayTaskId" in fields and fields["ArrayTaskId"].isdigit():
                out["%s_%s" % (fields.get("ArrayJobId", job), fields["ArrayTaskId"])] = (
                    fields.get("JobState", ""), fields.get("ExitCode", ""))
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


def print_status(run, plan):
    """Per chunk and program: pending, running, done or failed. On Slurm the states come from
    its accounting (sacct); without accounting from squeue, scontrol and the status files the
    jobs write (which also answer for chunks finished by an earlier submission)."""
    sub = read_json(os.path.join(run, SUBMIT_FILE)) or {"jobs": []}
    states = chunk_states(run, plan)
    job_ids = [j["job"] for j in sub["jobs"]]
    on_slurm = bool(job_ids) and shutil.which("squeue") is not None
    acct = sacct_records(job_ids, min(j["submitted"] for j in sub["jobs"]) - 60) if on_slurm else None
    live = live_jobs(job_ids) if on_slurm else {}
    known = scontrol_records(job_ids) if on_slurm and acct is None else {}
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
    print("%-6s %-14s " % ("chunk", "frames") + " ".join("%-22s" % n for n in names))
    for c, chunk in enumerate(plan["chunks"]):
        cells = []
        for name in names:
            if chunk["stages"][name] is None:
                cells.append("-")
                continue
            state, detail = states[(c, name)]
            task = task_of.get((c, name))
            if task and acct and task in acct:
                state, detail = slurm_cell(state, detail, acct[task], "sacct")
            elif task and task in live:
                # Not in the accounting yet (it records a new job within a second or two).
                state = "running" if live[task] in ("RUNNING", "COMPLETING") else "pending"
            elif task and state in ("pending", "running") and task in known:
                state, detail = slurm_cell(state, detail, known[task], "scontrol")
            elif task and state == "running" and on_slurm:
                state, detail = "failed", "ended without its status (killed, cancelled or out of time)"
            cells.append(state + (" (%s)" % detail if detail and state == "failed" else ""))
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


# ---- local runs -----------------------------------------------------------------------

def run_local(run, plan, redo, jobs):
    names = [e["name"] for e in plan["stages"]]

    def chunk_chain(c):
        for name in names[names.index(redo[c]):]:
            if plan["chunks"][c]["stages"][name] is not None and run_stage(run, name, c, plan):
                return
    with concurrent.futures.ThreadPoolExecutor(max_workers=jobs) as pool:
        list(pool.map(chunk_chain, sorted(redo)))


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
        "programs run here. Give '-' for a program that is not part of the run.")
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
    add_slurm_options(p, "CPUs of each chunk job; also NumberOfThreads of the programs")
    p.add_argument("--job", nargs=2, metavar=("STAGE", "RUN"), help=argparse.SUPPRESS)
    p.add_argument("--assemble", metavar="RUN", help=argparse.SUPPRESS)
    return p.parse_args(argv)


def main(argv):
    if len(argv) >= 3 and argv[0] == "--job":  # array task: --job STAGE RUN
        return run_stage(os.path.abspath(argv[2]), argv[1], int(os.environ["SLURM_ARRAY_TASK_ID"]))
    if len(argv) == 2 and argv[0] == "--assemble":
        run = os.path.abspath(argv[1])
        return assemble(run, read_json(os.path.join(run, PLAN_FILE)))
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
                return assemble(run, plan)
            done = [c for c in range(len(plan["chunks"])) if c not in redo]
            print("resuming: %d of %d chunks done (%s); redoing %s" % (
                len(done), len(plan["chunks"]), ", ".join(map(str, done)) or "none",
                ", ".join("chunk %d (%s) from %s" % (c, frames_text(*plan["chunks"][c]["stages"][n]), n)
                          for c, n in sorted(redo.items()))))
            for c, first in redo.items():
                names = [e["name"] for e in plan["stages"]]
                for name in names[names.index(first):]:
                    try:
                        os.remove(status_path(run, c, name))
                    except OSError:
                        pass
        else:
            if os.path.exists(os.path.join(run, "chunks")):
                shutil.rmtree(os.path.join(run, "chunks"))
            for f in (SUBMIT_FILE, "report.txt"):
                if os.path.exists(os.path.join(run, f)):
                    os.remove(os.path.join(run, f))
            write_chunk_files(run, stages, plan, threads)
            write_json(plan_path, plan)
            redo = redo_from(plan, chunk_states(run, plan))
            print("plan: %d chunks of %d frames in %s" % (len(plan["chunks"]), plan["chunk"], run))
        if opts.local:
            started = now()
            run_local(run, plan, redo, max(1, opts.jobs))
            rc = assemble(run, plan)
            print("local run: %.2f s with %d processes" % (now() - started, max(1, opts.jobs)))
            return rc
        if os.path.exists(os.path.join(run, "report.txt")):
            os.remove(os.path.join(run, "report.txt"))
        started = now()
        sub = submit(run, plan, redo, opts)
        print("submitted: %s; final step job %s" % (
            ", ".join("%s %s[%s]" % (j["stage"], j["job"], ",".join(map(str, j["chunks"]))) for j in sub["jobs"]),
            sub["assemble"]))
        if opts.no_wait:
            print("see: %s --run %s --status" % (sys.argv[0], run))
            return 0
        wait_for(sub, opts.poll)
        rep = os.path.join(run, "report.txt")
        if not os.path.exists(rep):
            assemble(run, plan, quiet=True)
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

"""The run folder of a chunked run (scripts/chunkrun.py): the names of its files, its JSON
records, its report, the lock of the runner that owns it, and the final files the parts of
its chunks make up."""

import json
import os
import sys
import time

from chunkplan import PlanError

PLAN_FILE = "plan.json"
SUBMIT_FILE = "submissions.json"
ASSEMBLED_FILE = "assembled.json"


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


def output_part(stage, key):
    """File name of a stage's output inside a chunk folder."""
    return {"DepthBind": "depthbind.yuv", "Dummy": "Dummydepthbind.yuv",
            "ResidualsBind": "residuals.yuv"}.get(key, key.lower() + ".yuv")


def window_name(key):
    return "in_" + key.lower() + ".yuv"


def stage_entry(plan, name):
    return next(e for e in plan["stages"] if e["name"] == name)


def status_path(run, c, name):
    return os.path.join(chunk_dir(run, c), name + ".status")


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


def report(run, lines, quiet):
    path = os.path.join(run, "report.txt")
    try:
        with open(path, "w") as f:
            f.write("\n".join(lines) + "\n")
    except OSError as e:
        print("chunkrun: cannot write %s (%s)" % (path, e.strerror or e), file=sys.stderr)
    if not quiet:
        print("\n".join(lines))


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

"""Writing the final files of a chunked run (scripts/chunkrun.py), all of them or none: their
temporaries beside them (named per run folder and assembly), filled with the chunks' parts at
their offsets, early where there is room, then renamed over the old finals together, with the
old ones put back when a rename fails halfway."""

import concurrent.futures
import errno
import hashlib
import os
import re
import threading

from chunkfiles import (SUBMIT_FILE, chunk_dir, final_files, now, read_json, remove_quietly, size_text,
                        stage_entry, status_path, write_json)


class AssemblyError(Exception):
    """The final step failed; `lines` say what and what became of the final files."""

    def __init__(self, lines):
        super().__init__(lines[0])
        self.lines = lines


class CopyError(Exception):
    pass


FINALS_KEPT = "every final file is left as it was; the parts are kept: run the same command again"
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

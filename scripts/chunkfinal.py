"""The final step of a chunked run (scripts/chunkrun.py): once every chunk is done, the parts
become the files the configurations name (see chunkcopy.py), and report.txt says what was
written, or which chunks are not done and that nothing was; --no-keep-parts frees the parts."""

import os

from chunkcopy import FINALS_KEPT, AssemblyError, Finals, remove_stale
from chunkfiles import (ASSEMBLED_FILE, final_files, frames_text, now, read_json, remove_quietly, report,
                        size_text, status_path, write_json)
from chunkstage import Interrupted
from chunkstatus import chunk_states, final_stamp, finals_in_place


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


def early_finals(run, plan):
    """A Finals for a local run to fill while it runs; None (the final step then does it all)
    when the temporaries cannot be made now."""
    finals = Finals(run, final_files(run, plan))
    try:
        finals.open(reserve=False)
        return finals
    except AssemblyError:
        return None

"""The states of the chunks of a chunked run (scripts/chunkrun.py): from the status files its
stages write, the record of an assembly that freed the parts, and Slurm's accounting, queue and
controller; what is left to redo; and the table --status prints."""

import os
import shutil

from chunkfiles import ASSEMBLED_FILE, SUBMIT_FILE, frames_text, owner_active, read_json, status_path
from chunkplan import PlanError
from chunkslurm import live_jobs, sacct_records, scontrol_records
from chunkstage import part_check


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


# ---- the record of an assembly that freed the parts -----------------------------------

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


# ---- Slurm's states and --status ------------------------------------------------------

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

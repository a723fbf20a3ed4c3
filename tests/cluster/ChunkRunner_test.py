"""Unit tests of the chunked runner's parts (scripts/chunkrun.py and its chunk*.py modules):
its reading of Slurm's accounting, queue and controller and its status cells, its job scripts,
names and resource defaults, and the final step's all-or-nothing replacement of the final files.

  python3 tests/cluster/ChunkRunner_test.py
"""

import errno
import os
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "scripts"))
import chunkcopy  # noqa: E402
import chunkplan  # noqa: E402
import chunkslurm  # noqa: E402
import chunkstage  # noqa: E402
import chunkstatus  # noqa: E402


class SlurmAccounting(unittest.TestCase):
    """sacct -n -P -X output of Slurm 22.05: array tasks as JOB_TASK, tasks still pending
    inside one range record JOB_[LIST%LIMIT], states with a suffix."""

    SACCT = ("8|RUNNING|0:0\n"
             "9_[0,2-5%2]|PENDING|0:0\n"
             "9_2|COMPLETED|0:0\n"
             "9_4|CANCELLED by 0|0:15\n"
             "10_1|OUT_OF_MEMORY|0:125\n"
             "10_3|NODE_FAIL|1:0\n"
             "10_[7]|PENDING|0:0\n"
             "garbage line\n")

    def test_records_per_task(self):
        calls = []

        def fake(args, check=True):
            calls.append(args)
            return subprocess.CompletedProcess(args, 0, self.SACCT, "")
        real, chunkslurm.slurm = chunkslurm.slurm, fake
        try:
            rec = chunkslurm.sacct_records(["8", "9", "10"], 0)
        finally:
            chunkslurm.slurm = real
        self.assertIn("-X", calls[0])
        self.assertEqual(calls[0][calls[0].index("-j") + 1], "8,9,10")
        self.assertEqual(rec, {"9_0": ("PENDING", "0:0"), "9_2": ("COMPLETED", "0:0"), "9_3": ("PENDING", "0:0"),
                               "9_4": ("CANCELLED by 0", "0:15"), "9_5": ("PENDING", "0:0"),
                               "10_1": ("OUT_OF_MEMORY", "0:125"), "10_3": ("NODE_FAIL", "1:0"),
                               "10_7": ("PENDING", "0:0")})

    def test_a_failing_squeue_is_asked_again(self):
        answers = [subprocess.CompletedProcess([], 1, "", "squeue: error: Socket timed out on send/recv"),
                   subprocess.CompletedProcess([], 0, "8_1|RUNNING\n", "")]
        def fake(args, check=True):
            return answers.pop(0) if answers else subprocess.CompletedProcess(args, 1, "", "Socket timed out")
        real, wait, chunkslurm.slurm, chunkslurm.SLURM_RETRY_WAIT = chunkslurm.slurm, chunkslurm.SLURM_RETRY_WAIT, fake, 0
        try:
            self.assertEqual(chunkslurm.live_jobs(["8"]), {"8_1": "RUNNING"})
            # A controller that never answers ends the wait with a line, not with "no live jobs".
            with self.assertRaisesRegex(chunkplan.PlanError, "squeue failed 6 times .*Socket timed out"):
                chunkslurm.live_jobs(["8"])
            answers.append(subprocess.CompletedProcess([], 1, "", "slurm_load_jobs error: Invalid job id specified"))
            self.assertEqual(chunkslurm.live_jobs(["8"]), {})
        finally:
            chunkslurm.slurm, chunkslurm.SLURM_RETRY_WAIT = real, wait

    def test_no_accounting(self):
        def fake(args, check=True):
            return subprocess.CompletedProcess(args, 1, "", "sacct: error: Slurm accounting storage is disabled")
        real, chunkslurm.slurm = chunkslurm.slurm, fake
        try:
            self.assertIsNone(chunkslurm.sacct_records(["8"], 0))
        finally:
            chunkslurm.slurm = real

    def test_states(self):
        table = {"PENDING": "pending", "REQUEUED": "pending", "RUNNING": "running", "COMPLETING": "running",
                 "COMPLETED": "done", "CANCELLED": "failed", "CANCELLED by 0": "failed", "FAILED": "failed",
                 "TIMEOUT": "failed", "OUT_OF_MEMORY": "failed", "NODE_FAIL": "failed", "BOOT_FAIL": "failed",
                 "DEADLINE": "failed", "PREEMPTED": "failed", "": "failed"}
        for slurm_word, state in table.items():
            with self.subTest(slurm=slurm_word):
                self.assertEqual(chunkstatus.slurm_state(slurm_word), state)

    def test_cells(self):
        # (status file state, its reason, Slurm record) -> cell
        cases = [(("running", ""), ("RUNNING", "0:0"), ("running", "")),
                 (("pending", ""), ("PENDING", "0:0"), ("pending", "")),
                 (("done", ""), ("COMPLETED", "0:0"), ("done", "")),
                 (("failed", "Target1 part holds 5 of 24 frames"), ("COMPLETED", "0:0"),
                  ("failed", "Target1 part holds 5 of 24 frames; sacct COMPLETED 0:0")),
                 (("running", ""), ("TIMEOUT", "0:0"), ("failed", "sacct TIMEOUT 0:0")),
                 (("failed", "viewsynth exit 1"), ("FAILED", "1:0"), ("failed", "viewsynth exit 1; sacct FAILED 1:0"))]
        for (state, detail), record, cell in cases:
            with self.subTest(record=record, state=state):
                self.assertEqual(chunkstatus.slurm_cell(state, detail, record, "sacct"), cell)

    def test_scontrol_ranges(self):
        # Tasks still pending together are one line with a range; a task split off has its own.
        out = ("JobId=9 ArrayJobId=9 ArrayTaskId=3-5%2 JobState=PENDING Reason=JobArrayTaskLimit ExitCode=0:0\n"
               "JobId=12 ArrayJobId=9 ArrayTaskId=1 JobState=COMPLETED Reason=None ExitCode=0:0\n")
        real, chunkslurm.slurm = chunkslurm.slurm, lambda args, check=True: subprocess.CompletedProcess(args, 0, out, "")
        try:
            rec = chunkslurm.scontrol_records(["9"])
        finally:
            chunkslurm.slurm = real
        self.assertEqual(rec, {"9_1": ("COMPLETED", "0:0"), "9_3": ("PENDING", "0:0"), "9_4": ("PENDING", "0:0"),
                               "9_5": ("PENDING", "0:0")})

    def test_status_cells(self):
        t = "9_2"
        cancelled = ("failed", "never started: cancelled while pending")
        # (status file state and reason, Slurm task, sacct, squeue, scontrol, run ended) -> cell
        cases = [
            # scancel of a pending task: sacct and scontrol drop it, with and without accounting.
            (("pending", ""), t, {}, {}, {}, False, cancelled),
            (("pending", ""), t, None, {}, {}, True, cancelled),
            # Cancelled by Slurm (an invalid dependency, a whole pending array) with a record.
            (("pending", ""), t, {t: ("CANCELLED by 0", "0:0")}, {}, {}, True,
             ("failed", "sacct CANCELLED by 0 0:0; never started")),
            (("pending", ""), t, None, {}, {t: ("CANCELLED", "0:0")}, True,
             ("failed", "scontrol CANCELLED 0:0; never started")),
            # Queued: from sacct, or from squeue before sacct has it.
            (("pending", ""), t, {t: ("PENDING", "0:0")}, {t: "PENDING"}, {}, False, ("pending", "")),
            (("pending", ""), t, {}, {t: "PENDING"}, {}, False, ("pending", "")),
            (("running", ""), t, {}, {t: "RUNNING"}, {}, False, ("running", "")),
            (("running", ""), t, {}, {}, {}, True, ("failed", "ended without its status (killed, cancelled or out of time)")),
            (("done", ""), t, {}, {}, {}, True, ("done", "")),
            # Local runs: no task, the runner's lock says whether the run goes on.
            (("pending", ""), "", None, None, {}, False, ("pending", "")),
            (("pending", ""), "", None, None, {}, True, ("never started", "")),
            (("running", ""), "", None, None, {}, False, ("running", "")),
            (("running", ""), "", None, None, {}, True, ("failed", "ended without its status (its runner was killed)")),
            (("failed", "interrupted"), "", None, None, {}, True, ("failed", "interrupted")),
        ]
        for (state, detail), task, acct, live, known, ended, cell in cases:
            with self.subTest(state=state, task=task, acct=acct, live=live, known=known, ended=ended):
                self.assertEqual(chunkstatus.status_cell(state, detail, task, acct, live, known, ended), cell)


class JobsOnACluster(unittest.TestCase):
    """What the jobs carry to the nodes: their names, their scripts, the programs' threads and
    the default memory."""

    def test_job_names_carry_the_run_and_stay_plain(self):
        cases = {"/data/run1": "qrj-run1-depthpack", "/data/run1/": "qrj-run1-depthpack",
                 "/x/\u00dcber:1=2,3": "qrj-ber_1_2_3-depthpack", "/x/" + "a" * 40: "qrj-" + "a" * 20 + "-depthpack",
                 "/x/___": "qrj-run-depthpack"}
        for run, name in cases.items():
            with self.subTest(run=run):
                self.assertEqual(chunkslurm.job_name(run, "depthpack"), name)
                self.assertRegex(name, r"\A[A-Za-z0-9._-]+\Z")

    def test_scripts_run_the_python3_of_the_node_or_the_one_given(self):
        with tempfile.TemporaryDirectory() as run:
            argv = ["/a b/chunkrun.py", "--job", "depthpack", run]
            for python, line in ((None, "exec /usr/bin/env python3 "), ("/opt/py 3/bin/python3", "exec '/opt/py 3/bin/python3' ")):
                with self.subTest(python=python):
                    with open(chunkslurm.job_script(run, "stage", argv, python)) as f:
                        self.assertEqual(f.read(), "#!/bin/sh\n%s'/a b/chunkrun.py' --job depthpack %s\n" % (line, run))

    def test_programs_use_the_cpus_slurm_gave(self):
        # (configuration line, SLURM_CPUS_PER_TASK, a Slurm task) -> extra arguments
        cases = [("", "4", True, ["NumberOfThreads=4"]), ("NumberOfThreads 0\n", "4", True, ["NumberOfThreads=4"]),
                 ("NumberOfThreads 2\n", "4", True, []), ("", "4", False, []), ("", "", True, [])]
        plan = {"bin": "/b"}
        with tempfile.TemporaryDirectory() as folder:
            cfg = os.path.join(folder, "depthpack.cfg")
            saved = os.environ.pop("SLURM_CPUS_PER_TASK", None)
            try:
                for line, cpus, task, extra in cases:
                    with self.subTest(line=line, cpus=cpus, task=task):
                        with open(cfg, "w") as f:
                            f.write("Mode QUARTER\n" + line)
                        os.environ["SLURM_CPUS_PER_TASK"] = cpus
                        self.assertEqual(chunkstage.program_args(plan, "depthpack", cfg, task), ["/b/depthpack", cfg] + extra)
            finally:
                os.environ.pop("SLURM_CPUS_PER_TASK", None)
                if saved is not None:
                    os.environ["SLURM_CPUS_PER_TASK"] = saved

    def test_default_memory_covers_the_measured_peaks(self):
        # Largest peak resident memory over every mode, measured with bench/cluster/peaks.py.
        measured = [("depthpack", 512, 384, 1, 25), ("depthpack", 2048, 1536, 8, 1537),
                    ("residualpack", 1024, 768, 4, 427), ("residualpack", 2048, 1536, 8, 2185),
                    ("viewsynth", 1024, 768, 4, 388), ("viewsynth", 2048, 1536, 2, 1487),
                    ("viewsynth", 2048, 1536, 8, 2224)]
        for program, w, h, threads, peak_mb in measured:
            with self.subTest(program=program, size=(w, h), threads=threads):
                plan = {"stages": [{"name": program, "values": {"SourceWidth": str(w), "SourceHeight": str(h)}}],
                        "chunks": [{"stages": {program: (0, 48)}}]}
                mem_mb, minutes = chunkslurm.stage_resources(plan, program, threads)
                self.assertGreaterEqual(mem_mb, 1.3 * peak_mb + 64)  # headroom, and the task's runner
                self.assertGreaterEqual(minutes, 20)


class FinalStep(unittest.TestCase):
    """The final step on small files: three finals of two parts each are all replaced, or none
    is, and no temporary is left, whatever fails."""

    def setUp(self):
        self.dir = tempfile.TemporaryDirectory()
        self.run = os.path.join(self.dir.name, "run")
        self.out = os.path.join(self.dir.name, "out")
        os.makedirs(self.run)
        os.makedirs(self.out)
        self.files, self.new = [], {}
        for k in range(3):
            final = os.path.join(self.out, "f%d.yuv" % k)
            pieces = []
            for c in range(2):
                part = os.path.join(self.run, "part%d_%d" % (k, c))
                with open(part, "wb") as f:
                    f.write(bytes([65 + k + c]) * (1000 + c))
                pieces.append((c, part, 1000 * c, 1000 + c))
            self.new[final] = bytes([65 + k]) * 1000 + bytes([66 + k]) * 1001
            self.files.append(("stage Key%d" % k, final, 2001, pieces, 2))
        self.saved = (chunkcopy.replace_file, chunkcopy.link_file, chunkcopy.allocate)

    def tearDown(self):
        chunkcopy.replace_file, chunkcopy.link_file, chunkcopy.allocate = self.saved
        self.dir.cleanup()

    def finals(self):
        """{final: (inode, time stamp, bytes)} of the final files there are."""
        out = {}
        for _, final, _, _, _ in self.files:
            if os.path.isfile(final):
                with open(final, "rb") as f:
                    out[final] = (os.stat(final).st_ino, os.stat(final).st_mtime_ns, f.read())
        return out

    def test_every_final_or_none(self):
        def failing(call, code, when):
            def fake(*args, **kwargs):
                if when(*args):
                    raise OSError(code, os.strerror(code))
                return call(*args, **kwargs)
            return fake

        def rename_over(name):
            return failing(os.replace, errno.EACCES,
                           lambda src, dst: os.path.basename(dst) == name and src.endswith(".tmp"))

        def of_f1(fd, *_):
            return "f1.yuv" in os.readlink("/proc/self/fd/%d" % fd)

        def short_part():
            with open(self.files[2][3][1][1], "r+b") as f:
                f.truncate(500)

        def folder_in_the_way():
            os.remove(self.files[1][1])
            os.mkdir(self.files[1][1])
        no_links = failing(os.link, errno.EPERM, lambda *a, **k: True)
        # (what, old finals there, faults, what to spoil, words of the report, finals that are new after)
        cases = [
            ("a rename fails halfway", True, dict(replace_file=rename_over("f1.yuv")), None,
             "cannot replace stage Key1 {f1} (Permission denied)", set()),
            ("a rename fails halfway where a file has one name only", True,
             dict(replace_file=rename_over("f1.yuv"), link_file=no_links), None,
             "the new file replaced the old file: {f0}", {"f0.yuv"}),
            ("a quota", True, dict(allocate=failing(os.posix_fallocate, errno.EDQUOT, of_f1)), None,
             "cannot write stage Key1 {f1} (Disk quota exceeded): the final files need 6.0 kB, ", set()),
            ("a full disk, no final yet", False,
             dict(allocate=failing(os.posix_fallocate, errno.ENOSPC, lambda *a: True)), None,
             "(No space left on device)", set()),
            ("a part cut short", True, {}, short_part, "part2_1 holds 500 bytes, expected 1001", set()),
            ("a folder in the way", True, {}, folder_in_the_way, "cannot replace stage Key1 {f1}: it is a folder", set()),
        ]
        for what, old, faults, spoil, words, new in cases:
            with self.subTest(what):
                self.tearDown()
                self.setUp()
                if old:
                    for _, final, _, _, _ in self.files:
                        with open(final, "wb") as f:
                            f.write(b"old " + final.encode())
                if spoil:
                    spoil()
                before = self.finals()
                for name, fake in faults.items():
                    setattr(chunkcopy, name, fake)
                with self.assertRaises(chunkcopy.AssemblyError) as raised:
                    chunkcopy.write_finals(self.run, self.files)
                text = "\n".join(raised.exception.lines)
                self.assertIn(words.format(f0=self.files[0][1], f1=self.files[1][1]), text)
                after = self.finals()
                self.assertEqual({os.path.basename(f) for f in after if after[f][2] == self.new[f]}, new)
                self.assertEqual({f: v for f, v in after.items() if os.path.basename(f) not in new},
                                 {f: v for f, v in before.items() if os.path.basename(f) not in new})
                if not new:
                    self.assertIn("every final file is left as it was", text)
                self.assertEqual([n for n in os.listdir(self.out) if n.startswith(".")], [])

    def test_temporaries_are_the_run_and_the_assembly_own(self):
        f0 = self.files[0][1]
        other = os.path.join(self.dir.name, "other-run")
        mine, theirs = chunkcopy.sibling(f0, self.run, "12-34", "tmp"), chunkcopy.sibling(f0, other, "12-34", "tmp")
        self.assertNotEqual(mine, theirs)
        self.assertEqual({os.path.dirname(mine), os.path.dirname(theirs)}, {self.out})
        # A killed assembly of this run left its temporary; another run is writing the same final,
        # and so is an older runner with its one fixed name: only the first goes.
        for path in (mine, theirs, f0 + ".chunkrun-tmp"):
            with open(path, "w") as f:
                f.write("partial")
        chunkcopy.write_finals(self.run, self.files)
        self.assertEqual({f: v[2] for f, v in self.finals().items()}, self.new)
        self.assertFalse(os.path.exists(mine))
        for path in (theirs, f0 + ".chunkrun-tmp"):
            with open(path) as f:
                self.assertEqual(f.read(), "partial")


if __name__ == "__main__":
    unittest.main()

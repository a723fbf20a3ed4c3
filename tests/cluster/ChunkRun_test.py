"""End-to-end tests of chunked runs: a 60-frame generated sequence, chunks of 24, every mode,
compared byte for byte with one single run of each program; a chunk killed mid-run and the
resumed rerun; a full disk in the final step; a stopped runner; parts freed after the final step.

  ChunkRun_test.py BIN_DIR local    runs the chunks with local processes (always)
  ChunkRun_test.py BIN_DIR slurm    submits them to the Slurm cluster of $SLURM_CONF (or the one
                                    scripts/testcluster.sh started); exit 77 (skipped) without one
"""

import concurrent.futures
import json
import os
import re
import shutil
import signal
import subprocess
import sys
import time
import unittest

import chunkcases
import clustertest


def read_json(path):
    with open(path) as f:
        return json.load(f)

from chunkcases import (READER_MODES, RUNNER, SLURM_VARIANTS, VARIANTS, accounting_expected, chunkrun,
                        chunkrun_args, files_of, make_case, processes_naming, run_single, sequences, status_of,
                        wait_for_reports, wait_until, wrapped_bin)


class ByteIdentity(unittest.TestCase):
    """Every mode, every variant: the chunked run gives the single run's bytes."""

    def test_matrix(self):
        # The cluster takes the variants that cover every mode, a start frame off the multiples
        # of 24 in each program and per-frame values; the local engine takes all.
        variants = SLURM_VARIANTS if chunkcases.ENGINE == "slurm" else VARIANTS
        cases = [(v, m) for v in variants for m in READER_MODES]
        made = {key: make_case(*key) for key in cases}
        with concurrent.futures.ThreadPoolExecutor(max_workers=4) as pool:
            list(pool.map(lambda key: run_single(*made[key]), cases))
        # On Slurm every case is submitted at once and collected afterwards.
        extra = ("--no-wait",) if chunkcases.ENGINE == "slurm" else ()
        with concurrent.futures.ThreadPoolExecutor(max_workers=4) as pool:
            results = dict(zip(cases, pool.map(lambda key: chunkrun(*made[key], *extra), cases)))
        for key in cases:
            self.assertEqual(results[key].returncode, 0, "%s: %s" % (key, results[key].stdout))
        if chunkcases.ENGINE == "slurm":
            wait_for_reports([os.path.join(made[k][0], "run") for k in cases])
        for key in cases:
            case = made[key][0]
            with self.subTest(case=key):
                with open(os.path.join(case, "run", "report.txt")) as f:
                    self.assertTrue(f.read().startswith("all 3 chunks done"))
                single, chunked = sequences(os.path.join(case, "single")), sequences(os.path.join(case, "chunked"))
                self.assertGreater(len(single), 1)
                self.assertEqual(single, chunked)
        if chunkcases.ENGINE == "slurm":
            self.final_step_runs_once([os.path.join(made[k][0], "run") for k in cases])

    def final_step_runs_once(self, runs):
        """The task that completes the last chunk writes the final files at once; the final
        job then finds them written and leaves them as they are (or writes them itself when
        two last tasks ended side by side)."""
        subs = [read_json(os.path.join(r, "submissions.json")) for r in runs]
        ids = ",".join(s["assemble"] for s in subs)
        wait_until(lambda: not subprocess.run(["squeue", "-h", "-j", ids], stdout=subprocess.PIPE,
                                              stderr=subprocess.DEVNULL, universal_newlines=True).stdout.strip(),
                   "the final jobs' end", 300)
        for run, sub in zip(runs, subs):
            done = read_json(os.path.join(run, "final.json"))
            self.assertEqual(done["tag"], sub["tag"], run)
            self.assertEqual(done["exit"], 0, run)
            with open(os.path.join(run, "slurm", "assemble.out")) as f:
                job_output = f.read()
            if done["by"] != "the final job":
                self.assertRegex(done["by"], r"^chunk \d+'s \w+ task$")
                self.assertIn("final step done by " + done["by"], job_output)


class Faults(unittest.TestCase):
    """viewsynth of chunk 1 is killed after five frames; the rerun redoes only that chunk."""

    def test_killed_chunk_is_reported_and_redone(self):
        case, configs = make_case("fixed", "QUARTER_ODD_L", "fault_")
        run_single(case, configs)
        wrapped = os.path.join(case, "bin")
        os.makedirs(wrapped)
        for program in ("depthpack", "residualpack"):
            os.symlink(os.path.join(chunkcases.BIN, program), os.path.join(wrapped, program))
        marker = os.path.join(case, "killed-once")
        with open(os.path.join(wrapped, "viewsynth"), "w") as f:
            f.write('#!/bin/sh\n'
                    'case $PWD in */c001) [ -e %s ] || { touch %s; "%s" "$@" TotalNumberOfFrames=5; kill -KILL $$; } ;; esac\n'
                    'exec "%s" "$@"\n' % (marker, marker, os.path.join(chunkcases.BIN, "viewsynth"), os.path.join(chunkcases.BIN, "viewsynth")))
        os.chmod(os.path.join(wrapped, "viewsynth"), 0o755)

        first = chunkrun(case, configs, bin_dir=wrapped)
        self.assertEqual(first.returncode, 1, first.stdout)
        self.assertIn("chunk 1 (frames 24-47 of viewsynth): failed: viewsynth killed by signal 9; "
                      "Target1 part holds 5 of 24 frames", first.stdout)
        self.assertIn("no final file written", first.stdout)
        self.assertEqual(sequences(os.path.join(case, "chunked")).keys() & {"synth_QUARTER_ODD_L_1.yuv"}, set())
        status = subprocess.run([sys.executable, RUNNER, "--run", os.path.join(case, "run"), "--status"],
                                stdout=subprocess.PIPE, universal_newlines=True).stdout
        self.assertRegex(status, r"\n1 +frames 24-47 +done +done +failed \(viewsynth killed by signal 9")
        stamps = {c: os.path.getmtime(os.path.join(case, "run", "chunks", c, "depthpack.status"))
                  for c in ("c000", "c001", "c002")}

        second = chunkrun(case, configs, bin_dir=wrapped)
        self.assertEqual(second.returncode, 0, second.stdout)
        self.assertIn("resuming: 2 of 3 chunks done (0, 2); redoing chunk 1 (frames 24-47) from viewsynth",
                      second.stdout)
        self.assertEqual(stamps, {c: os.path.getmtime(os.path.join(case, "run", "chunks", c, "depthpack.status"))
                                  for c in stamps})
        self.assertEqual(sequences(os.path.join(case, "single")), sequences(os.path.join(case, "chunked")))

        third = chunkrun(case, configs, bin_dir=wrapped)
        self.assertIn("all 3 chunks already done", third.stdout)

    def test_status_from_slurm_accounting(self):
        """Slurm only: chunk 2's runner itself is killed inside residualpack, so its status file
        still says running; --status must take failed from sacct's record of the task, and the
        dependent viewsynth task, cancelled by Slurm, as failed too."""
        if chunkcases.ENGINE != "slurm":
            self.skipTest("needs Slurm")
        if not accounting_expected():
            self.skipTest("this cluster keeps no accounting")
        case, configs = make_case("fixed", "QUARTER", "sacct_")
        wrapped = os.path.join(case, "bin")
        os.makedirs(wrapped)
        for program in ("depthpack", "viewsynth"):
            os.symlink(os.path.join(chunkcases.BIN, program), os.path.join(wrapped, program))
        with open(os.path.join(wrapped, "residualpack"), "w") as f:
            f.write('#!/bin/sh\ncase $PWD in */c002) kill -KILL $PPID; exit 1 ;; esac\nexec "%s" "$@"\n'
                    % os.path.join(chunkcases.BIN, "residualpack"))
        os.chmod(os.path.join(wrapped, "residualpack"), 0o755)
        first = chunkrun(case, configs, bin_dir=wrapped)
        self.assertEqual(first.returncode, 1, first.stdout)
        self.assertIn("chunk 2 (frames 48-59 of residualpack): failed: stopped before it finished", first.stdout)
        with open(os.path.join(case, "run", "chunks", "c002", "residualpack.status")) as f:
            self.assertIn('"state": "running"', f.read())
        import time
        status, end = "", time.time() + 60
        pattern = r"\n2 +frames 48-59 +done +failed \(sacct FAILED 0:9\) +failed \(sacct CANCELLED"
        while time.time() < end:
            status = subprocess.run([sys.executable, RUNNER, "--run", os.path.join(case, "run"), "--status"],
                                    stdout=subprocess.PIPE, universal_newlines=True).stdout
            if re.search(pattern, status):
                break
            time.sleep(1)  # the controller hands a job's end to slurmdbd asynchronously
        self.assertIn("states from sacct (Slurm accounting)", status)
        self.assertRegex(status, pattern)
        # Chunk 0's packers are done. Its viewsynth is done when Slurm had split its task off the
        # array's pending record before chunk 2 failed; otherwise Slurm cancels the whole pending
        # record with the invalid dependency (slow runs, e.g. the sanitizer build), and a rerun
        # redoes it.
        self.assertRegex(status, r"\n0 +frames 0-23 +done +done +(done|failed \(sacct CANCELLED)")

    def test_unreproducible_runs_are_refused(self):
        case, configs = make_case("values_start5_packers", "QUARTER", "refused_")
        with open(os.path.join(case, "residualpack_Near1.txt"), "w") as f:
            f.write("1000 " * 40)
        out = chunkrun(case, configs)
        self.assertEqual(out.returncode, 2)
        self.assertIn("residualpack_Near1.txt holds 40 numbers; the run reads 60 (one per frame)", out.stdout)
        self.assertFalse(os.path.exists(os.path.join(case, "run")))

    def test_a_resume_never_mixes_runs(self):
        case, configs = make_case("fixed", "QUARTER_ODD_L", "mixed_")
        chunked = os.path.join(case, "chunked")
        # The run's own copy of the camera file, so that the test can edit it.
        shutil.copy(os.path.join(chunkcases.SCENE, "cameras.txt"), os.path.join(chunked, "cams.txt"))
        for cfg in configs:
            path = os.path.join(chunked, cfg)
            with open(path) as f:
                lines = [l for l in f.read().splitlines() if not l.startswith("CameraParameterFile ")]
            with open(path, "w") as f:
                f.write("\n".join(lines + ["CameraParameterFile cams.txt"]) + "\n")
        self.assertEqual(chunkrun(case, configs).returncode, 0)
        # An identical input with a new time stamp is the same run.
        view1 = os.path.join(chunkcases.SCENE, "view1.yuv")
        os.utime(view1, ns=(time.time_ns(), time.time_ns()))
        again = chunkrun(case, configs)
        self.assertIn("all 3 chunks already done", again.stdout)
        # An edited camera file is another run, and the refusal names what differs.
        with open(os.path.join(chunked, "cams.txt")) as f:
            text = f.read()
        with open(os.path.join(chunked, "cams.txt"), "w") as f:
            f.write(text.replace("cam1", "cam1 ", 1) + "\n")
        moved = chunkrun(case, configs)
        self.assertEqual(moved.returncode, 2, moved.stdout)
        self.assertIn("holds another run (depthpack CameraParameterFile %s differs)"
                      % os.path.join(chunked, "cams.txt"), moved.stdout)

    def test_a_run_folder_has_one_owner_at_a_time(self):
        import fcntl
        case, configs = make_case("fixed", "QUARTER_ODD_L", "owned_")
        os.makedirs(os.path.join(case, "run"))
        with open(os.path.join(case, "run", "owner.lock"), "w") as lock:
            lock.write("the runner on elsewhere, process 4242\n")
            lock.flush()
            fcntl.flock(lock, fcntl.LOCK_EX)
            second = chunkrun(case, configs)
            self.assertEqual(second.returncode, 2, second.stdout)
            self.assertIn("is in use by the runner on elsewhere, process 4242", second.stdout)
            self.assertFalse(os.path.exists(os.path.join(case, "run", "plan.json")))
        # The owner gone (its lock with it), the folder is free; its leftover file keeps nothing.
        self.assertEqual(chunkrun(case, configs).returncode, 0)

    def test_careless_command_lines_are_refused_before_any_job(self):
        case, configs = make_case("fixed", "QUARTER_ODD_L", "careless_")
        chunked = os.path.join(case, "chunked")
        missing_camera = os.path.join(chunked, "nocams.cfg")
        with open(os.path.join(chunked, configs[0])) as f:
            text = f.read()
        with open(missing_camera, "w") as f:
            f.write(text + "CameraParameterFile nocams.txt\n")
        blank = os.path.join(case, "a run")
        cases = [
            ([missing_camera] + configs[1:], [], "depthpack: cannot read CameraParameterFile "),
            (configs + ["NumberOfThreads=2"], [], "NumberOfThreads=2 looks like a Key=Value override"),
            (configs, ["--run", blank], "the run folder's path holds a blank or '#'"),
        ]
        for given, extra, line in cases:
            with self.subTest(line=line):
                out = chunkrun(case, given, *extra)
                self.assertEqual(out.returncode, 2, out.stdout)
                self.assertIn(line, out.stdout)
                self.assertFalse(os.path.exists(os.path.join(case, "run")) or os.path.exists(blank))


class FinalStep(unittest.TestCase):
    """The parts fit on the disk, the final files do not: a clear line, exit 1, no temporary
    left and every old final as it was; with room again the same command writes them all."""

    def test_a_full_disk(self):
        if chunkcases.ENGINE != "local":
            self.skipTest("the same final step as the local runs'")
        for old in (False, True):
            with self.subTest(old_finals=old):
                case, configs = make_case("fixed", "QUARTER", "disk%d_" % old)
                run_single(case, configs)
                parts = sum(os.path.getsize(os.path.join(case, "single", n)) for n in sequences(os.path.join(case, "single")))
                # The chunked folder on a small file system of its own, the run folder in it.
                chunked = os.path.join(case, "chunked")
                shutil.move(chunked, chunked + ".cfg")
                os.makedirs(chunked)
                mounted = subprocess.run(["mount", "-t", "tmpfs", "-o", "size=%dk" % (parts // 1024 + 640), "tmpfs",
                                          chunked], stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                                         universal_newlines=True)
                if mounted.returncode != 0:
                    self.skipTest("mounting a tmpfs is not allowed here: %s" % mounted.stdout.strip())
                self.addCleanup(subprocess.run, ["umount", chunked])
                for name in os.listdir(chunked + ".cfg"):
                    shutil.copy(os.path.join(chunked + ".cfg", name), chunked)
                if old:
                    for name in sequences(os.path.join(case, "single")):
                        with open(os.path.join(chunked, name), "w") as f:
                            f.write("an older run's " + name)
                before = files_of(chunked)
                run = os.path.join(chunked, "run")
                out = chunkrun(case, configs, run=run)
                self.assertEqual(out.returncode, 1, out.stdout)
                self.assertRegex(out.stdout, r"\ncannot write (depthpack|residualpack|viewsynth) \w+ %s/\S+ \(No space left "
                                 r"on device\): the final files need 1.3 MB, [\d.]+ kB free in %s\n"
                                 r"every final file is left as it was" % (chunked, chunked))
                with open(os.path.join(run, "report.txt")) as f:
                    self.assertIn("(No space left on device)", f.read())
                self.assertEqual(files_of(chunked), before)
                self.assertEqual([n for n in os.listdir(chunked) if n.startswith(".")], [])
                # Room again: the rerun has nothing to redo and writes every final file.
                subprocess.run(["mount", "-o", "remount,size=%dk" % (3 * parts // 1024 + 640), chunked], check=True)
                again = chunkrun(case, configs, run=run)
                self.assertEqual(again.returncode, 0, again.stdout)
                self.assertIn("all 3 chunks already done", again.stdout)
                self.assertEqual(sequences(os.path.join(case, "single")), sequences(chunked))

    def test_parts_freed_after_the_final_step(self):
        case, configs = make_case("fixed", "QUARTER_ODD_L", "free_")
        run_single(case, configs)
        first = chunkrun(case, configs, "--no-keep-parts")
        self.assertEqual(first.returncode, 0, first.stdout)
        self.assertRegex(first.stdout, r"storage: parts 2.6 MB in the run folder, final files 2.6 MB more")
        if chunkcases.ENGINE == "slurm":
            wait_for_reports([os.path.join(case, "run")])
        with open(os.path.join(case, "run", "report.txt")) as f:
            self.assertIn("\nparts freed (--no-keep-parts): 2.6 MB\n", f.read())
        self.assertEqual([n for c in os.listdir(os.path.join(case, "run", "chunks"))
                          for n in os.listdir(os.path.join(case, "run", "chunks", c)) if n.endswith(".yuv")], [])
        self.assertEqual(sequences(os.path.join(case, "single")), sequences(os.path.join(case, "chunked")))
        # The run is done while the final files are the ones written ...
        again = chunkrun(case, configs)
        self.assertIn("all 3 chunks already done", again.stdout)
        self.assertIn("the final files of an earlier assembly are in place", again.stdout)
        self.assertRegex(status_of(os.path.join(case, "run")), r"\n2 +frames 48-59 +done +done +done")
        # ... and is redone once one of them has changed.
        with open(os.path.join(case, "chunked", "synth_QUARTER_ODD_L_3.yuv"), "ab") as f:
            f.write(b"more")
        redone = chunkrun(case, configs)
        self.assertEqual(redone.returncode, 0, redone.stdout)
        self.assertIn("resuming: 0 of 3 chunks done (none)", redone.stdout)
        self.assertEqual(sequences(os.path.join(case, "single")), sequences(os.path.join(case, "chunked")))


class Stops(unittest.TestCase):
    """A runner stopped with Ctrl-C: locally its programs go with it and the rerun resumes; on
    Slurm its jobs go on, and a task cancelled while pending shows as such."""

    def test_ctrl_c_of_a_local_run(self):
        if chunkcases.ENGINE != "local":
            self.skipTest("the local runner's")
        case, configs = make_case("fixed", "QUARTER_ODD_L", "ctrlc_")
        run_single(case, configs)
        # depthpack of chunk 0 halts (once): the runner is stopped while it hangs.
        wrapped = wrapped_bin(case, {"depthpack": 'case $PWD in */c000) [ -e MARK ] || { touch MARK; REAL "$@" & '
                                                  'kill -STOP $!; wait; exit 1; } ;; esac\nexec REAL "$@"\n'})
        run = os.path.join(case, "run")
        # Whatever a faulty runner leaves behind goes when the test ends.
        self.addCleanup(lambda: [os.kill(pid, signal.SIGKILL) for pid, _ in processes_naming(run)])
        args = chunkrun_args(case, configs, bin_dir=wrapped)
        runner = subprocess.Popen(args[:args.index("-j") + 1] + ["1"] + args[args.index("-j") + 2:],
                                  cwd=os.path.join(case, "chunked"), stdout=subprocess.PIPE,
                                  stderr=subprocess.STDOUT, universal_newlines=True)
        wait_until(lambda: any(state == "T" for _, state in processes_naming(os.path.join(run, "chunks"))),
                   "a halted depthpack")
        runner.send_signal(signal.SIGINT)
        out = runner.communicate(timeout=60)[0]
        self.assertEqual(runner.returncode, 130, out)
        self.assertIn("chunkrun: interrupted (SIGINT); stopped chunk 0 depthpack; run the same command again to "
                      "resume", out)
        self.assertEqual(processes_naming(run), [])
        status = status_of(run)
        self.assertRegex(status, r"\n0 +frames 0-23 +failed \(interrupted\) +never started +never started")
        self.assertRegex(status, r"\n2 +frames 48-59 +never started +never started +never started")
        second = chunkrun(case, configs, bin_dir=wrapped)
        self.assertEqual(second.returncode, 0, second.stdout)
        self.assertIn("resuming: 0 of 3 chunks done (none)", second.stdout)
        self.assertEqual(sequences(os.path.join(case, "single")), sequences(os.path.join(case, "chunked")))

    def test_ctrl_c_of_a_slurm_run_and_a_task_cancelled_while_pending(self):
        if chunkcases.ENGINE != "slurm":
            self.skipTest("needs Slurm")
        case, configs = make_case("fixed", "QUARTER", "pending_")
        run_single(case, configs)
        # One depthpack task at a time; chunk 0's takes a while (once): chunks 1 and 2 wait.
        wrapped = wrapped_bin(case, {"depthpack": 'case $PWD in */c000) [ -e MARK ] || { touch MARK; sleep 3; } ;; '
                                                  'esac\nexec REAL "$@"\n'})
        run = os.path.join(case, "pending-run")
        runner = subprocess.Popen(chunkrun_args(case, configs, "--max-parallel", "1", bin_dir=wrapped, run=run, cpus=None),
                                  cwd=os.path.join(case, "chunked"), stdout=subprocess.PIPE,
                                  stderr=subprocess.STDOUT, universal_newlines=True)
        wait_until(lambda: os.path.exists(os.path.join(run, "chunks", "c000", "depthpack.status")), "chunk 0's start")
        runner.send_signal(signal.SIGINT)
        out = runner.communicate(timeout=60)[0]
        self.assertEqual(runner.returncode, 130, out)
        with open(os.path.join(run, "submissions.json")) as f:
            sub = json.load(f)
        ids = [j["job"] for j in sub["jobs"]] + [sub["assemble"]]
        self.assertIn("chunkrun: interrupted (SIGINT); the jobs go on in Slurm; see --status, or scancel %s\n"
                      % " ".join(ids), out)
        subprocess.run(["scancel", "%s_2" % sub["jobs"][0]["job"]], check=True)
        wait_for_reports([run])
        status = status_of(run)
        self.assertRegex(status, r"\n2 +frames 48-59 +failed \((never started: cancelled while pending|"
                         r"sacct CANCELLED[^)]*; never started)\)")
        self.assertRegex(status, r"\n1 +frames 24-47 +done +done +done")
        with open(os.path.join(run, "report.txt")) as f:
            self.assertIn("chunk 2 (frames 48-59 of depthpack): not run: never started", f.read())
        # The jobs carry the run folder's name; the programs ran with the task's CPUs.
        names = subprocess.run(["sacct", "-n", "-P", "-X", "-j", ",".join(ids), "-o", "JobName"], stdout=subprocess.PIPE,
                               universal_newlines=True).stdout.split()
        self.assertEqual(set(names), {"qrj-pending-run-" + s for s in ("depthpack", "residualpack", "viewsynth", "assemble")})
        with open(os.path.join(run, "chunks", "c001", "viewsynth.log")) as f:
            self.assertIn("NumberOfThreads : 4\n", f.read())
        again = subprocess.run(chunkrun_args(case, configs, bin_dir=wrapped, run=run, cpus=None),
                               cwd=os.path.join(case, "chunked"), stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                               universal_newlines=True)
        self.assertEqual(again.returncode, 0, again.stdout)
        self.assertIn("resuming: 2 of 3 chunks done (0, 1); redoing chunk 2 (frames 48-59) from depthpack", again.stdout)
        self.assertEqual(sequences(os.path.join(case, "single")), sequences(os.path.join(case, "chunked")))



if __name__ == "__main__":
    sys.exit(clustertest.run_suite("chunkrun-", chunkcases.setup))

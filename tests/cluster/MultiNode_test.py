"""End-to-end tests of chunked runs spread over the nodes of a Slurm cluster: a 72-frame
generated sequence in three chunks of 24, every chunk job on a node of its own (sbatch
--exclusive), compared byte for byte with one single run of each program; a node killed while
it runs a chunk, the failure reported, and the rerun finished on the other nodes.

  MultiNode_test.py BIN_DIR slurm    on the Slurm cluster of $SLURM_CONF (or the one
                                     scripts/testcluster.sh started); exit 77 (skipped) without
                                     one, or with fewer than two nodes in service

The killed-node case needs the node namespaces of scripts/testcluster.sh (it kills a node with
`testcluster.sh kill-node` and brings it back with `start-node`), and skips on other clusters.
It takes the cluster's nodes for itself (ctest runs it alone): its node is down for a while.
"""

import os
import subprocess
import sys
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import clustertest  # noqa: E402
from chunkcases import sequences  # noqa: E402
sys.path.insert(0, os.path.join(HERE, "..", "..", "scripts"))
from chunkfiles import read_json  # noqa: E402

ROOT = os.path.join(HERE, "..", "..")
RUNNER = os.path.join(ROOT, "scripts", "chunkrun.py")
TESTCLUSTER = os.path.join(ROOT, "scripts", "testcluster.sh")
SIZE = (64, 48)
FRAMES = 72
CONFIGS = ("depthpack_QUARTER_ODD.cfg", "residualpack_QUARTER_ODD_L.cfg", "viewsynth_QUARTER_ODD_L.cfg")
INPUT_KEYS = ("CameraParameterFile", "View1", "View2", "View3", "Depth1", "Depth2", "Depth3")
PROGRAMS = ("depthpack", "residualpack", "viewsynth")
# Whole nodes per chunk job: three chunks on three idle nodes run side by side, one per node.
SPREAD = ["--sbatch-arg=--exclusive"]

BIN = SCENE = None


def make_case(name):
    """A folder with single/ and chunked/ holding the chain's three configurations, inputs
    named by absolute path in the generated scene."""
    case = os.path.join(SCENE, name)
    for sub in ("single", "chunked"):
        os.makedirs(os.path.join(case, sub))
        for cfg in CONFIGS:
            with open(os.path.join(SCENE, cfg)) as f:
                lines = f.read().splitlines()
            out = []
            for line in lines:
                words = line.split()
                if words and words[0] in INPUT_KEYS and len(words) > 1:
                    line = "%s %s" % (words[0], os.path.join(SCENE, words[1]))
                out.append(line)
            with open(os.path.join(case, sub, cfg), "w") as f:
                f.write("\n".join(out) + "\n")
    for program, cfg in zip(PROGRAMS, CONFIGS):
        out = subprocess.run([os.path.join(BIN, program), cfg], cwd=os.path.join(case, "single"),
                             stdout=subprocess.PIPE, stderr=subprocess.STDOUT, universal_newlines=True)
        if out.returncode != 0:
            raise AssertionError("single %s run failed:\n%s" % (program, out.stdout[-2000:]))
    return case


def chunkrun_args(case, bin_dir=None):
    return [sys.executable, RUNNER, "--run", os.path.join(case, "run"), "--chunk", "24", "--bin", bin_dir or BIN,
            "--poll", "0.2"] + SPREAD + list(CONFIGS)


def chunkrun(case, bin_dir=None):
    return subprocess.run(chunkrun_args(case, bin_dir), cwd=os.path.join(case, "chunked"), stdout=subprocess.PIPE,
                          stderr=subprocess.STDOUT, universal_newlines=True)


def task_nodes(run, timeout=60):
    """{(stage, chunk): (node, state)} of the run's latest submission from sacct, once every
    task has ended there (the controller hands a job's end to slurmdbd asynchronously)."""
    sub = read_json(os.path.join(run, "submissions.json"))
    wanted = {"%s_%d" % (j["job"], c): (j["stage"], c) for j in sub["jobs"] for c in j["chunks"]}
    wanted[sub["assemble"]] = ("assemble", None)
    found, end = {}, time.time() + timeout
    while time.time() < end:
        out = subprocess.run(["sacct", "-n", "-P", "-X", "-j", ",".join(sorted({t.split("_")[0] for t in wanted})),
                              "-o", "JobID,NodeList,State"], stdout=subprocess.PIPE, universal_newlines=True).stdout
        found = {}
        for line in out.splitlines():
            parts = line.split("|")
            if len(parts) == 3 and parts[0] in wanted:
                found[wanted[parts[0]]] = (parts[1], parts[2].split()[0] if parts[2] else "")
        if len(found) == len(wanted) and all(s not in ("PENDING", "RUNNING", "COMPLETING") for _, s in found.values()):
            return found
        time.sleep(0.5)
    raise AssertionError("sacct does not show every task of %s ended after %d s: %s" % (run, timeout, found))


def wait_until(what, test, timeout):
    end = time.time() + timeout
    while time.time() < end:
        value = test()
        if value:
            return value
        time.sleep(0.2)
    raise AssertionError("%s: not within %d s" % (what, timeout))


def all_idle(nodes, timeout=120):
    wait_until("every node idle (%s)" % ", ".join(nodes),
               lambda: all(clustertest.node_states().get(n, "").startswith("idle") for n in nodes), timeout)


class Spread(unittest.TestCase):
    """The chunks run on several nodes at once, and the parts give the single run's bytes."""

    def test_chunks_on_several_nodes_give_the_single_run(self):
        all_idle(sorted(n for n, s in clustertest.node_states().items() if clustertest.in_service(s)))
        case = make_case("spread")
        out = chunkrun(case)
        self.assertEqual(out.returncode, 0, out.stdout)
        self.assertIn("all 3 chunks done", out.stdout)
        tasks = task_nodes(os.path.join(case, "run"))
        for (stage, c), (node, state) in tasks.items():
            self.assertEqual(state, "COMPLETED", (stage, c, node))
            if c is not None:
                # The job saw the host name of the node Slurm gave it (its own UTS namespace).
                status = read_json(os.path.join(case, "run", "chunks", "c%03d" % c, stage + ".status"))
                self.assertEqual(status["host"], node, (stage, c))
        nodes = {node for (stage, c), (node, _) in tasks.items() if c is not None}
        self.assertGreaterEqual(len(nodes), 2, tasks)
        single, chunked = sequences(os.path.join(case, "single")), sequences(os.path.join(case, "chunked"))
        self.assertEqual(len(single), 11)  # DepthBind, its dummy, ResidualsBind, 8 targets
        self.assertEqual(single, chunked)


class KilledNode(unittest.TestCase):
    """The node running residualpack of chunk 1 dies (slurmd and every process in its
    namespace killed): Slurm ends the task in NODE_FAIL once the node stops answering (the
    test cluster does not requeue), the runner reports chunk 1 and writes no final file; the
    rerun, the node still down, redoes chunk 1 from residualpack on the other nodes."""

    def setUp(self):
        self.cluster_dir = os.path.dirname(os.path.realpath(os.environ["SLURM_CONF"]))
        if not os.path.exists(os.path.join(self.cluster_dir, "network")):
            self.skipTest("needs the node namespaces of scripts/testcluster.sh")
        self.killed = self.run = None

    def tearDown(self):
        # No job of the run left behind (a failed assertion may leave chunk 1 waiting), and the
        # node back in service for the tests after this one.
        sub = read_json(os.path.join(self.run, "submissions.json")) if self.run else None
        if sub:
            subprocess.run(["scancel"] + [j["job"] for j in sub["jobs"]] + [sub["assemble"]] * bool(sub["assemble"]),
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        if self.killed:
            out = subprocess.run(["bash", TESTCLUSTER, "start-node", self.killed, "--dir", self.cluster_dir],
                                 stdout=subprocess.PIPE, stderr=subprocess.STDOUT, universal_newlines=True)
            self.assertEqual(out.returncode, 0, out.stdout)

    def test_killed_node_is_reported_and_the_rerun_avoids_it(self):
        # Every node of the test cluster, also one that an earlier test is still bringing back.
        nodes = sorted(clustertest.node_states())
        all_idle(nodes)
        case = make_case("killed")
        run = self.run = os.path.join(case, "run")
        # residualpack of chunk 1 waits the first time (a marker says so) until its node dies.
        wrapped = os.path.join(case, "bin")
        os.makedirs(wrapped)
        for program in ("depthpack", "viewsynth"):
            os.symlink(os.path.join(BIN, program), os.path.join(wrapped, program))
        marker = os.path.join(case, "waiting")
        with open(os.path.join(wrapped, "residualpack"), "w") as f:
            f.write('#!/bin/sh\ncase $PWD in */c001) [ -e %s ] || { touch %s; sleep 600; } ;; esac\nexec "%s" "$@"\n'
                    % (marker, marker, os.path.join(BIN, "residualpack")))
        os.chmod(os.path.join(wrapped, "residualpack"), 0o755)

        first = subprocess.Popen(chunkrun_args(case, wrapped), cwd=os.path.join(case, "chunked"),
                                 stdout=subprocess.PIPE, stderr=subprocess.STDOUT, universal_newlines=True)
        try:
            wait_until("residualpack of chunk 1 started", lambda: os.path.exists(marker), 120)
            status = read_json(os.path.join(run, "chunks", "c001", "residualpack.status"))
            self.killed = status["host"]
            self.assertIn(self.killed, nodes)
            # Chunks 0 and 2 finished first, so that only chunk 1 is left to the node's fate.
            wait_until("chunks 0 and 2 done", lambda: all(
                (read_json(os.path.join(run, "chunks", c, "viewsynth.status")) or {}).get("state") == "done"
                for c in ("c000", "c002")), 120)
            kill = subprocess.run(["bash", TESTCLUSTER, "kill-node", self.killed, "--dir", self.cluster_dir],
                                  stdout=subprocess.PIPE, stderr=subprocess.STDOUT, universal_newlines=True)
            self.assertEqual(kill.returncode, 0, kill.stdout)
            output = first.communicate(timeout=300)[0]
        finally:
            if first.poll() is None:
                first.kill()
                first.communicate()
        self.assertEqual(first.returncode, 1, output)
        self.assertIn("chunk 1 (frames 24-47 of residualpack): failed: stopped before it finished", output)
        self.assertIn("chunk 1 (frames 24-47 of viewsynth): not run: its input from residualpack is missing", output)
        self.assertIn("no final file written", output)
        self.assertNotIn("synth_QUARTER_ODD_L_1.yuv", sequences(os.path.join(case, "chunked")))
        tasks = task_nodes(run)
        self.assertEqual(tasks[("residualpack", 1)], (self.killed, "NODE_FAIL"))
        status = subprocess.run([sys.executable, RUNNER, "--run", run, "--status"], stdout=subprocess.PIPE,
                                universal_newlines=True).stdout
        self.assertRegex(status, r"\n1 +frames 24-47 +done +failed \(sacct NODE_FAIL")
        self.assertTrue(clustertest.node_states()[self.killed].startswith("down"), clustertest.node_states())

        # The node left down: the rerun redoes chunk 1 from residualpack, elsewhere.
        second = chunkrun(case, wrapped)
        self.assertEqual(second.returncode, 0, second.stdout)
        self.assertIn("resuming: 2 of 3 chunks done (0, 2); redoing chunk 1 (frames 24-47) from residualpack",
                      second.stdout)
        redone = task_nodes(run)
        self.assertEqual(set(redone), {("residualpack", 1), ("viewsynth", 1), ("assemble", None)})
        for task, (node, state) in redone.items():
            self.assertEqual(state, "COMPLETED", task)
            self.assertNotEqual(node, self.killed, task)
            self.assertIn(node, nodes, task)
        self.assertEqual(sequences(os.path.join(case, "single")), sequences(os.path.join(case, "chunked")))


def setup(bin_dir, engine, tmp):
    global BIN, SCENE
    if engine != "slurm":
        raise SystemExit("MultiNode_test.py runs on Slurm only (engine 'slurm')")
    BIN, SCENE = bin_dir, os.path.join(tmp, "scene")
    subprocess.run([os.path.join(BIN, "mkscene"), "--out", SCENE, "--size", "%dx%d" % SIZE,
                    "--frames", str(FRAMES), "--threads", "4"], check=True, stdout=subprocess.DEVNULL)


if __name__ == "__main__":
    sys.exit(clustertest.run_suite("multinode-", setup, nodes=2))

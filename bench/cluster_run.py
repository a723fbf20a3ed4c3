#!/usr/bin/env python3
"""The chain depthpack -> residualpack -> viewsynth on a generated sequence (mkscene, 240 frames
of 1024 x 768 by default), once as one single run of each program and once in chunks on the
running Slurm cluster of $SLURM_CONF (scripts/chunkrun.py):

  bench/cluster_run.py [--build DIR] [--work DIR] [--frames N] [--size WxH] [--chunk N]
                       [--mode MODE] [--cpus-per-task N] [--keep]

Prints the single run's wall time, the node of every chunk task and of the assembly job with
its state and times (sacct), the chunked run's wall time (the runner's whole run: submission,
queueing, the chunks, the assembly), and the time from the last part written (the latest
`ended` of RUN/chunks/*/*.status) to the final files (report.txt's time stamp; the assembly
job's end from sacct, whole seconds). The chunked run's files are compared with the single
run's by SHA-256; a difference makes the exit status 1.

Each chunk task asks for --cpus-per-task CPUs (default: the CPUs of the cluster's smallest node,
so that every task holds a node of its own) and its programs run that many threads; the single
run uses every core. The inputs are kept in WORK/scene for the next run with the same options
(mkscene's ground-truth sequences, which the chain does not read, are removed); the outputs and
the run folder are removed at the end unless --keep. Python 3 standard library only.
"""

import argparse
import glob
import hashlib
import json
import os
import shutil
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
RUNNER = os.path.join(ROOT, "scripts", "chunkrun.py")
# depthpack's mode that feeds each residualpack/viewsynth mode.
DEPTHPACK_MODE = {"QUARTER": "QUARTER", "QUARTER_L": "QUARTER", "QUARTER_STACK": "QUARTER_STACK",
                  "HALF_QUARTER_STACK": "HALF_QUARTER_STACK", "QUARTER_ODD": "QUARTER_ODD",
                  "QUARTER_ODD_L": "QUARTER_ODD", "FULL_ODD_L": "FULL_ODD"}
PROGRAMS = ("depthpack", "residualpack", "viewsynth")


INPUTS = {"view1.yuv", "view2.yuv", "view3.yuv", "depth1.yuv", "depth2.yuv", "depth3.yuv"}


def outputs(folder):
    """The sequences in FOLDER the chain wrote (every one but the inputs)."""
    return sorted(n for n in os.listdir(folder) if n.endswith(".yuv") and n not in INPUTS)


def read_json(path):
    with open(path) as f:
        return json.load(f)


def sha256(path):
    h = hashlib.sha256()
    with open(path, "rb") as f:
        for block in iter(lambda: f.read(1 << 22), b""):
            h.update(block)
    return h.hexdigest()


def smallest_node_cpus():
    out = subprocess.run(["sinfo", "-h", "-N", "-o", "%c"], stdout=subprocess.PIPE, universal_newlines=True)
    cpus = [int(w) for w in out.stdout.split() if w.isdigit()]
    return min(cpus) if cpus else 1


def make_scene(build, scene, size, frames):
    stamp = os.path.join(scene, ".bench-%s-%d" % (size, frames))
    if os.path.exists(stamp):
        return
    shutil.rmtree(scene, ignore_errors=True)
    subprocess.run([os.path.join(build, "bin", "mkscene"), "--out", scene, "--size", size, "--frames", str(frames),
                    "--threads", str(os.cpu_count())], check=True, stdout=subprocess.DEVNULL)
    for truth in glob.glob(os.path.join(scene, "truth*.yuv")):
        os.remove(truth)
    open(stamp, "w").close()


def sacct_tasks(run):
    """Rows (job id, name, node, state, start, end) of the run's tasks and its assembly job."""
    sub = read_json(os.path.join(run, "submissions.json"))
    ids = [j["job"] for j in sub["jobs"]] + [sub["assemble"]]
    wanted = {"%s_%d" % (j["job"], c) for j in sub["jobs"] for c in j["chunks"]} | {sub["assemble"]}
    rows, end = [], time.time() + 30
    while time.time() < end:  # the controller hands a job's end to slurmdbd asynchronously
        out = subprocess.run(["sacct", "-n", "-P", "-X", "-j", ",".join(ids), "-o",
                              "JobID,JobName,NodeList,State,Start,End"], stdout=subprocess.PIPE,
                             universal_newlines=True).stdout
        rows = [line.split("|") for line in out.splitlines() if line.split("|")[0] in wanted]
        if len(rows) == len(wanted) and all(r[5] not in ("", "Unknown") for r in rows):
            break
        time.sleep(0.5)
    return rows, sub["assemble"]


def main(argv):
    p = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    p.add_argument("--build", default=os.path.join(ROOT, "build"), help="build folder (default build)")
    p.add_argument("--work", help="work folder (default a new one in the temporary folder)")
    p.add_argument("--frames", type=int, default=240)
    p.add_argument("--size", default="1024x768")
    p.add_argument("--chunk", type=int, default=48, help="frames per chunk, a multiple of 24 (default 48)")
    p.add_argument("--mode", default="QUARTER_ODD_L", choices=sorted(DEPTHPACK_MODE))
    p.add_argument("--cpus-per-task", type=int, help="CPUs (threads) of each chunk task")
    p.add_argument("--keep", action="store_true", help="keep the outputs and the run folder")
    opts = p.parse_args(argv)
    if subprocess.run(["sinfo", "-h"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL).returncode != 0:
        print("cluster_run: no Slurm cluster answers (scripts/testcluster.sh start; export SLURM_CONF=...)",
              file=sys.stderr)
        return 2
    build = os.path.abspath(opts.build)
    work = os.path.abspath(opts.work) if opts.work else tempfile.mkdtemp(prefix="qrj-cluster-run-")
    scene = os.path.join(work, "scene")
    configs = ["depthpack_%s.cfg" % DEPTHPACK_MODE[opts.mode], "residualpack_%s.cfg" % opts.mode,
               "viewsynth_%s.cfg" % opts.mode]
    cpus = opts.cpus_per_task or smallest_node_cpus()
    print("work folder %s; %d frames of %s, mode %s" % (work, opts.frames, opts.size, opts.mode))
    make_scene(build, scene, opts.size, opts.frames)
    for n in outputs(scene):  # left by an interrupted run
        os.remove(os.path.join(scene, n))

    started = time.time()
    for program, cfg in zip(PROGRAMS, configs):
        with open(os.path.join(work, "single_%s.log" % program), "w") as log:
            subprocess.run([os.path.join(build, "bin", program), cfg], cwd=scene, stdout=log,
                           stderr=subprocess.STDOUT, check=True)
    single_s = time.time() - started
    single = {n: sha256(os.path.join(scene, n)) for n in outputs(scene)}
    for n in single:
        os.remove(os.path.join(scene, n))
    print("single run, one process per program, every core: %.1f s (%.2f frames/s)"
          % (single_s, opts.frames / single_s))

    run = os.path.join(work, "run")
    shutil.rmtree(run, ignore_errors=True)
    started = time.time()
    with open(os.path.join(work, "chunkrun.log"), "w") as log:
        rc = subprocess.run([sys.executable, RUNNER, "--run", run, "--chunk", str(opts.chunk), "--bin",
                             os.path.join(build, "bin"), "--poll", "0.2", "--cpus-per-task", str(cpus)] + configs,
                            cwd=scene, stdout=log, stderr=subprocess.STDOUT).returncode
    chunked_s = time.time() - started
    with open(os.path.join(work, "chunkrun.log")) as f:
        log_text = f.read()
    if rc != 0:
        print("chunked run failed (exit %d):\n%s" % (rc, log_text), file=sys.stderr)
        return 1

    rows, assemble_id = sacct_tasks(run)
    print("%-12s %-18s %-16s %-10s %-19s %s" % ("task", "job", "node", "state", "start", "end"))
    for r in sorted(rows, key=lambda r: (r[1] == "qrj-assemble", r[1] != "qrj-depthpack", r[1], r[0])):
        print("%-12s %-18s %-16s %-10s %-19s %s" % tuple(r[:6]))
    nodes = sorted({r[2] for r in rows})
    print("nodes used: %s" % ", ".join(nodes))

    ended = max(read_json(path)["ended"] for path in glob.glob(os.path.join(run, "chunks", "*", "*.status")))
    report = os.path.getmtime(os.path.join(run, "report.txt"))
    assemble = next(r for r in rows if r[0] == assemble_id)
    assemble_end = time.mktime(time.strptime(assemble[5], "%Y-%m-%dT%H:%M:%S"))
    lat = [line.strip() for line in log_text.splitlines() if line.startswith("cluster run:")]
    print("chunked run on the cluster, chunks of %d, %d CPUs (threads) per task: %.1f s (%.2f frames/s)"
          % (opts.chunk, cpus, chunked_s, opts.frames / chunked_s))
    if lat:
        print("    runner: %s" % lat[0])
    print("last part written -> final files (report.txt): %.2f s; -> assembly job's end (sacct): %.0f s"
          % (report - ended, assemble_end - ended))

    chunked = {n: sha256(os.path.join(scene, n)) for n in outputs(scene)}
    differ = sorted(n for n in set(single) | set(chunked) if single.get(n) != chunked.get(n))
    if not opts.keep:
        for n in chunked:
            os.remove(os.path.join(scene, n))
        shutil.rmtree(run, ignore_errors=True)
    if differ:
        print("the chunked run's bytes differ from the single run's: %s" % ", ".join(differ))
        return 1
    print("same bytes as the single run (%d files, SHA-256)" % len(single))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))

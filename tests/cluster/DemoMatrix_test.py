"""The demo's run matrix as one job per cell gives the files, tables, plots and report page of one
local demo run; a rerun redoes only the cells that did not finish; another matrix in the folder,
or a rerun while its jobs live, is refused; every job gets the same Slurm options.

  DemoMatrix_test.py BUILD_DIR local|slurm     (slurm: exit 77, skipped, without a cluster)

A generated scene of 256 x 192 (the codec needs packed frames of at least 64 x 64), three
frames, two modes; with x265 and ffmpeg present also the round trip at two QPs. The checks of
folders and options use one cell of a bundled scene.
"""

import filecmp
import json
import os
import re
import shutil
import subprocess
import sys
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.join(HERE, "..", "..")
sys.path.insert(0, HERE)
import clustertest  # noqa: E402

BUILD = ENGINE = TMP = None
CODEC = bool(shutil.which("x265") and shutil.which("ffmpeg"))
OPTIONS = ["--datasets", "scene", "--modes", "QUARTER_L,QUARTER_ODD_L", "--size", "256x192", "--frames", "3"]
OPTIONS += ["--codec", "--qps", "30,40"] if CODEC else []
TIMING_COLUMNS = ("depthpack_s", "residualpack_s", "viewsynth_s")


def table_without_timing(path):
    with open(path) as f:
        rows = [line.split("\t") for line in f.read().splitlines()]
    keep = [i for i, name in enumerate(rows[0]) if name not in TIMING_COLUMNS]
    return [[row[i] for i in keep] for row in rows]


def outputs(folder, followlinks=False):
    """Relative paths of the sequences and streams of the chain's run folders (through the links of
    a matrix's views with followlinks)."""
    found = set()
    for top, _, files in os.walk(folder, followlinks=followlinks):
        rel = os.path.relpath(top, folder)
        if rel.split(os.sep)[0] != "scene" or rel == "scene":
            continue  # the scene's own files are shared inputs
        found |= {os.path.join(rel, f) for f in files if f.endswith((".yuv", ".hevc"))}
    return found


def files_of(folder):
    return sorted(os.listdir(folder)) if os.path.isdir(folder) else []


def settings(folder):
    """run.json of a demo folder with the folder's own path taken out."""
    with open(os.path.join(folder, "run.json")) as f:
        return json.loads(f.read().replace(folder + "/", "OUT/"))


def stamp(path):
    st = os.stat(path)
    return st.st_ino, st.st_mtime_ns


SHARED = {}  # the local run and matrix of OPTIONS, made once for the tests that read them


class DemoMatrix(unittest.TestCase):
    def matrix(self, out, options, jobs=1):
        """Runs demomatrix.py (with local processes for the local engine); its CompletedProcess."""
        args = [sys.executable, os.path.join(ROOT, "scripts", "demomatrix.py"), "--build", BUILD, "--out", out,
                "--poll", "0.3"] + options + (["--local", "-j", str(jobs)] if ENGINE == "local" else [])
        return subprocess.run(args, stdout=subprocess.PIPE, stderr=subprocess.PIPE, universal_newlines=True)

    def shared_run(self):
        if not SHARED:
            SHARED["both"] = self.run_both("", OPTIONS, 4)
        return SHARED["both"]

    def run_both(self, name, options, jobs):
        """One local demo run and the matrix of the same options: (local folder, matrix folder,
        the matrix's output)."""
        local = os.path.join(TMP, name + "local")
        out = subprocess.run(["bash", os.path.join(ROOT, "scripts", "demo.sh"), "--skip-build", "--build", BUILD,
                              "--out", local] + options, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                             universal_newlines=True)
        self.assertEqual(out.returncode, 0, out.stdout[-3000:])
        matrix = os.path.join(TMP, name + "matrix")
        args = [sys.executable, os.path.join(ROOT, "scripts", "demomatrix.py"), "--build", BUILD, "--out", matrix,
                "--poll", "0.3"] + options + (["--local", "-j", str(jobs)] if ENGINE == "local" else [])
        out = subprocess.run(args, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, universal_newlines=True)
        self.assertEqual(out.returncode, 0, out.stdout[-3000:])
        return local, matrix, out.stdout

    def test_a_cell_of_a_bundled_scene_runs_like_the_demo(self):
        # A bundled scene has no shared scene folder: its cell folder holds only the cell's log.
        local, matrix, out = self.run_both("moebius-", ["--datasets", "moebius", "--modes", "QUARTER_L"], 1)
        self.assertIn("1 cells, 0 failed", out)
        self.assertEqual(table_without_timing(os.path.join(local, "results.tsv")),
                         table_without_timing(os.path.join(matrix, "results.tsv")))

    def test_cells_match_one_local_run(self):
        local, matrix, out = self.shared_run()
        cells = 2 * (2 if CODEC else 1)
        self.assertIn("%d cells, 0 failed" % cells, out)

        self.assertEqual(table_without_timing(os.path.join(local, "results.tsv")),
                         table_without_timing(os.path.join(matrix, "results.tsv")))
        if CODEC:
            self.assertTrue(filecmp.cmp(os.path.join(local, "rate_quality.tsv"),
                                        os.path.join(matrix, "rate_quality.tsv"), shallow=False))
        expected = outputs(local)
        self.assertTrue(any(p.endswith("residuals.yuv") for p in expected))
        seen = set()
        for cell in sorted(os.listdir(os.path.join(matrix, "cells"))):
            folder = os.path.join(matrix, "cells", cell)
            for rel in outputs(folder):
                with self.subTest(cell=cell, file=rel):
                    self.assertIn(rel, expected)
                    self.assertTrue(filecmp.cmp(os.path.join(local, rel), os.path.join(folder, rel), shallow=False))
                seen.add(rel)
        self.assertEqual(seen, expected)

    def test_the_matrix_folder_holds_what_a_local_run_writes(self):
        # The merge draws the plots and the report page from the merged tables and links the
        # cells' run folders and previews into views of one run.
        local, matrix, out = self.shared_run()
        self.assertIn("Report: file://%s/report.html" % matrix, out)
        expected = outputs(local)
        self.assertEqual(outputs(matrix, followlinks=True), expected)
        for rel in sorted(expected):
            with self.subTest(view=rel):
                self.assertTrue(filecmp.cmp(os.path.join(local, rel), os.path.join(matrix, rel), shallow=False))
        self.assertTrue(os.path.isfile(os.path.join(matrix, "report.html")))
        self.assertEqual(settings(matrix), settings(local))
        # The pictures, plots (rate_quality.png, scene_frame_psnr.png with the codec) and the
        # report's pictures have the bytes of the local run's.
        for folder in ("previews", "report"):
            names = files_of(os.path.join(local, folder))
            self.assertEqual(files_of(os.path.join(matrix, folder)), names)
            if CODEC and folder == "previews":
                self.assertIn("rate_quality.png", names)
            for name in names:
                with self.subTest(picture=os.path.join(folder, name)):
                    self.assertTrue(filecmp.cmp(os.path.join(local, folder, name),
                                                os.path.join(matrix, folder, name), shallow=False))

    def test_a_rerun_redoes_only_the_cells_that_did_not_finish(self):
        _, first, _ = self.shared_run()
        matrix = os.path.join(TMP, "resumed")
        shutil.copytree(first, matrix, symlinks=True)
        cells = sorted(os.listdir(os.path.join(matrix, "cells")))

        def remove(cell, rel):
            os.remove(os.path.join(matrix, "cells", cell, rel))

        def failed(cell, rel):
            with open(os.path.join(matrix, "cells", cell, rel), "w") as f:
                f.write('{"exit": 1}')

        # How a cell is left unfinished ({mode}: the cell's); every cell but the last gets one.
        breaks = [("no status", remove, "cell.status"), ("a failed status", failed, "cell.status"),
                  ("an output missing", remove, os.path.join("scene", "{mode}", "residuals.yuv"))]
        broken = {}
        for cell, (why, how, rel) in zip(cells[:-1], breaks):
            rel = rel.format(mode=re.match(r"scene_(.*?)(_qp\d+)?$", cell).group(1))
            how(cell, rel)
            broken[cell] = (why, rel)
        kept = [c for c in cells if c not in broken]
        before = {c: stamp(os.path.join(matrix, "cells", c, "demo.log")) for c in kept}
        scene = stamp(os.path.join(matrix, "prep.log"))

        out = self.matrix(matrix, OPTIONS, 4)
        self.assertEqual(out.returncode, 0, out.stdout[-3000:] + out.stderr)
        self.assertIn("resuming: %d of %d cells done; redoing %s" % (len(kept), len(cells), ", ".join(sorted(broken))),
                      out.stdout)
        if ENGINE == "slurm":
            self.assertIn("submitted: %d cells as job array" % len(broken), out.stdout)
        self.assertIn("%d cells, 0 failed" % len(cells), out.stdout)
        for cell, (why, rel) in broken.items():
            with self.subTest(cell=cell, left_with=why):
                self.assertTrue(os.path.exists(os.path.join(matrix, "cells", cell, rel)))
                with open(os.path.join(matrix, "cells", cell, "cell.status")) as f:
                    self.assertEqual(json.load(f)["exit"], 0)
        self.assertEqual({c: stamp(os.path.join(matrix, "cells", c, "demo.log")) for c in kept}, before)
        self.assertEqual(stamp(os.path.join(matrix, "prep.log")), scene)  # the scene was not made again
        self.assertEqual(table_without_timing(os.path.join(first, "results.tsv")),
                         table_without_timing(os.path.join(matrix, "results.tsv")))
        if CODEC:
            self.assertTrue(filecmp.cmp(os.path.join(first, "rate_quality.tsv"),
                                        os.path.join(matrix, "rate_quality.tsv"), shallow=False))

        # Once all are done, a rerun only merges again.
        statuses = {c: stamp(os.path.join(matrix, "cells", c, "cell.status")) for c in cells}
        out = self.matrix(matrix, OPTIONS, 4)
        self.assertEqual(out.returncode, 0, out.stdout[-3000:] + out.stderr)
        self.assertIn("all %d cells already done" % len(cells), out.stdout)
        self.assertEqual({c: stamp(os.path.join(matrix, "cells", c, "cell.status")) for c in cells}, statuses)

    def test_another_matrix_in_the_folder_is_refused_and_fresh_starts_over(self):
        # A build folder of the test's own, so that one of its programs can change.
        build = os.path.join(TMP, "own-build")
        os.makedirs(os.path.join(build, "bin"))
        for name in ("depthpack", "residualpack", "viewsynth", "mkscene", "yuvpsnr", "yuvpng"):
            shutil.copy2(os.path.join(BUILD, "bin", name), os.path.join(build, "bin", name))
        matrix = os.path.join(TMP, "refusals")
        options = ["--build", build, "--datasets", "moebius", "--modes", "QUARTER_L"]
        out = self.matrix(matrix, options)
        self.assertEqual(out.returncode, 0, out.stdout[-3000:] + out.stderr)
        with open(os.path.join(matrix, "matrix.json")) as f:
            stored = f.read()
        results = os.path.join(matrix, "results.tsv")
        program = os.path.join(build, "bin", "yuvpng")

        def change_program():
            size = os.path.getsize(program)
            with open(program, "ab") as f:
                f.write(b"\0")  # a byte more: another program, as a rebuild would give
            return lambda: os.truncate(program, size)

        cases = [  # (options of the rerun, the entry the refusal names, a change before it)
            (["--modes", "QUARTER_ODD_L"], "--modes: QUARTER_L there, QUARTER_ODD_L now", None),
            (["--codec"], "--codec: no there, yes now", None),
            (["--datasets", "moebius,reindeer"], "--datasets: moebius there, moebius reindeer now", None),
            (["--build", BUILD], "--build: %s there, %s now" % (build, BUILD), None),
            ([], "the program yuvpng in %s/bin differs" % build, change_program),
        ]
        for extra, entry, change in cases:
            with self.subTest(refused=entry):
                undo = change() if change else None
                out = self.matrix(matrix, options + extra)
                if undo:
                    undo()
                self.assertEqual(out.returncode, 2, out.stdout + out.stderr)
                self.assertIn("demomatrix: %s holds another matrix (%s" % (matrix, entry), out.stderr)
                self.assertIn("give another --out, or --fresh to start over", out.stderr)
                with open(os.path.join(matrix, "matrix.json")) as f:
                    self.assertEqual(f.read(), stored)
                self.assertTrue(os.path.exists(results))

        # A rerun of the same matrix does no cell again; --fresh starts the new one over.
        out = self.matrix(matrix, options)
        self.assertIn("all 1 cells already done", out.stdout)
        out = self.matrix(matrix, options[:-1] + ["QUARTER_ODD_L", "--fresh"])
        self.assertEqual(out.returncode, 0, out.stdout[-3000:] + out.stderr)
        self.assertIn("1 cells, 0 failed", out.stdout)
        self.assertEqual(files_of(os.path.join(matrix, "cells")), ["moebius_QUARTER_ODD_L"])
        self.assertEqual(files_of(os.path.join(matrix, "moebius")), [".demo-dataset", "QUARTER_ODD_L",
                                                                     "depthpack_QUARTER_ODD"])
        self.assertEqual({row[1] for row in table_without_timing(results)[1:]}, {"QUARTER_ODD_L"})

        # A folder that holds no matrix is refused and left as it is.
        other = os.path.join(TMP, "not-a-matrix")
        os.makedirs(other)
        with open(os.path.join(other, "results.tsv"), "w") as f:
            f.write("mine\n")
        out = self.matrix(other, options)
        self.assertEqual(out.returncode, 2, out.stdout + out.stderr)
        self.assertIn("demomatrix: %s holds files of no matrix (no matrix.json)" % other, out.stderr)
        self.assertEqual(files_of(other), ["results.tsv"])

    def test_every_job_gets_the_options_and_a_name_of_its_matrix_and_live_jobs_refuse_a_rerun(self):
        if ENGINE != "slurm":
            self.skipTest("Slurm jobs")
        # Held jobs: submitted with every option, none of them runs.
        partition = subprocess.run(["sinfo", "-h", "-o", "%R"], stdout=subprocess.PIPE,
                                   universal_newlines=True).stdout.split()[0]
        matrix = os.path.join(TMP, "held-matrix")
        options = ["--datasets", "scene", "--modes", "QUARTER_L", "--size", "256x192", "--frames", "3"]
        slurm = ["--partition", partition, "--account", "qrj", "--qos", "normal", "--time", "7", "--mem", "64M",
                 "--cpus-per-task", "2", "--sbatch-arg=--hold", "--sbatch-arg=--comment=matrix-test"]
        out = self.matrix(matrix, options + slurm + ["--no-wait"])
        self.assertEqual(out.returncode, 0, out.stdout + out.stderr)
        submitted = re.search(r"submitted: 1 cells as job array (\d+) after scene job (\d+); tables job (\d+)",
                              out.stdout)
        self.assertTrue(submitted, out.stdout)
        ids = list(submitted.groups())
        self.addCleanup(subprocess.run, ["scancel"] + ids)
        jobs = subprocess.run(["squeue", "-h", "-j", ",".join(ids), "-o", "%j|%P|%a|%q|%l|%m|%C|%k|%T"],
                              stdout=subprocess.PIPE, universal_newlines=True).stdout.split()
        same = "|%s|qrj|normal|7:00|64M|" % partition
        # --cpus-per-task is the scene's and the cells' only; the tables job merges on one CPU.
        self.assertEqual(sorted(jobs), ["qrj-held-matrix-cell" + same + "2|matrix-test|PENDING",
                                        "qrj-held-matrix-scene" + same + "2|matrix-test|PENDING",
                                        "qrj-held-matrix-tables" + same + "1|matrix-test|PENDING"])
        with open(os.path.join(matrix, "matrix.json")) as f:
            stored = f.read()
        for extra in ([], ["--local"], ["--fresh"]):
            with self.subTest(rerun=" ".join(extra)):
                args = [sys.executable, os.path.join(ROOT, "scripts", "demomatrix.py"), "--build", BUILD,
                        "--out", matrix] + options + extra
                rerun = subprocess.run(args, stdout=subprocess.PIPE, stderr=subprocess.PIPE, universal_newlines=True)
                self.assertEqual(rerun.returncode, 2, rerun.stdout + rerun.stderr)
                self.assertIn("demomatrix: jobs of this matrix are still queued or running (", rerun.stderr)
                self.assertIn("scancel %s" % " ".join(sorted(ids)), rerun.stderr)
                with open(os.path.join(matrix, "matrix.json")) as f:
                    self.assertEqual(f.read(), stored)


def setup(build, engine, tmp):
    global BUILD, ENGINE, TMP
    BUILD, ENGINE, TMP = build, engine, tmp
    # demo.sh runs the programs under stdbuf, whose preload an AddressSanitizer build would refuse.
    os.environ["ASAN_OPTIONS"] = ":".join(filter(None, [os.environ.get("ASAN_OPTIONS"),
                                                         "verify_asan_link_order=0"]))


if __name__ == "__main__":
    sys.exit(clustertest.run_suite("demomatrix-", setup))

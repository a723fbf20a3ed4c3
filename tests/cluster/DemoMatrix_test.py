"""The demo's run matrix as one job per cell gives the files and tables of one local demo run.

  DemoMatrix_test.py BUILD_DIR local|slurm     (slurm: exit 77, skipped, without a cluster)

A generated scene of 256 x 192 (the codec needs packed frames of at least 64 x 64), three
frames, two modes; with x265 and ffmpeg present also the round trip at two QPs.
"""

import filecmp
import os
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


def outputs(folder):
    """Relative paths of the sequences and streams of the chain's run folders."""
    found = set()
    for top, _, files in os.walk(folder):
        rel = os.path.relpath(top, folder)
        if rel.split(os.sep)[0] != "scene" or rel == "scene":
            continue  # the scene's own files are shared inputs
        found |= {os.path.join(rel, f) for f in files if f.endswith((".yuv", ".hevc"))}
    return found


class DemoMatrix(unittest.TestCase):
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
        local, matrix, out = self.run_both("", OPTIONS, 4)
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


def setup(build, engine, tmp):
    global BUILD, ENGINE, TMP
    BUILD, ENGINE, TMP = build, engine, tmp
    # demo.sh runs the programs under stdbuf, whose preload an AddressSanitizer build would refuse.
    os.environ["ASAN_OPTIONS"] = ":".join(filter(None, [os.environ.get("ASAN_OPTIONS"),
                                                         "verify_asan_link_order=0"]))


if __name__ == "__main__":
    sys.exit(clustertest.run_suite("demomatrix-", setup))

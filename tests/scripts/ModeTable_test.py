"""The programs' mode table as the scripts read it: scripts/modetable.py on --list-modes of each
program, and the views of the table that scripts/chunkplan.py, scripts/sequence.py and
scripts/demo/modes.sh take from it, against the table itself and against the files the programs
write.

  python3 tests/scripts/ModeTable_test.py BIN_DIR    (the programs; default: build/bin)
"""

import os
import shutil
import subprocess
import sys
import tempfile
import unittest

ROOT = os.path.abspath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
sys.path.insert(0, os.path.join(ROOT, "scripts"))
import chunkplan  # noqa: E402
import modetable  # noqa: E402
import sequence  # noqa: E402

BIN = os.path.abspath(sys.argv.pop(1)) if len(sys.argv) > 1 else os.path.join(ROOT, "build", "bin")
PROGRAMS = ("depthpack", "residualpack", "viewsynth")
W, H = 64, 48


def modes_sh(script):
    """Output of a bash script run after sourcing scripts/demo/modes.sh and outputs.sh (with the
    demo's die)."""
    prologue = 'set -euo pipefail\ndie() { echo "demo: $*" >&2; exit 1; }\n. "%s"\n. "%s"\n' % (
        os.path.join(ROOT, "scripts", "demo", "modes.sh"), os.path.join(ROOT, "scripts", "demo", "outputs.sh"))
    return subprocess.run(["bash", "-c", prologue + script], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                          text=True)


class Table(unittest.TestCase):
    def test_every_program_prints_the_same_table_with_each_program_s_modes(self):
        tables = [modetable.load(BIN, program=p) for p in PROGRAMS]
        for p, t in zip(PROGRAMS, tables):
            self.assertEqual(t.text, tables[0].text, p)
        t = tables[0]
        self.assertEqual(list(t.depthpack), ["QUARTER", "QUARTER_STACK", "HALF_QUARTER_STACK", "QUARTER_ODD",
                                             "FULL_ODD"])
        self.assertEqual(t.reader_names(), ["QUARTER", "QUARTER_L", "QUARTER_STACK", "HALF_QUARTER_STACK",
                                            "QUARTER_ODD", "QUARTER_ODD_L", "FULL_ODD_L"])
        self.assertEqual(modetable.reader_mode_names(BIN), t.reader_names())
        for m in t.readers.values():
            # A reader mode's DepthBind columns are those of the depthpack mode feeding it.
            feeder = t.depthpack[m.depthbind]
            self.assertEqual(m.depthbind_size(W, H), feeder.depthbind_size(W, H), m.name)
            self.assertEqual((m.views, m.group), (feeder.views, feeder.group), m.name)

    def test_a_text_that_is_not_the_table_is_refused_with_its_line(self):
        text = modetable.load(BIN).text
        header, first = text.split("\n")[:2]
        reader = next(line for line in text.split("\n") if line.startswith("residualpack"))
        cases = [
            ("", "is empty"),
            (header.replace("\tgroup", "") + "\n", "lacks the column group"),
            (header + "\n" + first + "\textra\n", "line 2: 17 fields, the header has 16"),
            (header + "\n" + first.replace("W/2", "W/x", 1) + "\n", "line 2: depthbind_width 'W/x' is not W or W/N"),
            (header + "\n" + first.replace("\ttwo\t", "\tthree\t") + "\n", "line 2: unknown group 'three'"),
            (header + "\n" + reader.replace("\tQUARTER\tW/2", "\tQUARTER_X\tW/2") + "\n",
             "QUARTER reads the DepthBind of QUARTER_X, which is no depthpack mode"),
            (header + "\n" + first + "\n" + first + "\n", "a mode of depthpack is listed twice"),
        ]
        for bad, expected in cases:
            with self.subTest(expected):
                with self.assertRaises(modetable.ModeTableError) as e:
                    modetable.parse(bad, "fixture")
                self.assertIn(expected, str(e.exception))

    def test_a_missing_or_failing_program_is_named(self):
        with tempfile.TemporaryDirectory() as d:
            with self.assertRaisesRegex(modetable.ModeTableError, "%s/depthpack is missing: the mode table comes "
                                        "from its --list-modes \\(build first, or give --bin\\)" % d):
                modetable.load(d, hint=", or give --bin")
            fake = os.path.join(d, "depthpack")
            with open(fake, "w") as f:
                f.write("#!/bin/sh\necho 'no such option' >&2\nexit 3\n")
            os.chmod(fake, 0o755)
            with self.assertRaisesRegex(modetable.ModeTableError, "depthpack --list-modes failed \\(exit 3\\): "
                                        "no such option"):
                modetable.load(d)
            r = modes_sh('load_mode_table "%s"' % d)
            self.assertEqual(r.returncode, 1)
            self.assertIn("demo: %s/depthpack --list-modes failed" % d, r.stderr)
            os.remove(fake)
            r = modes_sh('load_mode_table "%s"' % d)
            self.assertEqual((r.returncode, r.stderr), (1, "demo: %s/depthpack is missing: the modes come from its "
                                                           "--list-modes (build first, or check --build)\n" % d))
            chunkplan.use_bin(d)
            try:
                with self.assertRaisesRegex(chunkplan.PlanError, "depthpack is missing: .*, or give --bin"):
                    chunkplan.mode_table()
            finally:
                chunkplan.use_bin(BIN)


class ScriptViews(unittest.TestCase):
    """What each script takes from the table is what the table says."""

    @classmethod
    def setUpClass(cls):
        cls.table = modetable.load(BIN)

    def test_modes_sh(self):
        script = ['load_mode_table "%s"' % BIN, 'echo "all: $(all_modes)"']
        for name in self.table.readers:
            script.append('mode_row %s && echo "%s $M_DP $M_GROUP $M_RB_WIDTH"' % (name, name))
        for name in self.table.depthpack:
            script.append('echo "%s $(depthbind_size %s %d %d) $(depthbind_share %s 1000)"' % (name, name, W, H, name))
        script.append("mode_row NONE || echo unknown")
        r = modes_sh("\n".join(script))
        self.assertEqual(r.stderr, "")
        expected = ["all: %s " % " ".join(self.table.readers)]
        for m in self.table.readers.values():
            width = "full" if m.residualsbind_size(W, H)[0] == W else "half"
            expected.append("%s %s %s %s" % (m.name, m.depthbind, m.group, width))
        for m in self.table.depthpack.values():
            w, h = m.depthbind_size(W, H)
            expected.append("%s %dx%d %d" % (m.name, w, h, 1000 * w * h // (W * H)))
        expected.append("unknown")
        self.assertEqual(r.stdout.splitlines(), expected)

    def test_sequence_py(self):
        self.assertEqual(sequence.mode_table(BIN), {n: (m.depthbind, m.group) for n, m in self.table.readers.items()})

    def test_chunkplan_sizes_are_those_of_the_files_the_programs_write(self):
        # mkscene's configuration files of every mode, run on a small scene: the frame sizes the
        # plan expects for every DepthBind and ResidualsBind are the sizes of the files written.
        chunkplan.use_bin(BIN)
        d = tempfile.mkdtemp(prefix="modetable")
        self.addCleanup(shutil.rmtree, d)
        subprocess.run([os.path.join(BIN, "mkscene"), "--out", d, "--size", "%dx%d" % (W, H), "--frames", "1"],
                       check=True, stdout=subprocess.DEVNULL)
        for name in self.table.depthpack:
            with self.subTest(depthpack=name):
                stage = chunkplan.Stage("depthpack", os.path.join(d, "depthpack_%s.cfg" % name), d)
                self.assertEqual(stage.three_view, self.table.depthpack[name].views == 3)
                subprocess.run([os.path.join(BIN, "depthpack"), stage.config_path], cwd=d, check=True,
                               stdout=subprocess.DEVNULL)
                self.assertEqual(os.path.getsize(stage.path("DepthBind")), stage.frame_bytes("DepthBind"))
        for name in self.table.readers:
            with self.subTest(reader=name):
                stage = chunkplan.Stage("residualpack", os.path.join(d, "residualpack_%s.cfg" % name), d)
                subprocess.run([os.path.join(BIN, "residualpack"), stage.config_path], cwd=d, check=True,
                               stdout=subprocess.DEVNULL)
                self.assertEqual(os.path.getsize(stage.path("DepthBind")), stage.frame_bytes("DepthBind"))
                self.assertEqual(os.path.getsize(stage.path("ResidualsBind")), stage.frame_bytes("ResidualsBind"))
                self.assertEqual(stage.targets(), [1, 2, 3, 4] + [6, 7, 8, 9] * (self.table.readers[name].views == 3))


if __name__ == "__main__":
    unittest.main()

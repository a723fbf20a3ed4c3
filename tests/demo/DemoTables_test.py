"""The demo's tables (scripts/demotables.py) and the BD-rate tool (scripts/bdrate.py): the
arithmetic on small hand-made rows, the printed tables to the character, and the Bjontegaard
deltas on cases with known answers."""

import math
import os
import subprocess
import sys
import tempfile
import unittest

SCRIPTS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "scripts")
sys.path.insert(0, SCRIPTS)
import bdcurves  # noqa: E402
import demofigures  # noqa: E402

try:
    from scipy.interpolate import PchipInterpolator
except ImportError:
    PchipInterpolator = None


def measures(text):
    return [line.split() for line in text.strip().splitlines()]


def curve(points, status="ok"):
    """curves()-style points (qp, rate, quality, status) of (rate, quality) pairs, QP 22 upward."""
    return [(str(22 + 5 * i), repr(r), repr(q), status) for i, (r, q) in enumerate(points)]


class Arithmetic(unittest.TestCase):
    def test_mean_quality(self):
        cases = [  # name, measure lines (k camera kind Y YUV SSIM_Y SSIM_YUV IVPSNR),
            # expected (Y, YUV, targets, status, SSIM_Y, SSIM_YUV, IVPSNR)
            ("mean of the unrounded values, input targets left out",  # rounded first: 10.01, 0.9001, 40.01
             "1 cam1 input 50.0 50.0 0.1 0.1 60.0\n3 cam2 held-out 10.006 11.006 0.90006 0.8 40.006\n"
             "7 cam4 held-out 10.006 11.006 0.90006 0.8 40.006\n8 cam4_5 rendered 10.0 10.988 0.9 0.8 40.0",
             ("10.00", "11.00", "3", "ok", "0.9000", "0.8000", "40.00")),
            ("a target without a value fails the row",
             "3 cam2 held-out 34.1 36.2 0.9 0.9 40.0\n7 cam4 held-out - - - - -",
             ("-", "-", "1", "failed: no PSNR of T7", "-", "-", "-")),
            ("a missing IV-PSNR fails it too", "3 cam2 held-out 34.1 36.2 0.9 0.9 -",
             ("-", "-", "0", "failed: no SSIM or IV-PSNR of T3", "-", "-", "-")),
            ("no target with a ground truth", "1 cam1 input 35.7 37.5 0.9 0.9 40.0",
             ("-", "-", "0", "failed: no target with a ground truth", "-", "-", "-")),
            ("inf counts as 99 dB beside finite values",
             "3 target3 rendered inf inf 1.000000 1.000000 inf\n4 target4 rendered 34.0 35.0 0.9 0.9 41.0",
             ("66.50", "67.00", "2", "ok", "0.9500", "0.9500", "70.00")),
            ("a mean of inf only is inf, per column",
             "3 t3 rendered inf 40.004 1.0 1.0 inf\n4 t4 rendered inf 40.0 1.0 1.0 inf",
             ("inf", "40.00", "2", "ok", "1.0000", "1.0000", "inf")),
            ("one n/a SSIM makes that mean n/a, the row stays ok",
             "3 t3 rendered 30.0 31.0 0.95 0.9 35.0\n4 t4 rendered 32.0 33.0 0.97 n/a 37.0",
             ("31.00", "32.00", "2", "ok", "0.9600", "n/a", "36.00")),
        ]
        for name, lines, expected in cases:
            with self.subTest(name):
                self.assertEqual(demofigures.mean_quality(measures(lines)), expected)

    def test_rates_from_exact_bytes(self):
        cases = [  # stream bytes, frames, expected kbit columns (View2, DepthBind, ResidualsBind, sum)
            ((1006, 1006, 1006), 1, ["8.0", "8.0", "8.0", "24.1"]),  # rounded columns would add to 24.0
            ((1031, 1031, 1031), 2, ["4.1", "4.1", "4.1", "12.4"]),  # 4.124 each; added rounded: 12.3
            ((74088, 2938, 14448), 3, ["197.6", "7.8", "38.5", "243.9"]),  # agrees with the rounded sum
        ]
        for stream_bytes, frames, expected in cases:
            with self.subTest(stream_bytes):
                row = demofigures.rq_row("d", "M", 22, frames, stream_bytes, ("1.00", "2.00", "1", "ok", "0.9", "0.9", "3.00"))
                self.assertEqual(row[3:7], expected)
        self.assertEqual(demofigures.rq_row("d", "M", 22, 1, None, ("-", "-", "0", "failed: x", "-", "-", "-"))[3:7], ["-"] * 4)

    def test_results_rows_and_small_figures(self):
        rows = demofigures.results_rows("scene", "QUARTER", measures(  # k camera kind Y YUV view2_Y SSIM_Y SSIM_YUV IVPSNR
            "1 t1 rendered 27.6976 31.125 inf 0.869351 0.89995 36.5358\n2 t2 rendered 27.1 31 - n/a n/a 99\n"
            "3 t3 rendered 27 31 20 0.9 0.9 -"), ("-", "0.0010", "0.0020"), 12288, 24576)
        self.assertEqual(rows[0], ["scene", "QUARTER", "1", "t1", "rendered", "27.70", "31.12", "inf", "-", "0.0010",
                                   "0.0020", "12288", "24576", "ok", "0.8694", "0.9000", "36.54"])
        self.assertEqual(rows[1][5:8] + rows[1][13:], ["27.10", "31.00", "-", "no PSNR of target2.yuv", "n/a", "n/a",
                                                       "99.00"])
        self.assertEqual(rows[2][13:], ["no SSIM or IV-PSNR of target3.yuv", "0.9000", "0.9000", "-"])
        self.assertEqual(demofigures.failure_row("d", "M", "x")[13:], ["x", "-", "-", "-"])
        self.assertEqual(demofigures.mean_seconds("a\n->End (0.25 sec)\nx ->End (0.5 sec) y\n"), "0.3750")
        self.assertEqual(demofigures.mean_seconds("no timing\n"), "-")
        self.assertEqual(demofigures.kbit(1000, 3), "2.7")

    def test_printed_tables_to_the_character(self):
        # The TSV rows in their column order; the printed tables put SSIM and IV-PSNR beside PSNR.
        rows = [r.split("\t") for r in (
            "moebius\tQUARTER_L\t1\tcam1\tinput\t31.12\t33.40\t25.01\t0.0123\t0.0456\t0.0789\t41952\t167808\tok"
            "\t0.9506\t0.9579\t42.43",
            "moebius\tQUARTER_L\t3\tcam2\theld-out\tinf\t38.00\t26.10\t0.0123\t0.0456\t0.0789\t41952\t167808\tok"
            "\t1.0000\t0.9990\tinf",
            "moebius\tQUARTER_STACK" + "\t-" * 11 + "\tdepthpack exit 1\t-\t-\t-",
            "scene\tQUARTER_ODD\t7\ttarget7\trendered\t28.09\t31.11\t-\t-\t0.0010\t0.0020\t12288\t24576\tno PSNR"
            "\t0.8892\t0.9085\t37.89",
            "scene\tQUARTER_ODD\t8\ttarget8\trendered\t28.00\t31.00\t27.50\t-\t0.0010\t0.0020\t12288\t24576\tok"
            "\tn/a\tn/a\t37.59")]
        self.assertEqual(demofigures.results_lines(rows), [
            "dataset   mode                target       truth         Y      YUV   SSIM Y  SSIM YUV  IV-PSNR    View2 "
            "depthpack residualpack viewsynth DepthBind ResidualsBind",
            "                                                                                                   as is "
            "  s/frame      s/frame   s/frame   bytes/f       bytes/f",
            "moebius   QUARTER_L           T1 cam1      input     31.12    33.40   0.9506    0.9579    42.43    25.01 "
            "   0.0123       0.0456    0.0789     41952        167808",
            "moebius   QUARTER_L           T3 cam2      held-out    inf    38.00   1.0000    0.9990      inf    26.10",
            "moebius   QUARTER_STACK       FAILED: depthpack exit 1",
            "scene     QUARTER_ODD         FAILED: no PSNR",
            "scene     QUARTER_ODD         T8 target8   rendered  28.00    31.00      n/a       n/a    37.59    27.50 "
            "        -       0.0010    0.0020     12288         24576"])
        self.assertEqual(demofigures.rate_quality_lines([
            "scene QUARTER_ODD raw 589.8 147.5 294.9 1032.2 28.17 31.55 8 ok 0.8870 0.9080 37.51".split(),
            "scene QUARTER_ODD 22 - - - - - - 0".split() + ["failed: x265 or ffmpeg, see /x/qp22", "-", "-", "-"]]), [
            "dataset   mode                  QP     View2  DepthBind  ResidualsBind       sum       Y     YUV  "
            "SSIM Y  SSIM YUV  IV-PSNR  targets  status",
            "scene     QUARTER_ODD          raw     589.8      147.5          294.9    1032.2   28.17   31.55  "
            "0.8870    0.9080    37.51        8  ok",
            "scene     QUARTER_ODD           22         -          -              -         -       -       -  "
            "     -         -        -        0  failed: x265 or ffmpeg, see /x/qp22"])

    def test_the_demos_calls(self):
        """The command lines scripts/demo.sh uses, on files as a run leaves them."""
        with tempfile.TemporaryDirectory() as tmp:
            def run(*args, stdin=""):
                p = subprocess.run([sys.executable, "-S", os.path.join(SCRIPTS, "demotables.py")] + list(args),
                                   input=stdin, stdout=subprocess.PIPE, universal_newlines=True, check=True)
                return p.stdout
            db, rb, rq, res = (os.path.join(tmp, n) for n in ("db.yuv", "rb.yuv", "rq.tsv", "res.tsv"))
            for path, size in ((db, 3 * 4000 + 2), (rb, 3 * 9000)):
                with open(path, "wb") as f:
                    f.write(b"\0" * size)
            with open(res, "w") as f:
                f.write(run("header", "results"))
            failed = run("results-rows", "--append", res, "--dataset", "scene", "--mode", "QUARTER", "--seconds",
                         "-", "0.1", "0.2", "--frames", "3", "--depthbind", db, "--residuals", rb,
                         stdin="1 t1 rendered 27.6976 31.1 27.0 0.869328 0.893634 36.5358\n"
                               "2 t2 rendered - - 27.0 - - -\n")
            self.assertEqual(failed, "1\n")
            with open(rq, "w") as f:
                f.write(run("header", "rate_quality"))
            self.assertEqual(run("rq-row", "--append", rq, "--dataset", "scene", "--mode", "QUARTER", "--qp", "22",
                                 "--frames", "1", "--bytes", "1006", "1006", "1006",
                                 stdin="1 t1 rendered 30.004 33.0 0.9 0.8 35.0\n"
                                       "2 t2 rendered 30.0 33.0 0.9 0.8 35.0\n"),
                             "ok\n")
            self.assertEqual(run("rq-row", "--append", rq, "--dataset", "scene", "--mode", "QUARTER", "--qp", "27",
                                 "--frames", "1", "--failed", "x265 or ffmpeg"), "failed: x265 or ffmpeg\n")
            header, got = demofigures.read_table(res)
            self.assertEqual(header, demofigures.RESULTS_COLUMNS)
            # bytes per frame, rounded down
            self.assertEqual(got[0][11:], ["4000", "9000", "ok", "0.8693", "0.8936", "36.54"])
            with open(rq) as f:
                self.assertEqual(f.read().splitlines()[1:], [
                    "scene\tQUARTER\t22\t8.0\t8.0\t8.0\t24.1\t30.00\t33.00\t2\tok\t0.9000\t0.8000\t35.00",
                    "scene\tQUARTER\t27\t-\t-\t-\t-\t-\t-\t0\tfailed: x265 or ffmpeg\t-\t-\t-"])
            self.assertEqual(run("kbit", "--frames", "3", "74088", "2938"), "197.6 7.8\n")
            # The per-frame table from yuvpsnr --table: its Y, SSIM and IV-PSNR as printed; nothing from no table.
            frames = os.path.join(tmp, "frame_psnr.tsv")
            with open(frames, "w") as f:
                f.write(run("header", "frame_psnr"))
            run("frame-rows", "--append", frames, "3", "target3", stdin=(
                "frame\tpsnr_y\tpsnr_u\tpsnr_v\tpsnr_yuv\tssim_y\tssim_yuv\tivpsnr\n"
                "0\t27.7464\t41.7631\t41.7679\t31.2512\t0.873129\t0.897268\t36.5878\n"
                "1\tinf\tinf\tinf\tinf\t1.000000\t1.000000\tinf\n"
                "mean\t60.0000\t60.0000\t60.0000\t60.0000\t0.936565\t0.948634\t67.7939\n"))
            run("frame-rows", "--append", frames, "4", "target4", stdin="")
            with open(frames) as f:
                self.assertEqual(f.read().splitlines(), ["target\tcamera\tframe\tY\tSSIM_Y\tSSIM_YUV\tIVPSNR",
                                                         "3\ttarget3\t0\t27.7464\t0.873129\t0.897268\t36.5878",
                                                         "3\ttarget3\t1\tinf\t1.000000\t1.000000\tinf"])


class BdRate(unittest.TestCase):
    BASE = [(100.0, 30.0), (200.0, 32.5), (400.0, 34.5), (800.0, 36.0)]  # curved: PCHIP is no straight line

    def test_known_deltas(self):
        lines = [(100, 30), (200, 32), (400, 34), (800, 36)]
        cases = [  # name, reference, test, BD-rate %, BD-PSNR dB (None: not checked), places
            ("identical curves", self.BASE, self.BASE, 0.0, 0.0, 12),
            ("rates times 1.25: a pure shift in log rate", self.BASE, [(1.25 * r, q) for r, q in self.BASE],
             25.0, None, 9),
            ("rates times 0.8", self.BASE, [(0.8 * r, q) for r, q in self.BASE], -20.0, None, 9),
            # By hand, in L = log2(rate / 100): the test curve is q(L - 1), so BD-PSNR is minus the mean
            # of q(L) - q(L - 1) over L = 1..3, = -(∫2..3 q - ∫0..1 q) / 2. A Hermite piece integrates to
            # h (y0 + y1) / 2 + h^2 (d0 - d1) / 12; the slopes are 11/4, 20/9, 12/7, 5/4, which gives
            # -(2 + (13/28 - 19/36) / 24) = -(2 - 1/378).
            ("rates doubled on the curved line, by hand", self.BASE, [(2 * r, q) for r, q in self.BASE],
             100.0, -(2 - 1 / 378), 9),
            ("PSNR + 0.7 dB", self.BASE, [(r, q + 0.7) for r, q in self.BASE], None, 0.7, 9),
            # By hand: both curves are straight in (PSNR, log10 rate): the mean difference of log10
            # rate over PSNR 30..36 is -log10(2)/2, so BD-rate = 2^-1/2 - 1; PSNR differs by k dB at
            # rate 100 * 2^k, k = 0..3, a mean of 1.5 dB.
            ("straight lines of different slopes, by hand", lines, [(r, 30 + 1.5 * (q - 30)) for r, q in lines],
             (2 ** -0.5 - 1) * 100, 1.5, 9),
            # Published: the example of the documentation of the Rust crate bdrate 1.0.0
            # (docs.rs/bdrate, an independent PCHIP implementation), BD-rate -8.73 % within 0.01.
            ("published example", [(1000, 33.1), (2000, 35.9), (4000, 38.4), (8000, 40.5)],
             [(910, 33.0), (1790, 35.8), (3700, 38.5), (7900, 40.7)], -8.73, None, 2),
        ]
        for name, ref, test, bd_rate, bd_psnr, places in cases:
            with self.subTest(name):
                got_rate, got_psnr, _, _ = bdcurves.bd_delta(ref, test)
                if bd_rate is not None:
                    self.assertAlmostEqual(got_rate, bd_rate, places=places)
                if bd_psnr is not None:
                    self.assertAlmostEqual(got_psnr, bd_psnr, places=places)

    def test_pchip_by_hand(self):
        cases = [  # x, y, slopes worked out from the method's formulas
            ([0, 1, 2], [0, 1, 4], [0.0, 1.5, 4.0]),  # end slope negative in the formula: set to 0
            ([0, 1, 3], [0, 1, 2], [7 / 6, 9 / 13, 1 / 6]),  # weighted harmonic mean at uneven steps
            ([0, 1, 2, 3], [0, 1, 1, 0], [1.5, 0.0, 0.0, -1.5]),  # flat and turning data: slope 0, no overshoot
        ]
        for x, y, slopes in cases:
            with self.subTest(x=x, y=y):
                for got, want in zip(bdcurves.pchip_slopes(x, y), slopes):
                    self.assertAlmostEqual(got, want, places=12)
        p = bdcurves.Pchip([0, 1, 2], [0, 1, 4])
        self.assertAlmostEqual(p.value(0.5), 0.3125, places=12)
        self.assertAlmostEqual(p.integral(0, 2), 8 / 3, places=12)  # 0.375 + 2.291666...
        self.assertAlmostEqual(p.integral(0.5, 1.5), p.integral(0, 2) - p.integral(0, 0.5) - p.integral(1.5, 2), 12)

    @unittest.skipIf(PchipInterpolator is None, "scipy not importable")
    def test_pchip_against_scipy(self):
        for x, y in (([1, 2, 4, 7, 8], [3, 5, 5.5, 9, 20]), ([0.5, 1, 3, 3.5], [2, -1, 4, 0])):
            p, s = bdcurves.Pchip(x, y), PchipInterpolator(x, y)
            for u in [x[0] + (x[-1] - x[0]) * i / 17 for i in range(18)]:
                self.assertAlmostEqual(p.value(u), float(s(u)), places=12)
            self.assertAlmostEqual(p.integral(x[0] + 0.1, x[-1] - 0.2), float(s.integrate(x[0] + 0.1, x[-1] - 0.2)), 12)

    def test_flags_and_refusals(self):
        ok = curve(self.BASE)
        cases = [  # name, test points, start of the status, BD-rate and BD-PSNR present
            ("full overlap", curve([(r * 1.1, q) for r, q in self.BASE]), "ok", True, True),
            # PSNR 35..38 against 30..36: 1 dB in common, a third of the smaller range (a sixth of the larger)
            ("PSNR ranges share a third", curve([(r * 3, 35 + (q - 30) / 2) for r, q in self.BASE]),
             "warning: BD-rate over 33% of the smaller Y range", True, True),
            ("PSNR ranges apart", curve([(r, q + 7) for r, q in self.BASE]),
             "refused: BD-rate, the Y ranges do not overlap", False, True),
            ("not monotone", curve([(100, 30), (200, 32.5), (400, 32.4), (800, 36)]),
             "refused: M is not monotone: QP 27 has 200 kbit and Y 32.5, QP 32 400 kbit and Y 32.4", False, False),
            ("equal rates", curve([(100, 30), (200, 32), (200, 33), (800, 36)]), "refused: M is not monotone", False,
             False),
            ("a failed row", ok[:3] + [("37", "-", "-", "failed: x265 or ffmpeg")],
             "refused: M has failed rows (QP 37 failed: x265 or ffmpeg)", False, False),
            ("three points", ok[:3], "refused: M has 3 coded points, at least 4 needed", False, False),
            ("inf quality", ok[:3] + [("37", "900.0", "inf", "ok")], "refused: M QP 37 has 900.0 kbit and Y inf", False,
             False),
        ]
        for name, test, status, has_rate, has_psnr in cases:
            with self.subTest(name):
                row = bdcurves.bd_row("d", "M", "REF", ok, test, "Y")
                self.assertTrue(row[-1].startswith(status), row[-1])
                self.assertEqual((row[4] != "-", row[5] != "-"), (has_rate, has_psnr))
        self.assertTrue(bdcurves.bd_row("d", "M", "REF", curve([(100, 30), (90, 31), (400, 34), (800, 36)]), ok, "Y")[-1]
                        .startswith("refused: REF is not monotone"))

    def test_table_and_command_line(self):
        header = demofigures.RQ_COLUMNS
        def rows(dataset, mode, points, status="ok"):  # IV-PSNR 5 dB above Y
            return ([[dataset, mode, "raw", "1", "1", "1", "5000.0", "40.00", "41.00", "2", "ok", "0.99", "0.99",
                      "45.00"]]
                    + [[dataset, mode, qp, "1", "1", "1", rate, q, q, "2", st, "0.9", "0.9", str(float(q) + 5)]
                       for qp, rate, q, st in curve(points, status)])
        base = rows("moebius", "QUARTER_ODD_L", self.BASE) + rows("moebius", "QUARTER", [(2 * r, q) for r, q in self.BASE])
        base += rows("scene", "QUARTER", self.BASE)
        bd, notes = bdcurves.bd_table(header, base, "QUARTER_ODD_L")
        self.assertEqual([r[:5] for r in bd], [["moebius", "QUARTER", "QUARTER_ODD_L", "Y", "100.00"]])
        self.assertEqual(notes, ["scene: QUARTER_ODD_L was not run; skipped"])
        anchor = ("anchor.tsv", header, rows("moebius", "HEVC", self.BASE) + rows("moebius", "MV", self.BASE))
        bd, notes = bdcurves.bd_table(header, base, "HEVC", "YUV", anchor)
        self.assertEqual([(r[1], r[2], r[3], r[4]) for r in bd],
                         [("QUARTER_ODD_L", "anchor.tsv:HEVC", "YUV", "0.00"), ("QUARTER", "anchor.tsv:HEVC", "YUV", "100.00")])
        self.assertEqual(notes, ["scene: the anchor table has no curve HEVC of it; skipped"])
        self.assertIn("several curves of it (HEVC MV)", bdcurves.bd_table(header, base, None, "Y", anchor)[1][0])

        with tempfile.TemporaryDirectory() as tmp:
            table, out = os.path.join(tmp, "rate_quality.tsv"), os.path.join(tmp, "bd_rate.tsv")
            demofigures.write_table(table, header, base + rows("moebius", "QUARTER_L", self.BASE[:3]))
            cmd = [sys.executable, os.path.join(SCRIPTS, "bdrate.py"), table, "--out", out]
            cases = [  # --quality, exit status, (quality, mode, BD-rate) of bd_rate.tsv or the error
                ([], 1, [("Y", "QUARTER", "100.00"), ("Y", "QUARTER_L", "-")]),
                (["--quality", "Y,iv-psnr"], 1, [("Y", "QUARTER", "100.00"), ("Y", "QUARTER_L", "-"),
                                                 ("IVPSNR", "QUARTER", "100.00"), ("IVPSNR", "QUARTER_L", "-")]),
                (["--quality", "VMAF"], 2, "no column VMAF"),
                (["--quality", "sum_kbit"], 2, "sum_kbit names no quality column"),
            ]
            for extra, code, expected in cases:
                with self.subTest(extra):
                    if os.path.exists(out):
                        os.remove(out)
                    p = subprocess.run(cmd + extra, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                       universal_newlines=True)
                    self.assertEqual(p.returncode, code, p.stderr)
                    if code == 2:
                        self.assertIn(expected, p.stderr)
                        self.assertFalse(os.path.exists(out))
                        continue
                    got_header, got = demofigures.read_table(out)
                    self.assertEqual(got_header, demofigures.BD_COLUMNS)
                    self.assertEqual([(r[3], r[1], r[4]) for r in got], expected)
                    self.assertTrue(got[1][-1].startswith("refused: QUARTER_L has 3 coded points"))
                    self.assertEqual("BD-IVPSNR" in p.stdout, len(expected) > 2)
        # An SSIM delta keeps 4 decimals (2 would print 0.00).
        ssim = [(100.0, 0.90), (200.0, 0.92), (400.0, 0.935), (800.0, 0.945)]
        self.assertEqual(bdcurves.bd_row("d", "M", "REF", curve(ssim), curve([(r, q + 0.0012) for r, q in ssim]),
                                  "SSIM_Y")[5], "0.0012")


if __name__ == "__main__":
    unittest.main()

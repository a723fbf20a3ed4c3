#!/usr/bin/env python3
"""The demo's report page (scripts/report.py) in a real browser: a tiny demo run with the codec
round trip, then report.html opened in headless Chromium with #selftest (the page checks that
every picture loaded, that a table sorts and that the flicker view switches, and writes its
verdict into the title), a screenshot, and the same check failing on a page missing a picture
and on a page with a script error.

Usage: Report_test.py [BUILD_DIR]   (default: build in the project root)
"""
import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
BUILD = os.path.abspath(sys.argv.pop(1)) if len(sys.argv) > 1 else os.path.join(ROOT, "build")
CHROMIUM = shutil.which("chromium")
MODES = ["QUARTER_ODD_L", "QUARTER_L"]


def chromium(page, *options):
    """Runs headless Chromium on the file page (a fresh profile each time); returns stdout."""
    with tempfile.TemporaryDirectory() as profile:
        command = [CHROMIUM, "--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
                   "--disable-background-networking", "--disable-component-update", "--disable-sync",
                   "--user-data-dir=" + profile, "--virtual-time-budget=10000", *options, page]
        if os.geteuid() == 0:
            command.insert(1, "--no-sandbox")
        done = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True,
                              timeout=120)
        return done.stdout


def selftest(html_path):
    dom = chromium("file://%s#selftest" % html_path, "--dump-dom")
    match = re.search(r"<title>([^<]*)</title>", dom)
    return match.group(1) if match else "no title in:\n" + dom[:500]


@unittest.skipIf(CHROMIUM is None, "chromium is not installed (Debian package chromium; .ci/run installs it)")
class ReportTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.mkdtemp(prefix="report-test-")
        cls.out = os.path.join(cls.tmp, "out")
        # The scene at 256x192: x265 does not finish on the 64x48 DepthBind of a 128x96 scene.
        # demo.sh runs the programs under stdbuf, whose preload an AddressSanitizer build would refuse.
        env = dict(os.environ)
        env["ASAN_OPTIONS"] = ":".join(filter(None, [env.get("ASAN_OPTIONS"), "verify_asan_link_order=0"]))
        run = subprocess.run(
            [os.path.join(ROOT, "scripts", "demo.sh"), "--skip-build", "--build", BUILD, "--codec",
             "--modes", ",".join(MODES), "--datasets", "moebius,scene", "--frames", "2",
             "--size", "256x192", "--out", cls.out],
            stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, env=env)
        cls.log = run.stdout
        cls.status = run.returncode
        cls.page = os.path.join(cls.out, "report.html")

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.tmp, ignore_errors=True)

    def copy_page(self, name):
        """A copy of the page and its pictures in a folder of its own, to spoil."""
        folder = os.path.join(self.tmp, name)
        os.makedirs(folder)
        shutil.copy(self.page, folder)
        shutil.copytree(os.path.join(self.out, "report"), os.path.join(folder, "report"))
        return os.path.join(folder, "report.html")

    def test_demo_names_the_page_last(self):
        self.assertEqual(self.status, 0, self.log[-3000:])
        self.assertEqual(self.log.rstrip("\n").split("\n")[-1], "Report: file://%s" % self.page)

    def test_page_content(self):
        with open(self.page) as f:
            page = f.read()
        self.assertNotIn("http://", page)
        self.assertNotIn("https://", page)
        for mode in MODES:
            self.assertIn(mode, page)
        # Settings, tables, metric definitions, plots per dataset and quality, per-frame plot.
        for text in ("threads of the machine", "results.tsv", "rate_quality.tsv", "bd_rate.tsv",
                     "IV-PSNR", "report/frames_scene.png", "report/colour_bar.png"):
            self.assertIn(text, page)
        for dataset in ("moebius", "scene"):
            for column in ("Y", "IVPSNR", "SSIM_Y"):
                self.assertIn("report/rq_%s_%s.png" % (dataset, column), page)
            self.assertIn('<img class="flick"', page)
        # Every picture shown links its full-size file, and every file named exists.
        for src in re.findall(r'(?:src|href|data-b|data-other)="(report/[^"]+)"', page):
            self.assertTrue(os.path.isfile(os.path.join(self.out, src)), src)
        self.assertIn('href="report/moebius_truth_cam2.png"', page)

    def test_selftest_passes_and_screenshot(self):
        verdict = selftest(self.page)
        self.assertTrue(verdict.startswith("SELFTEST PASS"), verdict)
        with open(self.page) as f:
            pictures = len(re.findall(r"<img ", f.read()))
        self.assertIn("(%d pictures)" % pictures, verdict)
        shot = os.path.join(tempfile.gettempdir(), "report_test_screenshot.png")
        if os.path.exists(shot):
            os.remove(shot)
        chromium("file://" + self.page, "--screenshot=" + shot, "--window-size=1280,2000")
        with open(shot, "rb") as f:
            self.assertEqual(f.read(8), b"\x89PNG\r\n\x1a\n")
        print("screenshot: " + shot, file=sys.stderr)

    def test_missing_picture_fails(self):
        page = self.copy_page("missing")
        os.remove(os.path.join(os.path.dirname(page), "report", "moebius_QUARTER_L_t1_err_s.png"))
        verdict = selftest(page)
        self.assertTrue(verdict.startswith("SELFTEST FAIL"), verdict)
        self.assertIn("broken picture report/moebius_QUARTER_L_t1_err_s.png", verdict)

    def test_broken_sort_and_flicker_fail(self):
        for name, old, new, reason in (
                ("sort", "return dir === 'asc' ? r : -r;", "return 0;", "not ascending"),
                ("flicker", "function flick(img) {", "function flick(img) { return;",
                 "flicker view did not switch")):
            page = self.copy_page(name)
            with open(page) as f:
                text = f.read()
            self.assertIn(old, text)
            with open(page, "w") as f:
                f.write(text.replace(old, new))
            verdict = selftest(page)
            self.assertTrue(verdict.startswith("SELFTEST FAIL"), verdict)
            self.assertIn(reason, verdict)

    def test_script_error_fails(self):
        page = self.copy_page("error")
        with open(page) as f:
            text = f.read()
        with open(page, "w") as f:
            f.write(text.replace("</body>", "<script>noSuchFunction();</script></body>"))
        verdict = selftest(page)
        self.assertTrue(verdict.startswith("SELFTEST FAIL"), verdict)
        self.assertIn("console: ", verdict)
        self.assertIn("noSuchFunction", verdict)


if __name__ == "__main__":
    unittest.main()

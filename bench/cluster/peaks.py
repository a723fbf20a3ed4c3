#!/usr/bin/env python3
"""Peak resident memory and seconds per frame of depthpack, residualpack and viewsynth in every
mode, at a few picture sizes and thread counts (GNU time -v), and the straight-line fits that
scripts/chunkrun.py's --mem and --time defaults rest on:

  bench/cluster/peaks.py BUILD_DIR [WORK_DIR] [--frames N] [--sizes 512x384,1024x768,...] [--threads 1,2,4,8]

Prints one line per run and, per program, the largest peak over the modes fitted as
base + pixels * bytes_per_pixel * frames_in_flight (the frames in flight a program takes from
its thread count, the rule of its pipeline) and the largest seconds per frame and megapixel at
one thread.
"""

import argparse
import os
import re
import subprocess
import sys
import tempfile

MODES = {"QUARTER": "QUARTER", "QUARTER_L": "QUARTER", "QUARTER_STACK": "QUARTER_STACK",
         "HALF_QUARTER_STACK": "HALF_QUARTER_STACK", "QUARTER_ODD": "QUARTER_ODD",
         "QUARTER_ODD_L": "QUARTER_ODD", "FULL_ODD_L": "FULL_ODD"}
# Frames in flight per thread count, as each program's pipeline takes them.
IN_FLIGHT = {"depthpack": lambda t: min(t, 16), "residualpack": lambda t: min(t, 2 + t // 4),
             "viewsynth": lambda t: min(t, 2 + t // 8)}


def measure(binary, cfg, threads, folder):
    out = subprocess.run(["/usr/bin/time", "-v", binary, cfg, "NumberOfThreads=%d" % threads], cwd=folder,
                         stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, universal_newlines=True)
    if out.returncode != 0:
        raise SystemExit("%s %s failed:\n%s" % (binary, cfg, out.stderr[-2000:]))
    peak = int(re.search(r"Maximum resident set size \(kbytes\): (\d+)", out.stderr).group(1))
    wall = re.search(r"Elapsed \(wall clock\) time \(h:mm:ss or m:ss\): ([\d:.]+)", out.stderr).group(1)
    seconds = sum(float(x) * 60 ** i for i, x in enumerate(reversed(wall.split(":"))))
    return peak * 1024, seconds


def line_fit(points):
    """Least squares of y = a + b*x over points (x, y)."""
    n = len(points)
    mx, my = sum(x for x, _ in points) / n, sum(y for _, y in points) / n
    b = sum((x - mx) * (y - my) for x, y in points) / sum((x - mx) ** 2 for x, _ in points)
    return my - b * mx, b


def main(argv):
    p = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    p.add_argument("build")
    p.add_argument("work", nargs="?")
    p.add_argument("--frames", type=int, default=8)
    p.add_argument("--sizes", default="512x384,1024x768,2048x1536")
    p.add_argument("--threads", default="1,2,4,8")
    opts = p.parse_args(argv)
    bin_dir = os.path.join(os.path.abspath(opts.build), "bin")
    work = opts.work or tempfile.mkdtemp(prefix="peaks-")
    threads = [int(t) for t in opts.threads.split(",")]
    peaks = {}  # (program, pixels, threads) -> largest peak over the modes
    speed = {}  # (program, pixels, threads) -> largest seconds per frame over the modes
    print("program\tmode\tsize\tthreads\tpeak_MB\ts_per_frame")
    for size in opts.sizes.split(","):
        w, h = (int(x) for x in size.split("x"))
        scene = os.path.join(work, size)
        if not os.path.exists(os.path.join(scene, "cameras.txt")):
            subprocess.run([os.path.join(bin_dir, "mkscene"), "--out", scene, "--size", size, "--frames",
                            str(opts.frames), "--threads", "4"], check=True, stdout=subprocess.DEVNULL)
        for n in threads:
            done_readers = set()
            for mode, reader in MODES.items():
                steps = [("residualpack", mode), ("viewsynth", mode)]
                if reader not in done_readers:
                    steps.insert(0, ("depthpack", reader))
                    done_readers.add(reader)
                for program, m in steps:
                    peak, seconds = measure(os.path.join(bin_dir, program), "%s_%s.cfg" % (program, m), n, scene)
                    key = (program, w * h, n)
                    peaks[key] = max(peaks.get(key, 0), peak)
                    speed[key] = max(speed.get(key, 0.0), seconds / opts.frames)
                    print("%s\t%s\t%s\t%d\t%.1f\t%.4f" % (program, m, size, n, peak / 2 ** 20, seconds / opts.frames))
                    sys.stdout.flush()
    print("\nfits over the modes' largest peaks: peak = base + pixels * bytes_per_pixel * frames_in_flight")
    for program in ("depthpack", "residualpack", "viewsynth"):
        points = [(px * IN_FLIGHT[program](n), peak) for (prog, px, n), peak in peaks.items() if prog == program]
        base, per_pixel = line_fit(points)
        worst = max(peak / (base + x * per_pixel) for x, peak in points)
        one = [(px, s) for (prog, px, n), s in speed.items() if prog == program and n == 1]
        per_mpix = max(s / (px / 1e6) for px, s in one)
        print("%-12s base %.1f MB, %.1f bytes per pixel and frame in flight; largest peak/fit %.2f; "
              "%.3f s per frame and megapixel at one thread (largest)" % (program, base / 2 ** 20, per_pixel, worst,
                                                                          per_mpix))


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))

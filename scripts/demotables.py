#!/usr/bin/env python3
"""The tables of the main job (scripts/demo.sh) from the command line: every figure of
results.tsv, rate_quality.tsv, frame_psnr.tsv and bd_rate.tsv, and the tables the demo prints,
come from the modules beside this one: scripts/demofigures.py (the columns, figures, rows and
printed tables, with the rules of their figures) and scripts/bdcurves.py (the rate-quality
curves and their BD-rate figures). Standard library only; scripts/demomatrix.py (merging the
cells of a cluster run) and scripts/bdrate.py use the same functions.

  demotables.py COMMAND ...      (demotables.py --help lists the commands)
"""

import argparse
import sys

# The modules beside this one.
from bdcurves import curves, plot_points
from demofigures import (FRAME_COLUMNS, NEW_QUALITY, RESULTS_COLUMNS, RQ_COLUMNS, TableError,
                         append_rows, bytes_per_frame, db, failed, failure_row, frame_rows, kbit, mean_quality,
                         mean_seconds, rate_quality_lines, read_table, results_lines, results_rows, rq_row,
                         tsv_line)


# ---------------------------------------------------------------------------------------------
# Command line of the demo

def measure_lines(text, fields):
    lines = [line.split() for line in text.splitlines() if line.strip()]
    for f in lines:
        if len(f) != fields:
            raise TableError("expected %d fields, got '%s'" % (fields, " ".join(f)))
    return lines


def command_line(argv):
    p = argparse.ArgumentParser(prog="demotables.py", description="The demo's tables (used by scripts/demo.sh).")
    sub = p.add_subparsers(dest="command", required=True)
    s = sub.add_parser("header", help="the header line of a table")
    s.add_argument("table", choices=["results", "rate_quality", "frame_psnr"])
    s = sub.add_parser("results-rows", help="append a run's rows to results.tsv from stdin lines "
                       "'k camera kind Y YUV view2_Y SSIM_Y SSIM_YUV IVPSNR'; prints the number of failed rows")
    s.add_argument("--append", required=True)
    s.add_argument("--dataset", required=True)
    s.add_argument("--mode", required=True)
    s.add_argument("--seconds", nargs=3, required=True, metavar=("DEPTHPACK", "RESIDUALPACK", "VIEWSYNTH"))
    s.add_argument("--frames", type=int, required=True)
    s.add_argument("--depthbind", required=True)
    s.add_argument("--residuals", required=True)
    s = sub.add_parser("failure-row", help="append the row of a run that failed to results.tsv")
    s.add_argument("--append", required=True)
    s.add_argument("--dataset", required=True)
    s.add_argument("--mode", required=True)
    s.add_argument("status")
    s = sub.add_parser("rq-row", help="append a row to rate_quality.tsv (measure lines 'k camera kind Y YUV "
                       "SSIM_Y SSIM_YUV IVPSNR' on stdin unless --failed); prints its status")
    s.add_argument("--append", required=True)
    s.add_argument("--dataset", required=True)
    s.add_argument("--mode", required=True)
    s.add_argument("--qp", required=True)
    s.add_argument("--frames", type=int, required=True)
    s.add_argument("--bytes", type=int, nargs=3, metavar=("VIEW2", "DEPTHBIND", "RESIDUALSBIND"))
    s.add_argument("--failed", metavar="REASON")
    s = sub.add_parser("kbit", help="kbit per frame of byte counts")
    s.add_argument("--frames", type=int, required=True)
    s.add_argument("bytes", type=int, nargs="+")
    s = sub.add_parser("db", help="a PSNR or IV-PSNR as the tables print it")
    s.add_argument("value")
    s = sub.add_parser("mean-seconds", help="mean seconds per frame of a program's log")
    s.add_argument("log")
    s = sub.add_parser("frame-rows", help="append a target's frame_psnr.tsv rows from yuvpsnr --table on stdin")
    s.add_argument("--append", required=True)
    s.add_argument("target")
    s.add_argument("camera")
    s = sub.add_parser("frame-targets", help="the targets of a frame_psnr.tsv, then their cameras (two lines)")
    s.add_argument("tsv")
    s = sub.add_parser("print", help="a table as the demo prints it")
    s.add_argument("table", choices=["results", "rate_quality"])
    s.add_argument("tsv")
    s = sub.add_parser("plot-data", help="write the ok coded points of each curve as gnuplot data blocks "
                       "(rate quality qp); prints the curves' names")
    s.add_argument("tsv")
    s.add_argument("--data", required=True)
    s.add_argument("--quality", default="Y")
    return p.parse_args(argv)


def main(argv):
    a = command_line(argv)
    out = sys.stdout
    if a.command == "header":
        out.write(tsv_line({"results": RESULTS_COLUMNS, "rate_quality": RQ_COLUMNS,
                            "frame_psnr": FRAME_COLUMNS}[a.table]))
    elif a.command == "results-rows":
        rows = results_rows(a.dataset, a.mode, measure_lines(sys.stdin.read(), 9), a.seconds,
                            bytes_per_frame(a.depthbind, a.frames), bytes_per_frame(a.residuals, a.frames))
        append_rows(a.append, rows)
        out.write("%d\n" % sum(failed(r, RESULTS_COLUMNS) for r in rows))
    elif a.command == "failure-row":
        append_rows(a.append, [failure_row(a.dataset, a.mode, a.status)])
    elif a.command == "rq-row":
        if a.failed is not None:
            quality = ("-", "-", "0", "failed: " + a.failed) + ("-",) * len(NEW_QUALITY)
        else:
            quality = mean_quality(measure_lines(sys.stdin.read(), 8))
        row = rq_row(a.dataset, a.mode, a.qp, a.frames, a.bytes, quality)
        append_rows(a.append, [row])
        out.write(row[RQ_COLUMNS.index("status")] + "\n")
    elif a.command == "kbit":
        out.write(" ".join(kbit(b, a.frames) for b in a.bytes) + "\n")
    elif a.command == "db":
        out.write(db(a.value) + "\n")
    elif a.command == "mean-seconds":
        try:
            with open(a.log, errors="replace") as f:
                text = f.read()
        except OSError:
            text = ""
        out.write(mean_seconds(text) + "\n")
    elif a.command == "frame-rows":
        append_rows(a.append, frame_rows(a.target, a.camera, sys.stdin.read()))
    elif a.command == "frame-targets":
        _, rows = read_table(a.tsv)
        first = {}
        for r in rows:
            first.setdefault(r[0], r[1])
        out.write("".join(t + " " for t in first) + "\n" + "".join(c + " " for c in first.values()) + "\n")
    elif a.command == "print":
        columns = RESULTS_COLUMNS if a.table == "results" else RQ_COLUMNS
        _, rows = read_table(a.tsv, columns)
        lines = results_lines(rows) if a.table == "results" else rate_quality_lines(rows)
        out.write("".join(line + "\n" for line in lines))
    elif a.command == "plot-data":
        header, rows = read_table(a.tsv)
        blocks = [(name, plot_points(points)) for name, points in curves(header, rows, a.quality).items()]
        blocks = [(name, lines) for name, lines in blocks if lines]
        with open(a.data, "w") as f:
            f.write("".join("".join(line + "\n" for line in lines) + "\n\n" for _, lines in blocks))
        out.write("".join("%s/%s\n" % name for name, _ in blocks))
    return 0



if __name__ == "__main__":
    try:
        sys.exit(main(sys.argv[1:]))
    except (TableError, OSError) as e:
        print("demotables: %s" % e, file=sys.stderr)
        sys.exit(2)

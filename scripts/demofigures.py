"""The figures and rows of the main job's tables (scripts/demo.sh): the columns of results.tsv,
rate_quality.tsv, frame_psnr.tsv and bd_rate.tsv, quality means, rates and seconds as the
tables print them, the rows, the reading and writing of the tables, and the tables the demo
prints. Standard library only; the command line is scripts/demotables.py, the BD-rate figures
are in scripts/bdcurves.py.

Rules kept here:
- Quality values (yuvpsnr --table: PSNR, SSIM, IV-PSNR) stay unrounded until a table prints them
  (PSNR and IV-PSNR 2 decimals, SSIM 4); a mean over targets is the mean of the unrounded values.
  'inf' (identical pictures) counts as 99 dB beside finite values, as in yuvpsnr's own means; a
  mean of nothing but inf is inf. 'n/a' (an SSIM yuvpsnr cannot give: a plane under 8 x 8) makes
  the mean over the same targets n/a too.
- The per-frame table keeps yuvpsnr's values as it prints them.
- Rates are summed from exact byte counts: the sum column is the kbit per frame of the sum of the
  three streams' bytes, and every column is rounded once (1 decimal), so a sum can differ by 0.1
  from the sum of the rounded stream columns.
- Sums are plain left-to-right float additions (no compensated summation), so the figures are the
  same to the last digit on every Python 3.
"""

import math
import os
import re

# SSIM Y, SSIM YUV and IV-PSNR: in every table after the columns that were there before them, so
# that readers by position (gnuplot) keep their columns.
NEW_QUALITY = ["SSIM_Y", "SSIM_YUV", "IVPSNR"]
RESULTS_COLUMNS = ["dataset", "mode", "target", "camera", "kind", "Y", "YUV", "view2_Y", "depthpack_s",
                   "residualpack_s", "viewsynth_s", "depthbind_B", "residualsbind_B", "status"] + NEW_QUALITY
RQ_COLUMNS = ["dataset", "mode", "qp", "view2_kbit", "depthbind_kbit", "residualsbind_kbit", "sum_kbit", "Y",
              "YUV", "targets", "status"] + NEW_QUALITY
FRAME_COLUMNS = ["target", "camera", "frame", "Y"] + NEW_QUALITY
BD_COLUMNS = ["dataset", "mode", "reference", "quality", "bd_rate_pct", "bd_quality", "rate_overlap",
              "quality_overlap", "status"]

INF_DB = 99.0        # an inf beside finite values, as in yuvpsnr's means
NUMBER = re.compile(r"^([0-9.]+|inf)$")
NA = "n/a"           # yuvpsnr's mark of a value it cannot give (the SSIM of a plane under 8 x 8)


class TableError(Exception):
    """A table that cannot be read as the demo writes it."""


# ---------------------------------------------------------------------------------------------
# Figures

def total(values):
    """Left-to-right sum of floats (Python 3.12's sum() compensates, which changes last digits)."""
    s = 0.0
    for v in values:
        s += v
    return s


def fixed(value, decimals):
    """A quality value as a table prints it; 'inf', 'n/a' and '-' stay as they are."""
    if value in ("inf", NA, "-"):
        return value
    return "%.*f" % (decimals, float(value))


def db(value):
    """A PSNR or IV-PSNR as a table prints it: 2 decimals."""
    return fixed(value, 2)


def ssim(value):
    """An SSIM as a table prints it: 4 decimals."""
    return fixed(value, 4)


def kbit_per_frame(nbytes, frames):
    return nbytes * 8 / 1000 / frames


def kbit(nbytes, frames):
    """kbit per frame of a byte count, 1 decimal; '-' for no count."""
    return "-" if nbytes is None else "%.1f" % kbit_per_frame(nbytes, frames)


def bytes_per_frame(path, frames):
    return os.path.getsize(path) // frames


def psnr_value(text):
    """A PSNR field of yuvpsnr's output as a float (inf for 'inf'), or None when it is no value."""
    if not NUMBER.match(text):
        return None
    try:
        return math.inf if text == "inf" else float(text)
    except ValueError:
        return None


def quality_value(text):
    """A field of yuvpsnr --table (SSIM, IV-PSNR) as a float (inf for 'inf'), NA for 'n/a', or None
    when it is no value."""
    return NA if text == NA else psnr_value(text)


def mean_of(values, decimals=2):
    """Mean of quality values (floats, inf allowed, NA) as a table prints it: NA when one is NA
    (the mean would leave out a target the other columns count), inf when all are inf."""
    if any(v == NA for v in values):
        return NA
    if all(v == math.inf for v in values):
        return "inf"
    return "%.*f" % (decimals, total(INF_DB if v == math.inf else v for v in values) / len(values))


def mean_db(values):
    """Mean of PSNR values (floats, inf allowed) as a table prints it."""
    return mean_of(values, 2)


def mean_quality(measures):
    """(Y, YUV, targets, status, SSIM_Y, SSIM_YUV, IVPSNR), the quality fields of a rate-quality row
    in its column order, from measure lines (k, camera, kind, Y, YUV, SSIM_Y, SSIM_YUV, IVPSNR): the
    means over the targets whose ground truth is no input of the packers. status is 'ok', or
    'failed: ...' when a counted target lacks a value or no target counts."""
    columns, bad, no_psnr = [[] for _ in range(5)], [], False
    for m in measures:
        if len(m) < 3 or m[2] == "input":
            continue
        fields = (list(m) + [""] * 8)[3:8]
        values = [psnr_value(f) for f in fields[:2]] + [quality_value(f) for f in fields[2:]]
        if any(v is None for v in values):
            bad.append("T" + m[0])
            no_psnr = no_psnr or values[0] is None or values[1] is None
            continue
        for column, v in zip(columns, values):
            column.append(v)
    counted = str(len(columns[0]))
    if bad:
        what = "PSNR" if no_psnr else "SSIM or IV-PSNR"
        return ("-", "-", counted, "failed: no %s of %s" % (what, " ".join(bad))) + ("-",) * 3
    if not columns[0]:
        return ("-", "-", "0", "failed: no target with a ground truth") + ("-",) * 3
    y, yuv, ssim_y, ssim_yuv, ivpsnr = columns
    return (mean_of(y), mean_of(yuv), counted, "ok", mean_of(ssim_y, 4), mean_of(ssim_yuv, 4), mean_of(ivpsnr))


def mean_seconds(log_text):
    """Mean seconds per frame from a program's timing lines ('->End (S sec)', the last one of a
    line), 4 decimals, or '-' when there is none."""
    seconds = []
    for line in log_text.splitlines():
        found = re.findall(r"->End \(([0-9.]*) sec\)", line)
        if found:
            seconds.append(float(found[-1]) if re.match(r"^([0-9]+\.?[0-9]*|\.[0-9]+)$", found[-1]) else 0.0)
    return "%.4f" % (total(seconds) / len(seconds)) if seconds else "-"


# ---------------------------------------------------------------------------------------------
# Rows

def results_rows(dataset, mode, measures, seconds, db_bytes, rb_bytes):
    """results.tsv rows of one run from lines (k, camera, kind, Y, YUV, view2_Y, SSIM_Y, SSIM_YUV,
    IVPSNR); a row without one of its values is marked failed."""
    rows = []
    for k, camera, kind, y, yuv, view2, ssim_y, ssim_yuv, ivpsnr in measures:
        status = "ok"
        if "-" in (y, yuv, view2):
            status = "no PSNR of target%s.yuv" % k
        elif "-" in (ssim_y, ssim_yuv, ivpsnr):
            status = "no SSIM or IV-PSNR of target%s.yuv" % k
        rows.append([dataset, mode, k, camera, kind, db(y), db(yuv), db(view2)] + list(seconds)
                    + [str(db_bytes), str(rb_bytes), status, ssim(ssim_y), ssim(ssim_yuv), db(ivpsnr)])
    return rows


def failure_row(dataset, mode, status):
    return [dataset, mode] + ["-"] * 11 + [status] + ["-"] * len(NEW_QUALITY)


def rq_row(dataset, mode, qp, frames, stream_bytes, quality):
    """A rate_quality.tsv row: kbit per frame of View2, DepthBind, ResidualsBind and of the sum of
    their bytes (stream_bytes None: no streams), then the seven fields of mean_quality."""
    if stream_bytes is None:
        rates = ["-"] * 4
    else:
        rates = [kbit(b, frames) for b in stream_bytes] + [kbit(sum(stream_bytes), frames)]
    return [dataset, mode, str(qp)] + rates + list(quality)


def failed(row, columns):
    return row[columns.index("status")] != "ok"


YUVPSNR_FRAME_COLUMNS = ("frame", "psnr_y", "ssim_y", "ssim_yuv", "ivpsnr")  # of yuvpsnr --table, by FRAME_COLUMNS


def frame_rows(target, camera, yuvpsnr_table):
    """frame_psnr.tsv rows of one target from the per-frame rows of yuvpsnr --table (none when
    there is no such table, as when yuvpsnr failed), its values as it prints them."""
    lines = yuvpsnr_table.splitlines()
    starts = [i for i, line in enumerate(lines) if line.startswith("frame\t")]
    if not starts:
        return []
    header = lines[starts[0]].split("\t")
    if any(c not in header for c in YUVPSNR_FRAME_COLUMNS):
        raise TableError("yuvpsnr's table has no column %s"
                         % ", ".join(c for c in YUVPSNR_FRAME_COLUMNS if c not in header))
    index = [header.index(c) for c in YUVPSNR_FRAME_COLUMNS]
    rows = []
    for line in lines[starts[0] + 1:]:
        f = line.split("\t")
        if f[0].isdigit() and len(f) == len(header):
            rows.append([target, camera] + [f[i] for i in index])
    return rows


# ---------------------------------------------------------------------------------------------
# Files

def tsv_line(row):
    return "\t".join(row) + "\n"


def append_rows(path, rows):
    with open(path, "a") as f:
        f.write("".join(tsv_line(r) for r in rows))


def write_table(path, columns, rows):
    with open(path, "w") as f:
        f.write("".join(tsv_line(r) for r in [columns] + rows))


def read_table(path, columns=None):
    """(header, rows) of a tab-separated table; rows are lists of strings padded to the header's
    width. With columns, the header must hold them all."""
    try:
        with open(path) as f:
            lines = f.read().splitlines()
    except OSError as e:
        raise TableError("cannot read %s: %s" % (path, e.strerror))
    if not lines:
        raise TableError("%s is empty" % path)
    header = lines[0].split("\t")
    missing = [c for c in columns or [] if c not in header]
    if missing:
        raise TableError("%s has no column %s" % (path, ", ".join(missing)))
    rows = []
    for line in lines[1:]:
        if line:
            fields = line.split("\t")
            rows.append(fields + [""] * (len(header) - len(fields)))
    return header, rows


# ---------------------------------------------------------------------------------------------
# Printed tables

# The printed tables put SSIM and IV-PSNR beside the PSNR columns (the TSV files after them).
RESULTS_QUALITY = "%6s %8s %8s %9s %8s %8s"  # Y, YUV, SSIM Y, SSIM YUV, IV-PSNR, View2
RESULTS_COSTS = " %9s %12s %9s %9s %13s"
RESULTS_FORMAT = "%-9s %-19s %-12s %-8s " + RESULTS_QUALITY + RESULTS_COSTS
RQ_FORMAT = "%-9s %-19s %4s %9s %10s %14s %9s %7s %7s %7s %9s %8s %8s  %s"


def results_lines(rows):
    """The printed results table: the run's times and sizes on its first row only."""
    lines = [RESULTS_FORMAT % ("dataset", "mode", "target", "truth", "Y", "YUV", "SSIM Y", "SSIM YUV", "IV-PSNR",
                               "View2", "depthpack", "residualpack", "viewsynth", "DepthBind", "ResidualsBind"),
             RESULTS_FORMAT % ("", "", "", "", "", "", "", "", "", "as is", "s/frame", "s/frame", "s/frame",
                               "bytes/f", "bytes/f")]
    last = None
    for r in rows:
        r = r + [""] * (len(RESULTS_COLUMNS) - len(r))
        if r[13] != "ok":
            lines.append("%-9s %-19s %s" % (r[0], r[1], "FAILED: " + r[13]))
            continue
        group = (r[0], r[1])
        times = ""
        if group != last:
            times = RESULTS_COSTS % tuple(r[8:13])
            last = group
        lines.append(("%-9s %-19s %-12s %-8s " + RESULTS_QUALITY) % (
            r[0], r[1], "T%s %s" % (r[2], r[3]), r[4], r[5], r[6], r[14], r[15], r[16], r[7]) + times)
    return lines


def rate_quality_lines(rows):
    """The printed rate-quality table."""
    lines = [RQ_FORMAT % ("dataset", "mode", "QP", "View2", "DepthBind", "ResidualsBind", "sum", "Y", "YUV",
                          "SSIM Y", "SSIM YUV", "IV-PSNR", "targets", "status")]
    for r in rows:
        r = (r + [""] * len(RQ_COLUMNS))[:len(RQ_COLUMNS)]
        lines.append(RQ_FORMAT % tuple(r[:9] + r[11:14] + r[9:11]))
    return lines

#!/usr/bin/env python3
"""The tables of the main job (scripts/demo.sh): every figure of results.tsv, rate_quality.tsv,
frame_psnr.tsv and bd_rate.tsv, and the tables the demo prints, come from here. Standard
library only; scripts/demomatrix.py (merging the cells of a cluster run) and scripts/bdrate.py
use the same functions.

  demotables.py COMMAND ...      (demotables.py --help lists the commands)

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

import argparse
import math
import os
import re
import sys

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
BD_REFERENCE = "QUARTER_ODD_L"  # the mode the demo's BD-rate table compares the others with
BD_QUALITIES = ("Y", "IVPSNR")  # the quality columns of the demo's BD-rate table (demo.sh passes the same)
MIN_POINTS = 4       # coded points a BD-rate curve needs
MIN_OVERLAP = 0.5    # below this share of the smaller range, a BD figure is flagged
RATE_COLUMN = "sum_kbit"
NUMBER = re.compile(r"^([0-9.]+|inf)$")
NA = "n/a"           # yuvpsnr's mark of a value it cannot give (the SSIM of a plane under 8 x 8)
DECIMALS = {"SSIM_Y": 4, "SSIM_YUV": 4}  # of a quality column as the tables print it; others 2
# Short names of the quality columns for --quality; yuvpsnr's own names match by case.
QUALITY_ALIASES = {"PSNR": "Y", "PSNR_Y": "Y", "PSNR_YUV": "YUV", "SSIM": "SSIM_Y", "IV-PSNR": "IVPSNR",
                   "IV_PSNR": "IVPSNR"}
NOT_QUALITY = ("dataset", "mode", "qp", "view2_kbit", "depthbind_kbit", "residualsbind_kbit", RATE_COLUMN,
               "targets", "status")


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


def bd_figure(quality):
    """(name, unit) of the BD quality figure of a quality column."""
    if quality in ("Y", "YUV"):
        return "BD-PSNR", "dB"
    return "BD-" + quality, "dB" if quality == "IVPSNR" else ""


def bd_lines(rows, quality="Y"):
    """The printed BD table; quality names the quality column the rows were computed from. The
    reference, quality and BD figure columns widen for longer names."""
    name, unit = bd_figure(quality)
    widths = (max([19] + [len(r[2]) for r in rows]), max(7, len(quality)), max(8, len(name)))
    form = "%%-9s %%-19s %%-%ds %%-%ds %%8s %%%ds %%8s %%8s  %%s" % widths
    lines = [form % ("dataset", "mode", "reference", "quality", "BD-rate", name, "overlap", "overlap", "status"),
             form % ("", "", "", "", "%", unit, "rate", "quality", "")]
    lines += [form % tuple(r) for r in rows]
    return [line.rstrip() for line in lines]


def bd_report(tables):
    """The printed BD tables of bd_tables(), one per quality column, a blank line between."""
    lines = []
    for quality, rows in tables:
        if rows:
            lines += ([""] if lines else []) + bd_lines(rows, quality)
    return lines


# ---------------------------------------------------------------------------------------------
# Rate-quality curves

def curves(header, rows, quality="Y"):
    """{(dataset, mode): [(qp, rate, quality, status), ...]} of the coded rows (not 'raw'), in table
    order; rate and quality are the table's strings."""
    col = {name: header.index(name) for name in ("dataset", "mode", "qp", RATE_COLUMN, quality, "status")}
    found = {}
    for r in rows:
        if r[col["qp"]] == "raw":
            continue
        found.setdefault((r[col["dataset"]], r[col["mode"]]), []).append(
            (r[col["qp"]], r[col[RATE_COLUMN]], r[col[quality]], r[col["status"]]))
    return found


def plot_points(points):
    """A curve's rows with status ok as (rate, quality, qp) lines, by rate (as sort -n would)."""
    lines = ["%s %s %s" % (p[1], p[2], p[0]) for p in points if p[3] == "ok"]
    return sorted(lines, key=lambda line: (float(line.split()[0]), line))


def pchip_slopes(x, y):
    """Slopes at the points of the shape-preserving piecewise cubic Hermite interpolant
    (Fritsch-Carlson monotone cubic with the Fritsch-Butland weighted harmonic mean inside and
    the shape-preserving three-point formula at the ends, as in Moler, "Numerical Computing with
    MATLAB", ch. 3.4): a slope is 0 where the data turn, so the curve never overshoots."""
    n = len(x)
    h = [x[i + 1] - x[i] for i in range(n - 1)]
    delta = [(y[i + 1] - y[i]) / h[i] for i in range(n - 1)]
    if n == 2:
        return [delta[0], delta[0]]
    d = [0.0] * n
    for k in range(1, n - 1):
        if delta[k - 1] * delta[k] > 0:
            w1 = 2 * h[k] + h[k - 1]
            w2 = h[k] + 2 * h[k - 1]
            d[k] = (w1 + w2) / (w1 / delta[k - 1] + w2 / delta[k])

    def end(h0, h1, d0, d1):
        s = ((2 * h0 + h1) * d0 - h0 * d1) / (h0 + h1)
        if s * d0 <= 0:
            return 0.0
        if d0 * d1 <= 0 and abs(s) > abs(3 * d0):
            return 3 * d0
        return s

    d[0] = end(h[0], h[1], delta[0], delta[1])
    d[-1] = end(h[-1], h[-2], delta[-1], delta[-2])
    return d


class Pchip:
    """The interpolant through (x, y), x strictly rising; value(t) and the exact integral."""

    def __init__(self, x, y):
        if len(x) < 2 or any(b <= a for a, b in zip(x, x[1:])):
            raise ValueError("x must rise strictly over at least 2 points")
        self.x, self.y, self.d = list(x), list(y), pchip_slopes(x, y)

    def _segment(self, t):
        i = 0
        while i < len(self.x) - 2 and t > self.x[i + 1]:
            i += 1
        return i

    def _coefficients(self, i):
        # p(s) = y_i + d_i s + c2 s^2 + c3 s^3, s = t - x_i
        h = self.x[i + 1] - self.x[i]
        delta = (self.y[i + 1] - self.y[i]) / h
        c2 = (3 * delta - 2 * self.d[i] - self.d[i + 1]) / h
        c3 = (self.d[i] + self.d[i + 1] - 2 * delta) / (h * h)
        return self.y[i], self.d[i], c2, c3

    def value(self, t):
        i = self._segment(t)
        a, b, c, e = self._coefficients(i)
        s = t - self.x[i]
        return a + s * (b + s * (c + s * e))

    def integral(self, lo, hi):
        """Exact integral from lo to hi, both inside [x_0, x_n-1]."""
        result = 0.0
        for i in range(len(self.x) - 1):
            a0, b0 = max(lo, self.x[i]), min(hi, self.x[i + 1])
            if b0 <= a0:
                continue
            a, b, c, e = self._coefficients(i)

            def antiderivative(s):
                return s * (a + s * (b / 2 + s * (c / 3 + s * e / 4)))
            result += antiderivative(b0 - self.x[i]) - antiderivative(a0 - self.x[i])
        return result


def overlap(u, v):
    """(lo, hi, share) of two ranges: the common interval and its length as a share of the smaller
    range (0 when they do not overlap)."""
    lo, hi = max(min(u), min(v)), min(max(u), max(v))
    smaller = min(max(u) - min(u), max(v) - min(v))
    if hi <= lo or smaller <= 0:
        return lo, hi, 0.0
    return lo, hi, min(1.0, (hi - lo) / smaller)


def bd_delta(reference, test):
    """Bjontegaard deltas (VCEG-M33) with the piecewise cubic interpolation of the JCT-VC common
    test conditions (JCTVC-L1100) of a test curve against a reference, each a list of (rate,
    quality) points with rate > 0 and both rising together. Returns (bd_rate_pct, bd_quality, rate_share,
    quality_share): the mean difference of log10(rate) over the common quality interval as a
    percentage of rate, and the mean quality difference over the common log10(rate) interval;
    a delta is None when its interval is empty. The shares are those of overlap()."""
    curves_ = []
    for points in (reference, test):
        p = sorted(points)
        curves_.append(([math.log10(r) for r, _ in p], [q for _, q in p]))
    (lr1, q1), (lr2, q2) = curves_
    lo, hi, quality_share = overlap(q1, q2)
    bd_rate = None
    if quality_share > 0:
        mean = (Pchip(q2, lr2).integral(lo, hi) - Pchip(q1, lr1).integral(lo, hi)) / (hi - lo)
        bd_rate = (10 ** mean - 1) * 100
    lo, hi, rate_share = overlap(lr1, lr2)
    bd_quality = None
    if rate_share > 0:
        bd_quality = (Pchip(lr2, q2).integral(lo, hi) - Pchip(lr1, q1).integral(lo, hi)) / (hi - lo)
    return bd_rate, bd_quality, rate_share, quality_share


def curve_points(name, points, quality):
    """(rate, quality) floats of a curve's coded rows by rising rate, or raises TableError with the
    reason to refuse it: a failed row, a missing value, too few points, or rate and quality not
    rising together."""
    bad = ["QP %s %s" % (p[0], p[3]) for p in points if p[3] != "ok"]
    if bad:
        raise TableError("%s has failed rows (%s)" % (name, "; ".join(bad)))
    values = []
    for qp, rate, q, _ in points:
        try:
            r, v = float(rate), float(q)
        except ValueError:
            r = v = math.nan
        if not (r > 0 and math.isfinite(r) and math.isfinite(v)):
            raise TableError("%s QP %s has %s kbit and %s %s (a rate above 0 and a finite %s needed)"
                             % (name, qp, rate, quality, q, quality))
        values.append((r, v, qp, rate, q))
    if len(values) < MIN_POINTS:
        raise TableError("%s has %d coded point%s, at least %d needed"
                         % (name, len(values), "" if len(values) == 1 else "s", MIN_POINTS))
    values.sort()
    for a, b in zip(values, values[1:]):
        if not (b[0] > a[0] and b[1] > a[1]):
            raise TableError("%s is not monotone: QP %s has %s kbit and %s %s, QP %s %s kbit and %s %s "
                             "(rate and %s must rise together)"
                             % (name, a[2], a[3], quality, a[4], b[2], b[3], quality, b[4], quality))
    return [(r, v) for r, v, _, _, _ in values]


def signed(value, decimals=2):
    """A BD figure: its decimals, '-' for None; a value that rounds to zero prints as 0, never -0."""
    if value is None:
        return "-"
    text = "%.*f" % (decimals, value)
    return text[1:] if text.startswith("-") and float(text) == 0 else text


def quality_column(name, header):
    """The column of header a quality name stands for: the column itself, a short name (PSNR,
    SSIM, IV-PSNR) or yuvpsnr's name (ssim_y, ivpsnr), case aside. Raises TableError."""
    if name in header:
        column = name
    else:
        key = QUALITY_ALIASES.get(name.upper(), name.upper())
        found = [c for c in header if c.upper() == key]
        if not found:
            raise TableError("no column %s in the table (see --quality)" % name)
        column = found[0]
    if column in NOT_QUALITY:
        raise TableError("%s names no quality column" % name)
    return column


def bd_row(dataset, mode, reference_name, reference, test, quality, min_overlap=MIN_OVERLAP):
    """A bd_rate.tsv row of the test curve against the reference (curves() point lists)."""
    row = [dataset, mode, reference_name, quality]
    try:
        ref = curve_points(reference_name, reference, quality)
        tst = curve_points(mode, test, quality)
    except TableError as e:
        return row + ["-"] * 4 + ["refused: %s" % e]
    bd_rate, bd_quality, rate_share, quality_share = bd_delta(ref, tst)
    notes = []
    if bd_rate is None:
        notes.append("refused: BD-rate, the %s ranges do not overlap" % quality)
    elif quality_share < min_overlap:
        notes.append("warning: BD-rate over %.0f%% of the smaller %s range" % (100 * quality_share, quality))
    if bd_quality is None:
        notes.append("refused: BD-%s, the rate ranges do not overlap" % quality)
    elif rate_share < min_overlap:
        notes.append("warning: BD-%s over %.0f%% of the smaller log-rate range" % (quality, 100 * rate_share))
    return row + [signed(bd_rate), signed(bd_quality, DECIMALS.get(quality, 2)), signed(rate_share),
                  signed(quality_share), "; ".join(notes) or "ok"]


def bd_table(header, rows, reference_mode, quality="Y", anchor=None, min_overlap=MIN_OVERLAP):
    """(bd rows, notes): every curve of a rate-quality table against a reference curve of the same
    dataset: the table's own reference_mode, or with anchor = (name, header, rows) the anchor
    table's curve of that dataset (reference_mode picks one when it holds several). quality is a
    name quality_column() takes."""
    quality = quality_column(quality, header)
    for h in [header] + ([anchor[1]] if anchor else []):
        missing = [c for c in ("dataset", "mode", "qp", RATE_COLUMN, quality, "status") if c not in h]
        if missing:
            raise TableError("no column %s in the table%s" % (", ".join(missing),
                                                             " (see --quality)" if quality in missing else ""))
    tests = curves(header, rows, quality)
    refs = curves(anchor[1], anchor[2], quality) if anchor else tests
    out, notes = [], []
    for dataset in dict.fromkeys(d for d, _ in tests):
        if anchor:
            modes = [m for d, m in refs if d == dataset and (reference_mode is None or m == reference_mode)]
            if not modes:
                notes.append("%s: the anchor table has no curve%s of it; skipped"
                             % (dataset, "" if reference_mode is None else " " + reference_mode))
                continue
            if len(modes) > 1:
                notes.append("%s: the anchor table has several curves of it (%s); choose one with --reference; "
                             "skipped" % (dataset, " ".join(modes)))
                continue
            ref_key, ref_name = (dataset, modes[0]), "%s:%s" % (anchor[0], modes[0])
        else:
            ref_key, ref_name = (dataset, reference_mode), reference_mode
            if ref_key not in refs:
                notes.append("%s: %s was not run; skipped" % (dataset, reference_mode))
                continue
        for (d, mode), points in tests.items():
            if d == dataset and (anchor or mode != reference_mode):
                out.append(bd_row(dataset, mode, ref_name, refs[ref_key], points, quality, min_overlap))
    return out, notes


def bd_tables(header, rows, reference_mode, qualities, anchor=None, min_overlap=MIN_OVERLAP):
    """([(quality column, bd rows)], notes): bd_table for each quality in turn, each note once."""
    tables, notes = [], []
    for quality in qualities:
        column = quality_column(quality, header)
        bd, found = bd_table(header, rows, reference_mode, column, anchor, min_overlap)
        tables.append((column, bd))
        notes += [n for n in found if n not in notes]
    return tables, notes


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

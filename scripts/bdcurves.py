"""The rate-quality curves of the main job's rate_quality.tsv (scripts/demo.sh --codec) and
their Bjontegaard deltas: the curves of a table, the shape-preserving cubic interpolant, the
checks that refuse a curve, the rows of bd_rate.tsv and its printed tables. Standard library
only; scripts/demotables.py, scripts/bdrate.py and scripts/demomatrix.py use it."""

import math

from demofigures import TableError

BD_REFERENCE = "QUARTER_ODD_L"  # the mode the demo's BD-rate table compares the others with
BD_QUALITIES = ("Y", "IVPSNR")  # the quality columns of the demo's BD-rate table (demo.sh passes the same)
MIN_POINTS = 4       # coded points a BD-rate curve needs
MIN_OVERLAP = 0.5    # below this share of the smaller range, a BD figure is flagged
RATE_COLUMN = "sum_kbit"

DECIMALS = {"SSIM_Y": 4, "SSIM_YUV": 4}  # of a quality column as the tables print it; others 2
# Short names of the quality columns for --quality; yuvpsnr's own names match by case.
QUALITY_ALIASES = {"PSNR": "Y", "PSNR_Y": "Y", "PSNR_YUV": "YUV", "SSIM": "SSIM_Y", "IV-PSNR": "IVPSNR",
                   "IV_PSNR": "IVPSNR"}
NOT_QUALITY = ("dataset", "mode", "qp", "view2_kbit", "depthbind_kbit", "residualsbind_kbit", RATE_COLUMN,
               "targets", "status")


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
# Printed tables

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

#!/usr/bin/env python3
"""The demo's report page: scripts/report.py OUT writes OUT/report.html and its pictures and plots
in OUT/report/, from what scripts/demo.sh wrote into OUT (run.json, results.tsv, rate_quality.tsv,
bd_rate.tsv, <dataset>/<MODE>/frame_psnr.tsv and the target<k>.yuv files of the run folders).

The page is static (opens from file://, no network); its script is inline and small: sortable
tables, the flicker view and a self-check that runs when the page is opened as report.html#selftest
and writes its verdict into the title. Needs numpy and matplotlib (Debian's python3-numpy,
python3-matplotlib).
"""
import argparse
import csv
import html
import json
import math
import multiprocessing
import os
import shutil
import sys
import textwrap

import numpy as np
import matplotlib

matplotlib.use("Agg")
import matplotlib.pyplot as plt  # noqa: E402
from matplotlib import ticker  # noqa: E402

SHOWN_WIDTH = 480      # pictures on the page at most this wide; full size behind a click
ERROR_MAX = 64         # error maps: |Y target - Y truth| clipped to 0 ... ERROR_MAX
ERROR_CMAP = "inferno"
GROUND_KINDS = ("held-out", "rendered")  # the targets the rate-quality rows average

METRICS = {
    "PSNR": "10 log10(255^2 / MSE) of the plane in dB; YUV = (6 Y + U + V) / 8 of the planes' "
            "values; identical planes give inf (99 dB in a mean beside finite values).",
    "SSIM": "structural similarity (Wang et al. 2004) over ffmpeg's 8 x 8 windows every 4 pixels; "
            "1 for identical pictures, lower the less alike; YUV = (6 Y + U + V) / 8.",
    "IV-PSNR": "PSNR in dB after matching each pixel within +-2 pixels and correcting small colour "
               "offsets (up to 3 levels); (4 Y + U + V) / 6, the lower of both directions.",
    "View2 as is": "PSNR Y of the unwarped centre view against the same ground truth.",
    "kbit": "kbit per frame of the x265 streams (raw: of the uncoded files); sum_kbit from the "
            "streams' summed bytes.",
    "BD-rate": "Bjontegaard delta rate in % against the reference mode (piecewise cubic); "
               "< 0: fewer bits for the same quality.",
}


def read_tsv(path):
    if not os.path.isfile(path):
        return None, []
    with open(path, newline="") as f:
        rows = list(csv.reader(f, delimiter="\t"))
    if not rows:
        return None, []
    return rows[0], [dict(zip(rows[0], r)) for r in rows[1:] if r]


def number(text):
    try:
        v = float(text)
    except (TypeError, ValueError):
        return None
    return v if math.isfinite(v) else (99.0 if v > 0 else None)


def esc(text):
    return html.escape(str(text), quote=True)


# --- pictures ---------------------------------------------------------------------------------

def read_frame0(path, width, height):
    """Frame 0 of a raw 4:2:0 8-bit file as (Y, U, V) uint8 arrays, or None."""
    size = width * height
    try:
        data = np.fromfile(path, dtype=np.uint8, count=size * 3 // 2)
    except OSError:
        return None
    if data.size < size * 3 // 2:
        return None
    y = data[:size].reshape(height, width)
    u = data[size:size + size // 4].reshape(height // 2, width // 2)
    v = data[size + size // 4:].reshape(height // 2, width // 2)
    return y, u, v


def to_rgb(planes):
    """BT.601 limited range YUV 4:2:0 to RGB, chroma repeated over its 2 x 2 pixels."""
    y, u, v = planes
    h, w = y.shape
    u = np.repeat(np.repeat(u, 2, axis=0), 2, axis=1)[:h, :w].astype(np.float32) - 128
    v = np.repeat(np.repeat(v, 2, axis=0), 2, axis=1)[:h, :w].astype(np.float32) - 128
    c = 1.164 * (y.astype(np.float32) - 16)
    rgb = np.stack([c + 1.596 * v, c - 0.392 * u - 0.813 * v, c + 2.017 * u], axis=-1)
    return np.clip(rgb + 0.5, 0, 255).astype(np.uint8)


def shrink(picture, width):
    """PIL picture box-filtered down to at most `width` pixels across."""
    from PIL import Image  # matplotlib's own image library
    w, h = picture.size
    if w <= width:
        return picture
    return picture.resize((width, max(1, round(h * width / w))), Image.BOX)


def save_picture(rgb, folder, name):
    """Writes name.png (full size, by matplotlib) and, when it is wider than SHOWN_WIDTH or
    the picture is in colour, name_s.png: the shown size with a 256-colour palette, which keeps
    the page light. Returns the pages' paths of both."""
    from PIL import Image
    full = os.path.join(folder, name + ".png")
    plt.imsave(full, rgb)
    small = shrink(Image.fromarray(rgb), SHOWN_WIDTH).quantize(256, dither=Image.Dither.NONE)
    small.save(os.path.join(folder, name + "_s.png"), optimize=True)
    return "report/" + name + ".png", "report/" + name + "_s.png"


def save_error(target, truth, folder, name):
    """Error map: |Y target - Y truth| clipped to 0 ... ERROR_MAX on the ERROR_CMAP scale, as
    palette PNGs (one palette entry per level, so exact and small): full and shown size."""
    from PIL import Image
    diff = np.abs(target[0].astype(np.int16) - truth[0].astype(np.int16))
    index = np.clip(diff, 0, ERROR_MAX).astype(np.uint8)
    palette = (plt.get_cmap(ERROR_CMAP)(np.arange(ERROR_MAX + 1) / ERROR_MAX)[:, :3] * 255 + 0.5)
    picture = Image.fromarray(index, mode="P")
    picture.putpalette(palette.astype(np.uint8).ravel().tolist())
    picture.save(os.path.join(folder, name + ".png"), optimize=True)
    w, h = picture.size
    if w > SHOWN_WIDTH:  # nearest levels: the shown map keeps the scale's colours
        picture = picture.resize((SHOWN_WIDTH, max(1, round(h * SHOWN_WIDTH / w))), Image.NEAREST)
    picture.save(os.path.join(folder, name + "_s.png"), optimize=True)
    return "report/" + name + ".png", "report/" + name + "_s.png"


FOLDER = None  # the pictures' folder, set before the workers start


def draw(job):
    """Draws one planned picture set: ("truth", truth, None, w, h, name) or ("target", target,
    truth, w, h, name) (the target and its error map); False when a file cannot be read."""
    kind, first, truth_path, w, h, name = job
    picture = read_frame0(first, w, h)
    if picture is None:
        return False
    if kind == "truth":
        save_picture(to_rgb(picture), FOLDER, name)
        return True
    truth = read_frame0(truth_path, w, h)
    if truth is None:
        return False
    save_picture(to_rgb(picture), FOLDER, name)
    save_error(picture, truth, FOLDER, name + "_err")
    return True


def colour_bar(folder):
    fig, ax = plt.subplots(figsize=(4.2, 0.75), dpi=100)
    fig.subplots_adjust(bottom=0.55, top=0.95, left=0.04, right=0.96)
    grad = np.linspace(0, ERROR_MAX, 256)[None, :]
    ax.imshow(grad, aspect="auto", cmap=ERROR_CMAP, extent=(0, ERROR_MAX, 0, 1))
    ax.set_yticks([])
    ax.set_xticks(range(0, ERROR_MAX + 1, 16))
    ax.set_xlabel("|Y target - Y truth| (levels; %d and above clipped)" % ERROR_MAX, fontsize=8)
    ax.tick_params(labelsize=8)
    fig.savefig(os.path.join(folder, "colour_bar.png"))
    plt.close(fig)
    return "report/colour_bar.png"


# --- plots ------------------------------------------------------------------------------------

def target_names(results, dataset, mode):
    return ["%s@%s" % (r["target"], r["camera"]) for r in results
            if r["dataset"] == dataset and r["mode"] == mode and r.get("kind") in GROUND_KINDS]


def rq_plot(folder, dataset, column, label, rq, results, modes):
    fig, ax = plt.subplots(figsize=(7.2, 4.2), dpi=100)
    xs, ys = [], []
    colours = plt.rcParams["axes.prop_cycle"].by_key()["color"]
    drawn = 0
    for i, mode in enumerate(modes):
        colour = colours[i % len(colours)]
        rows = [r for r in rq if r["dataset"] == dataset and r["mode"] == mode]
        points = sorted((number(r["sum_kbit"]), number(r.get(column)), r["qp"]) for r in rows
                        if r["qp"] != "raw" and r["status"] == "ok"
                        and number(r["sum_kbit"]) and number(r.get(column)) is not None)
        raw = [number(r.get(column)) for r in rows if r["qp"] == "raw"]
        if not points:
            continue
        names = target_names(results, dataset, mode)
        title = "%s, targets %s" % (mode, ", ".join(names) if names else "-")
        title = textwrap.fill(title, 60, subsequent_indent="    ")
        ax.plot([p[0] for p in points], [p[1] for p in points], "o-", color=colour, lw=1.8,
                ms=5, label=title)
        for x, y, qp in points:
            # Alternate modes put their marks above and below, so that close curves stay legible.
            ax.annotate("QP %s" % qp, (x, y), textcoords="offset points",
                        xytext=(4, 5) if i % 2 == 0 else (4, -12),
                        fontsize=7, color=colour)
        xs += [p[0] for p in points]
        ys += [p[1] for p in points]
        if raw and raw[0] is not None:
            ax.axhline(raw[0], color=colour, ls="--", lw=1.1, label="%s uncoded" % mode)
            ys.append(raw[0])
        drawn += 1
    if not drawn:
        plt.close(fig)
        return None
    ax.set_xscale("log")
    ax.xaxis.set_major_formatter(ticker.FuncFormatter(lambda v, _: "%g" % v))
    ax.xaxis.set_minor_formatter(ticker.FuncFormatter(lambda v, _: "%g" % v if str(int(v))[0] in "25" else ""))
    ax.tick_params(axis="x", which="minor", labelsize=7)
    lo, hi = min(xs), max(xs)
    ax.set_xlim(lo / 1.15, hi * 1.15)
    ylo, yhi = min(ys), max(ys)
    pad = (yhi - ylo) * 0.08 or (0.01 if column.startswith("SSIM") else 0.5)
    ax.set_ylim(ylo - pad, yhi + pad)
    ax.set_xlabel("kbit per frame (View2 + DepthBind + ResidualsBind)")
    ax.set_ylabel(label)
    ax.set_title("%s: %s after x265 and ffmpeg" % (dataset, label), fontsize=10)
    ax.grid(True, which="both", alpha=0.3)
    # Below the axes, so that it hides no point; a long target list wraps.
    ax.legend(fontsize=7, loc="upper center", bbox_to_anchor=(0.5, -0.16), ncol=2, frameon=False)
    name = "rq_%s_%s.png" % (dataset, column)
    fig.savefig(os.path.join(folder, name), bbox_inches="tight")
    plt.close(fig)
    return "report/" + name


def frame_plot(folder, dataset, runs):
    """runs: [(mode, rows of frame_psnr.tsv)]; one panel per mode, a curve per target."""
    fig, axes = plt.subplots(len(runs), 1, figsize=(7.2, 2.6 * len(runs) + 0.6), dpi=100,
                             squeeze=False)
    for ax, (mode, rows) in zip(axes[:, 0], runs):
        targets = []
        for r in rows:
            key = (r["target"], r["camera"])
            if key not in targets:
                targets.append(key)
        for k, camera in targets:
            pts = [(int(r["frame"]), number(r["Y"])) for r in rows
                   if r["target"] == k and r["camera"] == camera and number(r["Y"]) is not None]
            ax.plot([p[0] for p in pts], [p[1] for p in pts], "o-", ms=3, lw=1.2,
                    label="target %s at %s" % (k, camera))
        ax.set_title("%s %s: PSNR Y per frame (uncoded packed files)" % (dataset, mode), fontsize=9)
        ax.set_xlabel("frame")
        ax.xaxis.set_major_locator(ticker.MaxNLocator(integer=True))
        ax.set_ylabel("PSNR Y (dB)")
        ax.grid(True, alpha=0.3)
        ax.legend(fontsize=7, loc="center left", bbox_to_anchor=(1.01, 0.5))
    fig.tight_layout()
    name = "frames_%s.png" % dataset
    fig.savefig(os.path.join(folder, name))
    plt.close(fig)
    return "report/" + name


# --- page -------------------------------------------------------------------------------------

def table_html(header, rows, caption):
    if header is None:
        return ""
    out = ['<div class="wide"><table class="sortable"><caption>%s</caption><thead><tr>' % esc(caption)]
    out += ['<th%s title="click to sort">%s</th>' % (' class="num"' if h == "Y" else "", esc(h))
            for h in header]
    out.append("</tr></thead><tbody>")
    for r in rows:
        out.append("<tr>" + "".join("<td>%s</td>" % esc(r.get(h, "")) for h in header) + "</tr>")
    out.append("</tbody></table></div>")
    return "".join(out)


SCRIPT = r"""
var errors = [];
window.addEventListener('error', function (e) {
  errors.push(e.target && e.target !== window ? 'failed to load ' + (e.target.src || e.target.href)
                                             : String(e.message));
}, true);
var conErr = console.error;
console.error = function () { errors.push(Array.prototype.join.call(arguments, ' ')); conErr.apply(console, arguments); };
function cellValue(td) {
  var t = td.textContent.trim(), v = parseFloat(t);
  if (t === 'inf') return Infinity;
  return isNaN(v) || !/^[-+]?[0-9.]/.test(t) ? null : v;
}
function sortBy(th) {
  var table = th.closest('table'), col = Array.prototype.indexOf.call(th.parentNode.children, th);
  var dir = th.getAttribute('data-dir') === 'asc' ? 'desc' : 'asc';
  Array.prototype.forEach.call(th.parentNode.children, function (h) { h.removeAttribute('data-dir'); });
  th.setAttribute('data-dir', dir);
  var body = table.tBodies[0], rows = Array.prototype.slice.call(body.rows);
  rows.sort(function (a, b) {
    var x = cellValue(a.cells[col]), y = cellValue(b.cells[col]), r;
    if (x !== null && y !== null) r = x - y;
    else if (x !== null) return -1;
    else if (y !== null) return 1;
    else r = a.cells[col].textContent.localeCompare(b.cells[col].textContent);
    return dir === 'asc' ? r : -r;
  });
  rows.forEach(function (r) { body.appendChild(r); });
}
function flick(img) {
  var other = img.getAttribute('data-other');
  img.setAttribute('data-other', img.getAttribute('src'));
  img.setAttribute('src', other);
  var which = img.getAttribute('data-which') === 'target' ? 'truth' : 'target';
  img.setAttribute('data-which', which);
  img.parentNode.querySelector('.which').textContent = which;
}
var timer = null;
function autoFlick(on) {
  if (timer) { clearInterval(timer); timer = null; }
  if (on) timer = setInterval(function () {
    Array.prototype.forEach.call(document.querySelectorAll('img.flick'), flick);
  }, 500);
}
document.addEventListener('DOMContentLoaded', function () {
  Array.prototype.forEach.call(document.querySelectorAll('table.sortable th'), function (th) {
    th.addEventListener('click', function () { sortBy(th); });
  });
  Array.prototype.forEach.call(document.querySelectorAll('img.flick'), function (img) {
    img.addEventListener('click', function () { flick(img); });
  });
  var box = document.getElementById('auto');
  if (box) box.addEventListener('change', function () { autoFlick(box.checked); });
});
function selfTest() {
  var fails = [];
  var imgs = Array.prototype.slice.call(document.images);
  imgs.forEach(function (i) { i.loading = 'eager'; });
  var waits = imgs.map(function (i) {
    return i.complete ? null : new Promise(function (ok) {
      i.addEventListener('load', ok); i.addEventListener('error', ok); });
  }).filter(Boolean);
  Promise.all(waits).then(function () {
    imgs.forEach(function (i) {
      if (!i.complete || !i.naturalWidth) fails.push('broken picture ' + i.getAttribute('src'));
    });
    var th = document.querySelector('table.sortable th.num') ||
             document.querySelector('table.sortable th');
    if (!th) fails.push('no sortable table');
    else {
      var col = Array.prototype.indexOf.call(th.parentNode.children, th);
      th.click();
      var vals = Array.prototype.map.call(th.closest('table').tBodies[0].rows,
        function (r) { return cellValue(r.cells[col]); }).filter(function (v) { return v !== null; });
      for (var k = 1; k < vals.length; k++) if (vals[k] < vals[k - 1]) { fails.push('sort by ' + th.textContent + ' not ascending'); break; }
      th.click();
      vals = Array.prototype.map.call(th.closest('table').tBodies[0].rows,
        function (r) { return cellValue(r.cells[col]); }).filter(function (v) { return v !== null; });
      for (k = 1; k < vals.length; k++) if (vals[k] > vals[k - 1]) { fails.push('sort by ' + th.textContent + ' not descending'); break; }
    }
    var f = document.querySelector('img.flick');
    if (f) {
      var before = f.getAttribute('src');
      f.click();
      if (f.getAttribute('src') === before || f.getAttribute('src') !== f.getAttribute('data-b'))
        fails.push('flicker view did not switch');
      f.click();
      if (f.getAttribute('src') !== before) fails.push('flicker view did not switch back');
    } else if (document.querySelector('.pictures')) fails.push('no flicker view');
    fails = fails.concat(errors.map(function (e) { return 'console: ' + e; }));
    var verdict = fails.length ? 'SELFTEST FAIL: ' + fails.join('; ')
                               : 'SELFTEST PASS (' + imgs.length + ' pictures)';
    document.title = verdict;
    var out = document.getElementById('selftest');
    out.textContent = verdict;
    out.style.display = 'block';
  });
}
window.addEventListener('load', function () { if (location.hash === '#selftest') selfTest(); });
"""

STYLE = """
body { font-family: sans-serif; margin: 1em 2em; color: #222; }
table { border-collapse: collapse; margin: 0.5em 0 1.5em; font-size: 13px; }
caption { text-align: left; font-weight: bold; padding: 0.3em 0; }
th, td { border: 1px solid #ccc; padding: 2px 6px; text-align: right; }
th { background: #eee; cursor: pointer; user-select: none; }
th[data-dir=asc]::after { content: ' \\25B2'; } th[data-dir=desc]::after { content: ' \\25BC'; }
td:nth-child(-n+2) { text-align: left; }
.plots { display: flex; flex-wrap: wrap; gap: 1em; align-items: flex-start; }
.plot { display: flex; gap: 0.8em; align-items: flex-start; }
.plot img { max-width: 760px; }
.wide { overflow-x: auto; }
.row { display: flex; gap: 8px; flex-wrap: wrap; margin: 0.4em 0 1em; }
figure { margin: 0; } figcaption { font-size: 12px; }
.row figure { flex: 1 1 0; min-width: 200px; max-width: 480px; }
.row img { width: 100%; display: block; }
img.flick { cursor: pointer; outline: 2px solid #48c; }
#selftest { display: none; padding: 0.5em; background: #ffd; font-weight: bold; }
dl.metrics dt { font-weight: bold; } dl.metrics dd { margin: 0 0 0.4em 1.5em; font-size: 13px; }
"""


def build(out):
    folder = os.path.join(out, "report")
    if os.path.isdir(folder):
        shutil.rmtree(folder)
    os.makedirs(folder)
    settings = {}
    if os.path.isfile(os.path.join(out, "run.json")):
        with open(os.path.join(out, "run.json")) as f:
            settings = json.load(f)
    rh, results = read_tsv(os.path.join(out, "results.tsv"))
    qh, rq = read_tsv(os.path.join(out, "rate_quality.tsv"))
    bh, bd = read_tsv(os.path.join(out, "bd_rate.tsv"))
    datasets = settings.get("datasets") or sorted({r["dataset"] for r in results})
    modes = settings.get("modes") or sorted({r["mode"] for r in results})
    sequences = settings.get("sequences", {})

    body = ['<h1>Demo report</h1><div id="selftest"></div><p><a href="#settings">settings</a> | '
            '<a href="#tables">tables</a> | <a href="#rate">rate and quality</a> | '
            '<a href="#frames">quality per frame</a> | <a href="#targets">targets</a></p>']
    body.append("<h2 id='settings'>Settings</h2><table><tbody>")
    shown = [("modes", " ".join(modes)), ("datasets", " ".join(datasets)),
             ("codec", "yes" if settings.get("codec") else "no"),
             ("QPs", " ".join(map(str, settings.get("qps", []))) if settings.get("codec") else "-"),
             ("BD-rate reference", settings.get("bd_reference", "-")),
             ("generated scene", "%s, %s frames" % (settings.get("size", "-"), settings.get("frames", "-"))),
             ("build folder", settings.get("build", "-")),
             ("threads of the machine", settings.get("threads", "-")),
             ("output folder", os.path.abspath(out))]
    for name, seq in sequences.items():
        shown.append(("%s pictures" % name, "%s x %s, %s frame(s)" % (seq["width"], seq["height"], seq["frames"])))
    body += ["<tr><th>%s</th><td style='text-align:left'>%s</td></tr>" % (esc(k), esc(v)) for k, v in shown]
    body.append("</tbody></table>")

    body.append('<h2 id="tables">Tables</h2><p>Click a column header to sort (again: reverse).</p>')
    body.append(table_html(rh, results, "results.tsv: quality of each target against its ground truth, means over the frames; seconds per frame; bytes per frame"))
    body.append(table_html(qh, rq, "rate_quality.tsv: kbit per frame and mean quality over the held-out or rendered targets"))
    body.append(table_html(bh, bd, "bd_rate.tsv: Bjontegaard deltas against the reference mode"))
    body.append('<dl class="metrics">' + "".join("<dt>%s</dt><dd>%s</dd>" % (esc(k), esc(v)) for k, v in METRICS.items()) + "</dl>")

    if rq:
        body.append("<h2 id='rate'>Rate and quality</h2><p>Per dataset, every mode a curve over the QPs (log rate); "
                    "dashed: the same mode uncoded. The legend names the targets each curve averages.</p>")
        for ds in datasets:
            for column, label, bdq in (("Y", "PSNR Y (dB)", "Y"), ("IVPSNR", "IV-PSNR (dB)", "IVPSNR"),
                                       ("SSIM_Y", "SSIM Y", None)):
                if qh is None or column not in qh:
                    continue
                src = rq_plot(folder, ds, column, label, rq, results, modes)
                if not src:
                    continue
                side = [r for r in bd if r["dataset"] == ds and r["quality"] == bdq] if bdq else []
                bd_html = "<p>no BD-rate of this quality</p>"
                if side:
                    bd_html = "<table><caption>BD-rate, %s</caption><tr><th>mode</th><th>reference</th><th>BD-rate %%</th><th>BD-%s</th><th>status</th></tr>%s</table>" % (
                        esc(label), esc(bdq), "".join("<tr><td>%s</td><td>%s</td><td>%s</td><td>%s</td><td>%s</td></tr>" % tuple(
                            esc(r[c]) for c in ("mode", "reference", "bd_rate_pct", "bd_quality", "status")) for r in side))
                body.append('<div class="plot"><img src="%s" alt="%s %s">%s</div>' % (esc(src), esc(ds), esc(label), bd_html))

    frame_runs = {}
    for ds in datasets:
        for mode in modes:
            fh, rows = read_tsv(os.path.join(out, ds, mode, "frame_psnr.tsv"))
            if rows:
                frame_runs.setdefault(ds, []).append((mode, rows))
    if frame_runs:
        body.append("<h2 id='frames'>Quality per frame</h2>")
        for ds, runs in frame_runs.items():
            body.append('<p><img src="%s" alt="%s per frame"></p>' % (esc(frame_plot(folder, ds, runs)), esc(ds)))

    # The pictures are planned first and drawn in parallel (one process per core): a full run
    # has hundreds of them.
    planned = []  # (dataset, mode, result row, truth name, job of the target)
    truth_jobs = {}
    for ds in datasets:
        seq = sequences.get(ds)
        if not seq:
            continue
        w, h = int(seq["width"]), int(seq["height"])
        for mode in modes:
            for r in results:
                if r["dataset"] != ds or r["mode"] != mode or r["target"] in ("", "-"):
                    continue
                truth_path = seq.get("truths", {}).get(mode, {}).get(r["camera"])
                if not truth_path:
                    continue
                truth_name = "%s_truth_%s" % (ds, r["camera"])
                truth_jobs.setdefault(truth_name, ("truth", truth_path, None, w, h, truth_name))
                planned.append((ds, mode, r, truth_name,
                                ("target", os.path.join(out, ds, mode, "target%s.yuv" % r["target"]),
                                 truth_path, w, h, "%s_%s_t%s" % (ds, mode, r["target"]))))
    jobs = list(truth_jobs.values()) + [p[4] for p in planned]
    global FOLDER
    FOLDER = folder
    if len(jobs) > 1:
        with multiprocessing.Pool(min(len(jobs), os.cpu_count() or 1)) as pool:
            drawn = pool.map(draw, jobs)
    else:
        drawn = [draw(j) for j in jobs]
    done = {job[5] for job, ok in zip(jobs, drawn) if ok}

    pictures = []
    for ds in datasets:
        for mode in modes:
            items = []
            for r, truth_name, job in [(p[2], p[3], p[4]) for p in planned if p[0] == ds and p[1] == mode]:
                if job[5] not in done or truth_name not in done:
                    continue
                t_full, t_small = "report/%s.png" % job[5], "report/%s_s.png" % job[5]
                e_full, e_small = "report/%s_err.png" % job[5], "report/%s_err_s.png" % job[5]
                g_full, g_small = "report/%s.png" % truth_name, "report/%s_s.png" % truth_name
                cap = "target %s at %s (%s): PSNR Y %s dB" % (r["target"], r["camera"], r["kind"], r["Y"])
                items.append(
                    '<div class="row">'
                    '<figure><a href="%s"><img src="%s" loading="lazy" alt="target"></a><figcaption>%s</figcaption></figure>'
                    '<figure><a href="%s"><img src="%s" loading="lazy" alt="truth"></a><figcaption>ground truth %s (%s)</figcaption></figure>'
                    '<figure><a href="%s"><img src="%s" loading="lazy" alt="error"></a><figcaption>|Y target - Y truth|, 0 ... %d</figcaption></figure>'
                    '<figure><img class="flick" src="%s" data-b="%s" data-other="%s" data-which="target" loading="lazy" alt="flicker">'
                    '<figcaption>flicker view, showing the <span class="which">target</span> (click: switch)</figcaption></figure>'
                    '</div>' % (esc(t_full), esc(t_small), esc(cap), esc(g_full), esc(g_small), esc(r["camera"]), esc(r["kind"]),
                                esc(e_full), esc(e_small), ERROR_MAX, esc(t_small), esc(g_small), esc(g_small)))
            if items:
                pictures.append("<h3>%s %s</h3>%s" % (esc(ds), esc(mode), "".join(items)))
    if pictures:
        bar = colour_bar(folder)
        body.append('<h2 id="targets">Targets, frame 0</h2><div class="pictures"><p>Each target (uncoded run) beside its ground truth '
                    'and the error map: absolute luma difference, colour scale %s 0 ... %d levels, larger differences '
                    'clipped to %d. Pictures shown at most %d pixels across; click one for full size. The flicker view '
                    'switches between target and truth on a click; <label><input type="checkbox" id="auto"> switch every 0.5 s</label>.</p>'
                    '<p><img src="%s" alt="colour bar"></p>%s</div>' % (ERROR_CMAP, ERROR_MAX, ERROR_MAX, SHOWN_WIDTH, bar, "".join(pictures)))

    page = ('<!DOCTYPE html><html><head><meta charset="utf-8"><title>Demo report</title><style>%s</style>'
            '<script>%s</script></head><body>%s</body></html>\n') % (STYLE, SCRIPT, "\n".join(body))
    path = os.path.join(out, "report.html")
    with open(path, "w") as f:
        f.write(page)
    return path


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("out", help="the demo's output folder")
    args = parser.parse_args(argv)
    if not os.path.isfile(os.path.join(args.out, "results.tsv")):
        print("report: no results.tsv in %s" % args.out, file=sys.stderr)
        return 2
    print(build(args.out))
    return 0


if __name__ == "__main__":
    sys.exit(main())

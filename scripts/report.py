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
import os
import shutil
import sys

# The page's pictures, plots, script and style: the modules beside this one.
from reportassets import SCRIPT, STYLE
from reportpictures import ERROR_CMAP, ERROR_MAX, SHOWN_WIDTH, colour_bar, draw_pictures, plan_pictures
from reportplots import frame_plot, rq_plot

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


def esc(text):
    return html.escape(str(text), quote=True)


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
    body += settings_section(out, settings, datasets, modes, sequences)
    body += tables_section(rh, results, qh, rq, bh, bd)
    if rq:
        body += rate_section(folder, datasets, modes, results, qh, rq, bd)
    body += frames_section(out, folder, datasets, modes)
    body += targets_section(out, folder, datasets, modes, sequences, results)

    page = ('<!DOCTYPE html><html><head><meta charset="utf-8"><title>Demo report</title><style>%s</style>'
            '<script>%s</script></head><body>%s</body></html>\n') % (STYLE, SCRIPT, "\n".join(body))
    path = os.path.join(out, "report.html")
    with open(path, "w") as f:
        f.write(page)
    return path


def settings_section(out, settings, datasets, modes, sequences):
    body = ["<h2 id='settings'>Settings</h2><table><tbody>"]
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
    return body


def tables_section(rh, results, qh, rq, bh, bd):
    return ['<h2 id="tables">Tables</h2><p>Click a column header to sort (again: reverse).</p>',
            table_html(rh, results, "results.tsv: quality of each target against its ground truth, means over the frames; seconds per frame; bytes per frame"),
            table_html(qh, rq, "rate_quality.tsv: kbit per frame and mean quality over the held-out or rendered targets"),
            table_html(bh, bd, "bd_rate.tsv: Bjontegaard deltas against the reference mode"),
            '<dl class="metrics">' + "".join("<dt>%s</dt><dd>%s</dd>" % (esc(k), esc(v)) for k, v in METRICS.items()) + "</dl>"]


def rate_section(folder, datasets, modes, results, qh, rq, bd):
    """Per dataset and quality column the rate-quality plot, with its BD-rate table beside it."""
    body = ["<h2 id='rate'>Rate and quality</h2><p>Per dataset, every mode a curve over the QPs (log rate); "
            "dashed: the same mode uncoded. The legend names the targets each curve averages.</p>"]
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
    return body


def frames_section(out, folder, datasets, modes):
    frame_runs = {}
    for ds in datasets:
        for mode in modes:
            fh, rows = read_tsv(os.path.join(out, ds, mode, "frame_psnr.tsv"))
            if rows:
                frame_runs.setdefault(ds, []).append((mode, rows))
    if not frame_runs:
        return []
    body = ["<h2 id='frames'>Quality per frame</h2>"]
    for ds, runs in frame_runs.items():
        body.append('<p><img src="%s" alt="%s per frame"></p>' % (esc(frame_plot(folder, ds, runs)), esc(ds)))
    return body


def targets_section(out, folder, datasets, modes, sequences, results):
    """Frame 0 of every target beside its ground truth, the error map and the flicker view."""
    planned, jobs = plan_pictures(out, datasets, modes, sequences, results)
    done = draw_pictures(folder, jobs)
    pictures = []
    for ds in datasets:
        for mode in modes:
            items = [target_row(r, truth_name, job) for r, truth_name, job in
                     [(p[2], p[3], p[4]) for p in planned if p[0] == ds and p[1] == mode]
                     if job[5] in done and truth_name in done]
            if items:
                pictures.append("<h3>%s %s</h3>%s" % (esc(ds), esc(mode), "".join(items)))
    if not pictures:
        return []
    bar = colour_bar(folder)
    return ['<h2 id="targets">Targets, frame 0</h2><div class="pictures"><p>Each target (uncoded run) beside its ground truth '
            'and the error map: absolute luma difference, colour scale %s 0 ... %d levels, larger differences '
            'clipped to %d. Pictures shown at most %d pixels across; click one for full size. The flicker view '
            'switches between target and truth on a click; <label><input type="checkbox" id="auto"> switch every 0.5 s</label>.</p>'
            '<p><img src="%s" alt="colour bar"></p>%s</div>' % (ERROR_CMAP, ERROR_MAX, ERROR_MAX, SHOWN_WIDTH, bar, "".join(pictures))]


def target_row(r, truth_name, job):
    """One target's row of pictures: target, ground truth, error map, flicker view."""
    t_full, t_small = "report/%s.png" % job[5], "report/%s_s.png" % job[5]
    e_full, e_small = "report/%s_err.png" % job[5], "report/%s_err_s.png" % job[5]
    g_full, g_small = "report/%s.png" % truth_name, "report/%s_s.png" % truth_name
    cap = "target %s at %s (%s): PSNR Y %s dB" % (r["target"], r["camera"], r["kind"], r["Y"])
    return ('<div class="row">'
            '<figure><a href="%s"><img src="%s" loading="lazy" alt="target"></a><figcaption>%s</figcaption></figure>'
            '<figure><a href="%s"><img src="%s" loading="lazy" alt="truth"></a><figcaption>ground truth %s (%s)</figcaption></figure>'
            '<figure><a href="%s"><img src="%s" loading="lazy" alt="error"></a><figcaption>|Y target - Y truth|, 0 ... %d</figcaption></figure>'
            '<figure><img class="flick" src="%s" data-b="%s" data-other="%s" data-which="target" loading="lazy" alt="flicker">'
            '<figcaption>flicker view, showing the <span class="which">target</span> (click: switch)</figcaption></figure>'
            '</div>' % (esc(t_full), esc(t_small), esc(cap), esc(g_full), esc(g_small), esc(r["camera"]), esc(r["kind"]),
                        esc(e_full), esc(e_small), ERROR_MAX, esc(t_small), esc(g_small), esc(g_small)))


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

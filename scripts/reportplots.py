"""The plots of the demo's report page (scripts/report.py): per dataset and quality column the
rate-quality curves of every mode, and per dataset the quality of every target per frame.
Needs matplotlib."""

import math
import os
import textwrap

import matplotlib

matplotlib.use("Agg")
import matplotlib.pyplot as plt  # noqa: E402
from matplotlib import ticker  # noqa: E402

GROUND_KINDS = ("held-out", "rendered")  # the targets the rate-quality rows average


def number(text):
    try:
        v = float(text)
    except (TypeError, ValueError):
        return None
    return v if math.isfinite(v) else (99.0 if v > 0 else None)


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

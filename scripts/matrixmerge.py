"""The merge of scripts/demomatrix.py: the cells' tables in the order of one local demo run,
the bd_rate.tsv of the merged curves, the views of the cells as the folders of one run, the
plots and the report page drawn from the merged tables, and report.txt."""

import os
import subprocess
import sys

import bdcurves
import chunkfiles
import demofigures
from matrixfolder import (DRAWN_PREVIEWS, MATRIX_FILE, PREP_STATUS, ROOT, cell_folder, clear_merged,
                          mode_table)
from matrixjobs import run_logged


def read_rows(path):
    """(header, rows) of a cell's table, (None, []) when the cell wrote none."""
    try:
        return demofigures.read_table(path)
    except demofigures.TableError:
        return None, []


def link(target, path):
    os.symlink(os.path.relpath(target, os.path.dirname(path)), path)


def overlay(view, source, skip=()):
    """Links into VIEW every entry of SOURCE that VIEW lacks. A folder that two sources both
    have becomes a real folder holding the links of both (the first one's entries win), so the
    QP cells of one run fill one run folder with their codec/qp<QP> folders."""
    os.makedirs(view, exist_ok=True)
    for name in sorted(os.listdir(source)):
        src, dst = os.path.join(source, name), os.path.join(view, name)
        if name in skip:
            continue
        if not os.path.lexists(dst):
            link(src, dst)
        elif os.path.isdir(src) and not os.path.islink(src) and os.path.isdir(dst):
            if os.path.islink(dst):
                first = os.path.realpath(dst)
                os.unlink(dst)
                overlay(dst, first)
            overlay(dst, src)


def inputs_cell(matrix, ds):
    """The first cell whose <dataset>_inputs.png shows the cameras a local run's preview shows:
    those of QUARTER_ODD's placement when one of the modes places cameras as it does, else those
    of the first mode (scripts/sequence.py's rule)."""
    cells = [c for c in matrix["cells"] if c["dataset"] == ds]
    table = mode_table(matrix["build"])
    odd = [c for c in cells if table[c["mode"]][1] == table["QUARTER_ODD"][1]]
    return (odd or cells)[0]


def make_views(out, matrix):
    """The cells' dataset folders (the scene, run and depthpack folders) and previews as the
    folders of one demo run, linked into the cells in the matrix's order."""
    for cell in matrix["cells"]:
        folder, ds = cell_folder(out, cell), cell["dataset"]
        if os.path.isdir(os.path.join(folder, ds)):
            overlay(os.path.join(out, ds), os.path.join(folder, ds))
        if os.path.isdir(os.path.join(folder, "previews")):
            skip = DRAWN_PREVIEWS + (() if inputs_cell(matrix, ds) is cell else (ds + "_inputs.png",))
            overlay(os.path.join(out, "previews"), os.path.join(folder, "previews"), skip)


def merged_settings(out, matrix, results):
    """run.json of the merged run for scripts/report.py: the settings of the first cell's, the
    matrix's modes and QPs, the datasets in the order of results.tsv, and per dataset and mode
    the ground truth files, named through the views as a local run names them."""
    first, sequences = None, {}
    for cell in matrix["cells"]:
        folder = cell_folder(out, cell)
        data = chunkfiles.read_json(os.path.join(folder, "run.json"))
        if not data:
            continue
        first = first or data
        prefix = folder + os.sep
        for ds, seq in data.get("sequences", {}).items():
            entry = sequences.setdefault(ds, dict(seq, truths={}))
            for mode, truths in seq.get("truths", {}).items():
                entry["truths"].setdefault(mode, {k: os.path.join(out, p[len(prefix):]) if p.startswith(prefix) else p
                                                  for k, p in truths.items()})
    if first is None:
        return None
    datasets = []
    for row in results:
        if row[0] not in datasets:
            datasets.append(row[0])
    settings = dict(first, modes=matrix["modes"], datasets=datasets, bd_reference=matrix["bd_reference"],
                    qps=[int(q) for q in matrix["qps"]], codec=matrix["codec"])
    settings["sequences"] = {ds: sequences[ds] for ds in datasets if ds in sequences}
    return settings


# demo.sh's plot functions (scripts/demo/plots.sh), run as they are.
PLOTS_SH = '. "$ROOT/scripts/demo/chain.sh" && . "$ROOT/scripts/demo/plots.sh" && "$@"'


def demo_plot(args, env=None):
    env = dict(os.environ, ROOT=ROOT, DEMO_PYTHON=sys.executable, **(env or {}))
    return subprocess.call(["bash", "-c", PLOTS_SH, "plots"] + args, env=env, stdout=subprocess.DEVNULL,
                           stderr=subprocess.DEVNULL)


def report_python():
    """An interpreter with numpy and matplotlib for scripts/report.py (Debian's python3 may have
    them where the one running this lacks them)."""
    for python in (sys.executable, "/usr/bin/python3"):
        if os.access(python, os.X_OK) and subprocess.call([python, "-c", "import numpy, matplotlib"],
                                                          stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL) == 0:
            return python
    return None


def draw(out, matrix, results):
    """The plots and report page of a demo run's end, from the merged tables; their lines."""
    lines = []
    previews = os.path.join(out, "previews")
    os.makedirs(previews, exist_ok=True)
    if matrix["codec"] and os.path.exists(os.path.join(out, "rate_quality.tsv")):
        png = os.path.join(previews, "rate_quality.png")
        if demo_plot(["plot_rate_quality", os.path.join(out, "rate_quality.tsv"), png]) != 0:
            lines.append("(the rate-quality plot failed; see %s.log)" % png)
        runs = [os.path.join(out, "scene", m) for m in matrix["modes"]
                if os.path.isfile(os.path.join(out, "scene", m, "frame_psnr.tsv"))]
        if runs:
            png = os.path.join(previews, "scene_frame_psnr.png")
            if demo_plot(["plot_frame_psnr", png] + runs, {"DS_FRAMES_SCENE": matrix["frames"]}) != 0:
                lines.append("(the per-frame PSNR plot failed; see %s.log)" % png)
    lines.append("Previews: %s" % previews)
    settings = merged_settings(out, matrix, results)
    python = report_python()
    log = os.path.join(out, "report.log")
    if settings and python and os.path.exists(os.path.join(out, "results.tsv")):
        chunkfiles.write_json(os.path.join(out, "run.json"), settings)
        if run_logged([python, os.path.join(ROOT, "scripts", "report.py"), out], log) == 0:
            os.remove(log)
            return lines + ["Report: file://%s" % os.path.join(out, "report.html")]
    elif not os.path.exists(log):
        with open(log, "w") as f:
            f.write("no %s\n" % ("cell's run.json or results.tsv" if python else "python3 with numpy and "
                                 "matplotlib (scripts/deps.sh python3-numpy python3-matplotlib)"))
    return lines + ["(the report page failed; see %s)" % log]


def assemble(out):
    """Merges the cells' tables in the order of one local run, reports missing cells, and draws
    the plots and the report page from the merged tables."""
    matrix = chunkfiles.read_json(os.path.join(out, MATRIX_FILE))
    clear_merged(out)
    results, rate, failed = [], [], []
    header_r = header_q = None
    seen = set()
    for cell in matrix["cells"]:
        folder = cell_folder(out, cell)
        status = chunkfiles.read_json(os.path.join(folder, "cell.status"))
        if not status or status["exit"] != 0:
            failed.append("%s: %s" % (cell["name"], "exit %d, see %s/demo.log" % (status["exit"], folder)
                                      if status else "did not run"))
        h, rows = read_rows(os.path.join(folder, "results.tsv"))
        header_r = header_r or h
        first_of_run = (cell["dataset"], cell["mode"]) not in seen
        seen.add((cell["dataset"], cell["mode"]))
        if first_of_run:
            results += rows
        h, rows = read_rows(os.path.join(folder, "rate_quality.tsv"))
        header_q = header_q or h
        rate += [r for r in rows if first_of_run or r[2] != "raw"]
    lines = ["%d cells, %d failed" % (len(matrix["cells"]), len(failed))] + failed
    prep = chunkfiles.read_json(os.path.join(out, PREP_STATUS))
    if any(c["dataset"] == "scene" for c in matrix["cells"]) and not (prep and prep["exit"] == 0):
        lines.append("making the scene: %s" % ("exit %d, see %s/prep.log" % (prep["exit"], out) if prep
                                               else "did not run"))
    if header_r:
        demofigures.write_table(os.path.join(out, "results.tsv"), header_r, results)
        lines += ["", "results.tsv:"] + demofigures.results_lines(results)
    if header_q and matrix["codec"]:
        demofigures.write_table(os.path.join(out, "rate_quality.tsv"), header_q, rate)
        lines += ["", "rate_quality.tsv:"] + demofigures.rate_quality_lines(rate)
        if len({c["qp"] for c in matrix["cells"]}) >= bdcurves.MIN_POINTS:
            reference = matrix.get("bd_reference", bdcurves.BD_REFERENCE)
            try:
                tables, notes = bdcurves.bd_tables(header_q, rate, reference, bdcurves.BD_QUALITIES)
                demofigures.write_table(os.path.join(out, "bd_rate.tsv"), demofigures.BD_COLUMNS,
                                        [r for _, rows in tables for r in rows])
                lines += ["", "bd_rate.tsv (against %s):" % reference] + bdcurves.bd_report(tables)
                lines += ["BD-rate: " + n for n in notes]
            except demofigures.TableError as e:
                lines += ["", "bd_rate.tsv: %s" % e]
    make_views(out, matrix)
    lines += [""] + draw(out, matrix, results)
    chunkfiles.report(out, lines, quiet=False)
    return 1 if failed else 0

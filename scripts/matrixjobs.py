"""The jobs of scripts/demomatrix.py's cells: the generated scene made once, and one
scripts/demo.sh run per cell in its own folder, with the cell's status and outputs recorded."""

import os
import shutil
import subprocess

import chunkfiles
from matrixfolder import DEMO, MATRIX_FILE, PREP_STATUS, cell_folder, cell_outputs


def demo_args(matrix, extra):
    args = ["bash", DEMO, "--skip-build", "--build", matrix["build"], "--frames", matrix["frames"],
            "--size", matrix["size"]]
    if matrix["data"]:
        args += ["--data", matrix["data"]]
    return args + extra


def run_logged(args, log):
    with open(log, "wb") as out:
        return subprocess.call(args, stdout=out, stderr=subprocess.STDOUT)


def prepare(out):
    """Makes the generated scene once (a demo run of its cheapest mode)."""
    matrix = chunkfiles.read_json(os.path.join(out, MATRIX_FILE))
    prep = os.path.join(out, "prep")
    rc = run_logged(demo_args(matrix, ["--datasets", "scene", "--modes", "QUARTER", "--out", prep]),
                    os.path.join(out, "prep.log"))
    chunkfiles.write_json(os.path.join(out, PREP_STATUS), {"exit": rc})
    return rc


def share_scene(source, folder):
    """The generated scene's files (not the run folders beside them) linked into a cell's scene
    folder, with the stamp that tells demo.sh they are up to date."""
    os.makedirs(folder, exist_ok=True)
    for name in os.listdir(source):
        path = os.path.join(source, name)
        target = os.path.join(folder, name)
        if os.path.isfile(path) and not os.path.lexists(target):
            try:
                os.link(path, target)  # a hard link: demo.sh measures file sizes with stat
            except OSError:
                shutil.copy2(path, target)


def run_cell(out, index):
    matrix = chunkfiles.read_json(os.path.join(out, MATRIX_FILE))
    cell = matrix["cells"][index]
    folder = cell_folder(out, cell)
    os.makedirs(folder, exist_ok=True)
    # demo.sh's mark of an output folder it owns: it then takes the cell's own log beside it (and
    # keeps a shared scene as its cache) instead of refusing the folder as holding other files.
    open(os.path.join(folder, ".demo-output"), "w").close()
    if cell["dataset"] == "scene":
        share_scene(os.path.join(out, "prep", "scene"), os.path.join(folder, "scene"))
    extra = ["--datasets", cell["dataset"], "--modes", cell["mode"], "--out", folder]
    if cell["qp"]:
        extra += ["--codec", "--qps", cell["qp"]]
    rc = run_logged(demo_args(matrix, extra), os.path.join(folder, "demo.log"))
    status = {"exit": rc}
    if rc == 0:
        status["outputs"] = cell_outputs(folder)
    chunkfiles.write_json(os.path.join(folder, "cell.status"), status)
    return rc

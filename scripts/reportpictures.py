"""The pictures of the demo's report page (scripts/report.py): frame 0 of each target and its
ground truth as PNGs at full and shown size, the error map between them and its colour bar,
planned first and drawn in parallel. Needs numpy and matplotlib."""

import multiprocessing
import os

import numpy as np
import matplotlib

matplotlib.use("Agg")
import matplotlib.pyplot as plt  # noqa: E402

SHOWN_WIDTH = 480      # pictures on the page at most this wide; full size behind a click
ERROR_MAX = 64         # error maps: |Y target - Y truth| clipped to 0 ... ERROR_MAX
ERROR_CMAP = "inferno"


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


def plan_pictures(out, datasets, modes, sequences, results):
    """(planned, jobs): per result row with a ground truth (dataset, mode, result row, truth
    name, job of the target), and the jobs of draw, each truth once before the targets."""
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
    return planned, list(truth_jobs.values()) + [p[4] for p in planned]


def draw_pictures(folder, jobs):
    """Draws the jobs into folder, in parallel (one process per core: a full run has hundreds of
    pictures); returns the names of the ones drawn."""
    global FOLDER
    FOLDER = folder
    if len(jobs) > 1:
        with multiprocessing.Pool(min(len(jobs), os.cpu_count() or 1)) as pool:
            drawn = pool.map(draw, jobs)
    else:
        drawn = [draw(j) for j in jobs]
    return {job[5] for job, ok in zip(jobs, drawn) if ok}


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

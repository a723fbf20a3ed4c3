"""What the demo (scripts/demo.sh) gets of a checked sequence description (scripts/sequence.py):
where it finds each texture and depth map, the shell assignments scripts/demo/datasets.sh
evaluates, and the inputs converted into raw 8-bit 4:2:0 with the per-frame value files.
Standard library only."""

import array
import os
import shlex
import sys

from sequencecheck import NAME, check_description, per_frame, safe_path
from sequencefiles import Refused, number_text
from sequenceroles import ROLE_VARS, groups_of, resolve_roles


def used_cameras(seq, groups):
    """(cameras with a role in the groups, cameras that are views in them), in rig order."""
    used, views = set(), set()
    for group in groups:
        for role, cname in seq.roles[group].items():
            if cname:
                used.add(cname)
                if role.startswith("camera"):
                    views.add(cname)
    order = [c.name for c in seq.cameras]
    return [n for n in order if n in used], [n for n in order if n in views]


def file_name(cam):
    return cam.name if NAME.match(cam.name) else "camera%d" % cam.index


def dataset_dir(seq, out):
    return os.path.join(out, seq.name) if not seq.generated else seq.dir


def plan_files(seq, out, groups):
    """Where the demo finds each texture and depth map (as it is, or converted into the output
    folder) and the per-frame value files. Sets seq.texture_path, depth_path, value files."""
    used, views = used_cameras(seq, groups)
    base = dataset_dir(seq, out)
    seq.texture_path, seq.depth_path, seq.convert = {}, {}, []
    for cam in seq.cameras:
        for kind, wanted in (("texture", used), ("depth", views)):
            inp = getattr(cam, kind)
            if inp is None:
                continue
            if inp.raw8():
                getattr(seq, kind + "_path")[cam.name] = inp.path
            elif cam.name in wanted:
                dst = os.path.join(base, "input", "%s_%s.yuv" % (file_name(cam), kind))
                getattr(seq, kind + "_path")[cam.name] = dst
                seq.convert.append((cam, kind, inp, dst))
    seq.value_files = {}
    seq.nft = {}
    if seq.per_frame:
        for name in used:
            cam = seq.by_name[name]
            seq.value_files[name] = {k: os.path.join(base, "values", "%s_%s.txt" % (file_name(cam), k))
                                     for k in ("near", "far", "x")}
        for group in groups:
            seq.nft[group] = os.path.join(base, "values", "nft_%s.txt" % group)
    for p in list(seq.texture_path.values()) + list(seq.depth_path.values()):
        safe_path(p, "output folder")


def load(path, modes, table, out, generated=False):
    seq = check_description(path, generated, out)
    groups = groups_of(modes, table)
    seq.roles = {g: resolve_roles(seq, g) for g in groups}
    plan_files(seq, out, groups)
    seq.groups = groups
    seq.preview_mode = "QUARTER_ODD" if "odd" in groups and "QUARTER_ODD" in table else modes[0]
    return seq


def assignments(seq):
    """The shell assignments scripts/demo/datasets.sh evaluates for the dataset."""
    q = shlex.quote
    lines = ["DS_NAME=%s" % q(seq.name), "DS_DESCRIPTION=%s" % q(os.path.abspath(seq.path)),
             "DS_DIR=%s" % q(seq.dir), "DS_W=%d" % seq.width, "DS_H=%d" % seq.height,
             "DS_FRAMES=%d" % seq.frames, "DS_FPS=%s" % q(seq.fps), "DS_CAMERA_FILE=%s" % q(seq.camera_file),
             "DS_REAL=%d" % (0 if seq.synthetic else 1), "DS_PERFRAME=%d" % int(seq.per_frame),
             "DS_PREPARE=%d" % int(bool(seq.convert or seq.per_frame)),
             "DS_PREVIEW_MODE=%s" % q(seq.preview_mode),
             "DS_CAMERAS=%s" % q(" ".join(c.name for c in seq.cameras))]
    for cam in seq.cameras:
        n = q(cam.name)
        if cam.name in seq.texture_path:
            lines.append("DS_TEXTURE[%s]=%s" % (n, q(seq.texture_path[cam.name])))
        if cam.name in seq.depth_path:
            lines.append("DS_DEPTH[%s]=%s" % (n, q(seq.depth_path[cam.name])))
        if cam.truth:
            lines.append("DS_TRUTH[%s]=1" % n)
        if seq.per_frame:
            files = seq.value_files.get(cam.name)
            if files:
                lines += ["DS_NEAR[%s]=%s" % (n, q(files["near"])), "DS_FAR[%s]=%s" % (n, q(files["far"])),
                          "DS_XFILE[%s]=%s" % (n, q(files["x"]))]
        else:
            lines += ["DS_NEAR[%s]=%s" % (n, q(number_text(cam.near))),
                      "DS_FAR[%s]=%s" % (n, q(number_text(cam.far)))]
    for group in seq.groups:
        for role, var in ROLE_VARS:
            lines.append("DS_ROLE[%s]=%s" % (q(group + ":" + var), q(seq.roles[group][role])))
        if group in seq.nft:
            lines.append("DS_NFT[%s]=%s" % (group, q(seq.nft[group])))
    return "\n".join(lines)


# Conversion into the raw 8-bit 4:2:0 the programs read.
#   texture, N > 8 bits: level8 = round(level / 2^(N-8)), at most 255 (the usual reduction of
#     video levels: limited range stays limited range);
#   depth, N bits: the stored levels are the same normalized inverse depth map as the 8-bit
#     levels (2^N - 1 = nearest, 0 = farthest), so level8 = round(level * 255 / (2^N - 1));
#     the chroma of a converted depth map is 128.

def level_table(bits, kind):
    top = (1 << bits) - 1
    if kind == "depth":
        return bytes((v * 510 + top) // (2 * top) for v in range(top + 1))
    shift = bits - 8
    return bytes(min(255, (v + (1 << (shift - 1))) >> shift) for v in range(top + 1))


def convert(inp, dst, frames, kind, what):
    w, h = inp.width, inp.height
    luma = w * h
    chroma = 2 * (w // 2) * (h // 2)
    fb = inp.frame_bytes()
    table = level_table(inp.bits, kind) if inp.bits > 8 else None
    grey = bytes([128]) * chroma
    os.makedirs(os.path.dirname(dst), exist_ok=True)
    with open(inp.path, "rb") as src, open(dst, "wb") as out:
        for k in range(frames):
            src.seek(inp.frame_offset(k))
            data = src.read(fb)
            if len(data) != fb:
                raise Refused("%s (%s): frame %d is cut short" % (what, inp.path, k))
            if table is not None:
                samples = array.array("H")
                samples.frombytes(data)
                if sys.byteorder == "big":
                    samples.byteswap()
                try:
                    data = bytes(map(table.__getitem__, samples))
                except IndexError:
                    top = max(samples)
                    raise Refused("%s (%s): frame %d holds the level %d, above the %d-bit range (0 ... %d)"
                                  % (what, inp.path, k, top, inp.bits, (1 << inp.bits) - 1))
            if kind == "depth" or inp.planes == 1:
                data = data[:luma] + grey
            out.write(data)


def prepare(seq):
    """Writes the converted inputs and the per-frame value files the demo's configurations name."""
    for cam, kind, inp, dst in seq.convert:
        convert(inp, dst, seq.frames, kind, "%s %s" % (cam.name, kind))
        print("    converted %s %s (%s, %s) into %s" % (cam.name, kind, os.path.basename(inp.path),
                                                      "y4m" if inp.fmt == "y4m" else inp.fmt, dst))
    if not seq.per_frame:
        return
    for name, files in seq.value_files.items():
        cam = seq.by_name[name]
        os.makedirs(os.path.dirname(files["near"]), exist_ok=True)
        for key, values in (("near", per_frame(cam.near, seq.frames)), ("far", per_frame(cam.far, seq.frames)),
                            ("x", [(cam.x_text, cam.x)] * seq.frames)):
            with open(files[key], "w", encoding="ascii") as f:
                f.write("".join(text + "\n" for text, _ in values))
    for group, path in seq.nft.items():
        roles = seq.roles[group]
        order = ["target1", "target2", "target3", "target4", "camera2",
                 "target6", "target7", "target8", "target9"]
        # The two-view modes read no targets 6-9; their triples repeat the centre camera's.
        cams = [seq.by_name[roles[r] or roles["camera2"]] for r in order]
        with open(path, "w", encoding="ascii") as f:
            for k in range(seq.frames):
                numbers = []
                for cam in cams:
                    numbers += [per_frame(cam.near, seq.frames)[k][0], per_frame(cam.far, seq.frames)[k][0], cam.x_text]
                f.write(", ".join(numbers) + "\n")
    print("    per-frame values: %s" % os.path.dirname(next(iter(seq.nft.values()))))

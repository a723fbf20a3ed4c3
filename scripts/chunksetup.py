"""The plan of a chunked run (scripts/chunkrun.py) put into its run folder: the fingerprint of
everything the run's bytes depend on, the checks of the inputs and outputs, the offsets of the
window files, the per-chunk configurations and value files, and the room the run takes."""

import hashlib
import json
import os

import chunkplan  # scripts/chunkplan.py, beside this module
from chunkplan import PlanError
from chunkfiles import chunk_dir, frames_text, output_part, remove_quietly, size_text, stage_entry, window_name

HASH_CACHE = "hashes.json"


def content_hash(path, cache):
    """SHA-256 of a file's bytes; taken from `cache` while its size and time stamp are those
    it was hashed at, so a large input is read once, and an identical copy still matches."""
    st = os.stat(path)
    known = cache.get(path)
    if known and known[0] == st.st_size and known[1] == st.st_mtime_ns:
        return known[2]
    digest = hashlib.sha256()
    with open(path, "rb") as f:
        for block in iter(lambda: f.read(1 << 20), b""):
            digest.update(block)
    cache[path] = [st.st_size, st.st_mtime_ns, digest.hexdigest()]
    return cache[path][2]


def build_plan(config_paths, length, base, bin_dir, threads, cache=None):
    stages = [chunkplan.Stage(name, path, base) for name, path in zip(chunkplan.STAGES, config_paths) if path]
    if not stages:
        raise PlanError("no configuration given")
    chunks = chunkplan.make_plan(stages, length)
    links = chunkplan.link_stages(stages)
    for s in stages:
        check_stage_files(s, links)
        s.per_frame_values = {key: read_values(s, key) for key in s.value_keys()}
    plan = {"base": base, "bin": bin_dir, "chunk": length, "stages": [], "chunks": chunks}
    cache = {} if cache is None else cache
    # Everything the run's bytes depend on, one entry each, so that a refused resume can
    # say which one differs: the chunking, the configurations, every input, camera and value
    # file by its content, and the programs themselves.
    entries = {"chunk length": str(length), "working folder": base, "threads": str(threads)}
    for s in stages:
        entries["%s configuration" % s.name] = content_hash(s.config_path, cache)
        entries["%s program" % s.name] = content_hash(os.path.join(bin_dir, s.name), cache)
        camera_file = s.path("CameraParameterFile")
        if camera_file:
            entries["%s CameraParameterFile %s" % (s.name, camera_file)] = content_hash(camera_file, cache)
        entry = {"name": s.name, "config": s.config_path, "values": s.values, "start": s.start,
                 "frames": s.frames, "outputs": s.outputs(), "links": {}, "value_keys": s.value_keys(),
                 "three_view": s.three_view}
        for key in s.input_sequences():
            producer = links.get((s.name, key))
            if producer:
                entry["links"][key] = {"producer": producer.name, "bytes": s.frame_bytes(key)}
            path = s.path(key)
            if path and os.path.exists(path) and not producer:
                entries["%s %s %s" % (s.name, key, path)] = content_hash(path, cache)
        for key in s.value_keys():
            entries["%s %s %s" % (s.name, key, s.path(key))] = content_hash(s.path(key), cache)
        plan["stages"].append(entry)
    plan["fingerprint_entries"] = entries
    plan["fingerprint"] = hashlib.sha256(json.dumps(entries, sort_keys=True).encode()).hexdigest()
    plan["windows"] = window_offsets(stages, links, chunks)
    return stages, plan


def fingerprint_difference(old, new):
    """The first entry of the fingerprint in which two plans differ, as a phrase."""
    before, after = old.get("fingerprint_entries"), new["fingerprint_entries"]
    if before is None:
        return "a run planned by an older runner"
    for name in sorted(set(before) | set(after)):
        if before.get(name) != after.get(name):
            if name not in before:
                return "%s is new" % name
            if name not in after:
                return "%s is gone" % name
            return "%s differs" % name
    return "the plan differs"


def window_offsets(stages, links, chunks):
    """Per chunk, consumer and sequence of the chain: the frame position at which the
    producer's part must stand so that the consumer, run on the chunk's frames with its own
    settings, reads each frame where it reads it in the single run."""
    by_name = {s.name: s for s in stages}
    windows = []
    for chunk in chunks:
        entry = {}
        for (name, key), producer in links.items():
            span, pspan = chunk["stages"][name], chunk["stages"][producer.name]
            if span is None:
                continue
            consumer = by_name[name]
            # With Offset YES residualpack numbers DepthBind frames from its own first frame.
            first_read = 0 if consumer.name == "residualpack" and consumer.offset_yes else span[0]
            lead = (span[0] - consumer.shift) - (pspan[0] - producer.shift)
            entry.setdefault(name, {})[key] = first_read - lead
        windows.append(entry)
    return windows


def check_stage_files(s, links):
    """Inputs must hold every frame read and outputs must be creatable: a chunk cannot
    reproduce what a single run does with missing frames."""
    if s.frames == 0:
        return
    for key in s.input_sequences():
        if (s.name, key) in links:
            continue
        path = s.path(key)
        if not path:
            raise PlanError("%s: %s names no file" % (s.name, key))
        try:
            size = os.path.getsize(path)
        except OSError:
            raise PlanError("%s: cannot read %s %s" % (s.name, key, path))
        fb = s.frame_bytes(key)
        last = s.read_position(key, s.start + s.frames - 1)
        if size < (last + 1) * fb:
            raise PlanError("%s: %s %s holds %d frames; the run reads up to frame %d"
                            % (s.name, key, path, size // fb, last))
    camera_file = s.path("CameraParameterFile")
    if not camera_file or not os.access(camera_file, os.R_OK) or os.path.isdir(camera_file):
        raise PlanError("%s: cannot read CameraParameterFile %s" % (s.name, camera_file or "(none named)"))
    for key, path, _ in s.outputs():
        folder = os.path.dirname(path)
        if not os.path.isdir(folder) or not os.access(folder, os.W_OK):
            raise PlanError("%s: the folder of %s %s does not exist or is not writable" % (s.name, key, path))
    for key in s.value_keys():
        if not s.path(key):
            raise PlanError("%s: per-frame value mode needs %s" % (s.name, key))
    for key in chunkplan.PATH_KEYS[s.name]:
        value = s.path(key)
        if any(ch in value for ch in " \t#"):
            raise PlanError("%s: the path of %s holds a blank or '#': %s" % (s.name, key, value))


def read_values(s, key):
    """The per-frame values a stage reads from one file, as written."""
    path = s.path(key)
    try:
        with open(path, encoding="latin-1") as f:
            text = f.read()
    except OSError as e:
        raise PlanError("%s: cannot read %s %s (%s)" % (s.name, key, path, e.strerror))
    if key == "NFTFile":
        return "nft", chunkplan.nft_records(text, s.frames, path)
    return "values", chunkplan.value_tokens(text, s.frames, path)


def write_chunk_files(run, stages, plan, threads):
    """Per-chunk configuration files and sliced value files."""
    values = {(s.name, key): items for s in stages for key, items in s.per_frame_values.items()}
    for c, chunk in enumerate(plan["chunks"]):
        cdir = chunk_dir(run, c)
        os.makedirs(cdir, exist_ok=True)
        for s in stages:
            span = chunk["stages"][s.name]
            if span is None:
                continue
            first, count = span
            settings = dict(s.values)
            for key in chunkplan.PATH_KEYS[s.name]:
                if settings.get(key):
                    settings[key] = s.path(key)
            settings["StartFrame"] = str(first)
            settings["TotalNumberOfFrames"] = str(count)
            if threads:
                settings["NumberOfThreads"] = str(threads)
            for key, _, _ in s.outputs():
                if key != "Dummy":
                    settings[key] = output_part(s.name, key)
            for key in s.input_sequences():
                if key in stage_entry(plan, s.name)["links"]:
                    settings[key] = os.path.join(cdir, window_name(key))
            for key in s.value_keys():
                kind, items = values[(s.name, key)]
                sliced = os.path.join(cdir, "%s_%s.txt" % (s.name, key))
                with open(sliced, "w") as f:
                    f.write(chunkplan.slice_text(kind, items, first - s.start, count))
                settings[key] = sliced
            with open(os.path.join(cdir, s.name + ".cfg"), "w") as f:
                f.write("# %s, chunk %d (%s), from %s\n" % (s.name, c, frames_text(first, count), s.config_path))
                for key, value in settings.items():
                    f.write("%s %s\n" % (key, value) if value else "%s\n" % key)


def holes_kept(folder):
    """Whether the file system of `folder` stores a file's unwritten stretch without blocks
    (the window files rely on it); None when it cannot be told."""
    path = os.path.join(folder, ".chunkrun-holes-%d" % os.getpid())
    try:
        with open(path, "wb") as f:
            f.truncate(8 << 20)
            f.seek((8 << 20) - 4096)
            f.write(b"\0" * 4096)
            f.flush()
            os.fsync(f.fileno())
            return os.fstat(f.fileno()).st_blocks * 512 < (4 << 20)
    except OSError:
        return None
    finally:
        remove_quietly(path)


def storage_line(run, plan):
    """The room a run takes: the parts in the run folder, the final files (written beside the
    old ones, which go only once all are written) and a window file per running consumer."""
    parts = sum(e["frames"] * fb for e in plan["stages"] for _, _, fb in e["outputs"])
    holes = holes_kept(run)
    window = 0
    for c, entry in enumerate(plan["windows"]):
        for name, keys in entry.items():
            links = stage_entry(plan, name)["links"]
            size = sum(plan["chunks"][c]["stages"][links[k]["producer"]][1] * links[k]["bytes"]
                       + (0 if holes is not False else pos * links[k]["bytes"]) for k, pos in keys.items())
            window = max(window, size)
    text = "storage: parts %s in the run folder, final files %s more during the final step" % (
        size_text(parts), size_text(parts))
    if window:
        text += ", window files up to %s per running residualpack/viewsynth" % size_text(window)
        if holes is False:
            text += " (this file system keeps no holes: a window stores the frames before its part as zeros)"
    return text

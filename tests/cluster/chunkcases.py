"""The cases of the end-to-end tests of chunked runs (ChunkRun_test.py): a generated scene, per
variant and mode a folder with the same three configurations for one single run and one
chunked run, the runner's command lines, programs wrapped to fail or halt, and the checks of
the files and processes a run leaves."""

import hashlib
import os
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
RUNNER = os.path.join(HERE, "..", "..", "scripts", "chunkrun.py")
SIZE = (64, 48)
FRAMES = 65  # frames 0-64: 60 frames from frame 5 on
READER_MODES = {"QUARTER": "QUARTER", "QUARTER_L": "QUARTER", "QUARTER_STACK": "QUARTER_STACK",
                "HALF_QUARTER_STACK": "HALF_QUARTER_STACK", "QUARTER_ODD": "QUARTER_ODD",
                "QUARTER_ODD_L": "QUARTER_ODD", "FULL_ODD_L": "FULL_ODD"}
INPUT_KEYS = ("CameraParameterFile", "View1", "View2", "View3", "Depth1", "Depth2", "Depth3")

# Variants: per program its StartFrame/TotalNumberOfFrames (and Offset); None = not run.
VARIANTS = {
    "fixed": dict(pf=False, depthpack=(0, 60), residualpack=(0, 60), viewsynth=(0, 60)),
    "start5_packers": dict(pf=False, depthpack=(5, 60), residualpack=(5, 60, "YES"), viewsynth=None),
    "start5_viewsynth": dict(pf=False, depthpack=(0, 65), residualpack=(0, 65), viewsynth=(5, 60)),
    "values_start5_packers": dict(pf=True, depthpack=(5, 60), residualpack=(5, 60, "YES"), viewsynth=None),
    "values_start5_viewsynth": dict(pf=True, depthpack=(0, 65), residualpack=(0, 65), viewsynth=(5, 60)),
}

SLURM_VARIANTS = ("fixed", "start5_packers", "values_start5_viewsynth")

# Set by setup: the programs' folder, the engine (local or slurm) and the generated scene.
BIN = None
ENGINE = None
SCENE = None


def setup(bin_dir, engine, tmp):
    global BIN, ENGINE, SCENE
    BIN, ENGINE, SCENE = bin_dir, engine, os.path.join(tmp, "scene")
    subprocess.run([os.path.join(BIN, "mkscene"), "--out", SCENE, "--size", "%dx%d" % SIZE,
                    "--frames", str(FRAMES), "--threads", "4"], check=True, stdout=subprocess.DEVNULL)


def camera_x(name):
    """x of an mkscene camera with baseline 50."""
    if name.startswith("cam"):
        return {"cam1": -50.0, "cam2": 0.0, "cam3": 50.0}[name]
    return 10.0 * (int(name[len("target"):]) - 5)


def values_of(camera, frame):
    """Per-frame near, far and x translation of a camera, varying from frame to frame."""
    if not camera:
        return 1000.0, 4000.0, 0.0
    return (1000.0 - 3 * (frame % 4), 4000.0 + 7 * (frame % 3), camera_x(camera) + 0.25 * (frame % 5 - 2))


def read_config(path):
    values = {}
    with open(path) as f:
        for line in f:
            words = line.split("#")[0].split()
            if words:
                values[words[0]] = words[1] if len(words) > 1 else ""
    return values


def write_config(path, values):
    with open(path, "w") as f:
        f.write("".join("%s %s\n" % kv for kv in values.items()))


def value_files(folder, program, cfg, start, frames):
    """Writes the per-frame value files of a program's configuration and names them in it."""
    cfg["NearestDepthValue1"] = cfg["FarthestDepthValue1"] = "0"
    if program == "viewsynth":
        cams = [cfg.get("TargetCameraName%d" % k, "") for k in (1, 2, 3, 4)] + [cfg["CameraName2"]] + \
               [cfg.get("TargetCameraName%d" % k, "") for k in (6, 7, 8, 9)]
        name = "%s_nft.txt" % program
        with open(os.path.join(folder, name), "w") as f:
            for frame in range(start, start + frames):
                f.write(",".join("%.3f,%.3f,%.3f" % values_of(c, frame) for c in cams) + "\n")
        cfg["NFTFile"] = "../" + name
        return
    roles = {"1": "CameraName1", "2": "CameraName2", "3": "CameraName3", "V1": "VertualCameraName1",
             "V2": "VertualCameraName2", "A1": "AddCameraName1", "A2": "AddCameraName2",
             "A3": "AddCameraName3", "A4": "AddCameraName4"}
    for suffix, role in roles.items():
        for i, kind in enumerate(("Near", "Far", "Trans")):
            name = "%s_%s%s.txt" % (program, kind, suffix)
            with open(os.path.join(folder, name), "w") as f:
                f.write(" ".join("%.3f" % values_of(cfg.get(role, ""), frame)[i]
                                 for frame in range(start, start + frames)) + "\n")
            cfg[kind + suffix] = "../" + name


def make_case(variant, mode, label=""):
    """A folder with single/ and chunked/ holding the same three configurations."""
    frames_of = VARIANTS[variant]
    case = os.path.join(SCENE, "%s%s_%s" % (label, variant, mode))
    os.makedirs(case)
    configs = []
    sources = {"depthpack": "depthpack_%s.cfg" % READER_MODES[mode], "residualpack": "residualpack_%s.cfg" % mode,
               "viewsynth": "viewsynth_%s.cfg" % mode}
    for program in ("depthpack", "residualpack", "viewsynth"):
        if frames_of[program] is None:
            configs.append(None)
            continue
        cfg = read_config(os.path.join(SCENE, sources[program]))
        for key in INPUT_KEYS:
            if cfg.get(key):
                cfg[key] = "../../" + cfg[key]
        cfg["StartFrame"], cfg["TotalNumberOfFrames"] = str(frames_of[program][0]), str(frames_of[program][1])
        if len(frames_of[program]) > 2:
            cfg["Offset"] = frames_of[program][2]
        if frames_of["pf"]:
            value_files(case, program, cfg, *frames_of[program][:2])
        configs.append(program + ".cfg")
        for sub in ("single", "chunked"):
            os.makedirs(os.path.join(case, sub), exist_ok=True)
            write_config(os.path.join(case, sub, program + ".cfg"), cfg)
    return case, configs


def run_single(case, configs):
    folder = os.path.join(case, "single")
    for program, cfg in zip(("depthpack", "residualpack", "viewsynth"), configs):
        if cfg:
            out = subprocess.run([os.path.join(BIN, program), cfg], cwd=folder, stdout=subprocess.PIPE,
                                 stderr=subprocess.STDOUT, universal_newlines=True)
            if out.returncode != 0 or "QRJ: Data files: EOF." in out.stdout or "\nEOF\n" in out.stdout:
                raise AssertionError("single %s run failed in %s:\n%s" % (program, folder, out.stdout[-2000:]))


def sequences(folder):
    sums = {}
    for name in sorted(os.listdir(folder)):
        if name.endswith(".yuv"):
            with open(os.path.join(folder, name), "rb") as f:
                sums[name] = hashlib.sha256(f.read()).hexdigest()
    return sums


def chunkrun_args(case, configs, *extra, bin_dir=None, run=None, cpus=1):
    """The runner's command line; on Slurm with one CPU a task unless cpus is None (the
    default of the runner), so that the test cluster runs many tasks at once."""
    args = [sys.executable, RUNNER, "--run", run or os.path.join(case, "run"), "--chunk", "24",
            "--bin", bin_dir or BIN, "--poll", "0.2"] + list(extra)
    args += ["--local", "-j", "3"] if ENGINE == "local" else ["--cpus-per-task", str(cpus)] if cpus else []
    return args + [c or "-" for c in configs]


def chunkrun(case, configs, *extra, **kwargs):
    return subprocess.run(chunkrun_args(case, configs, *extra, **kwargs), cwd=os.path.join(case, "chunked"),
                          stdout=subprocess.PIPE, stderr=subprocess.STDOUT, universal_newlines=True)


def status_of(run):
    return subprocess.run([sys.executable, RUNNER, "--run", run, "--status"], stdout=subprocess.PIPE,
                          stderr=subprocess.STDOUT, universal_newlines=True).stdout


def wrapped_bin(case, wrappers):
    """A folder of the programs in which each of `wrappers` ({program: shell text, with REAL for
    the program and MARK for a file of the case}) is a script around the real program."""
    folder = os.path.join(case, "bin")
    os.makedirs(folder)
    for program in ("depthpack", "residualpack", "viewsynth"):
        path = os.path.join(folder, program)
        if program in wrappers:
            with open(path, "w") as f:
                f.write("#!/bin/sh\n" + wrappers[program].replace("REAL", '"%s"' % os.path.join(BIN, program))
                        .replace("MARK", os.path.join(case, "marker")))
            os.chmod(path, 0o755)
        else:
            os.symlink(os.path.join(BIN, program), path)
    return folder


def processes_naming(folder):
    """(pid, state) of the processes whose command line names something in `folder`."""
    found = []
    for pid in filter(str.isdigit, os.listdir("/proc")):
        try:
            with open("/proc/%s/cmdline" % pid, "rb") as f:
                command = f.read()
            with open("/proc/%s/stat" % pid) as f:
                state = f.read().rsplit(")", 1)[1].split()[0]
        except OSError:
            continue
        if folder.encode() in command and int(pid) != os.getpid():
            found.append((int(pid), state))
    return found


def files_of(folder):
    """{name: (inode, time stamp, bytes)} of the sequences in a folder."""
    out = {}
    for name in sequences(folder):
        path = os.path.join(folder, name)
        with open(path, "rb") as f:
            out[name] = (os.stat(path).st_ino, os.stat(path).st_mtime_ns, f.read())
    return out


def wait_until(test, what, timeout=60):
    end = time.time() + timeout
    while not test():
        if time.time() > end:
            raise AssertionError("%s did not happen in %d s" % (what, timeout))
        time.sleep(0.1)


def wait_for_reports(runs, timeout=600):
    import time
    end = time.time() + timeout
    while time.time() < end:
        if all(os.path.exists(os.path.join(r, "report.txt")) for r in runs):
            return
        time.sleep(0.5)
    raise AssertionError("Slurm runs did not finish in %d s" % timeout)


def accounting_expected():
    """True on the test cluster of scripts/testcluster.sh, which keeps accounting, or on any
    cluster whose sacct answers."""
    if os.path.realpath(os.environ.get("SLURM_CONF", "")) == "/tmp/qrj-testcluster/slurm.conf":
        return True
    return subprocess.run(["sacct", "-n", "-X", "-j", "1"], stdout=subprocess.DEVNULL,
                          stderr=subprocess.DEVNULL).returncode == 0

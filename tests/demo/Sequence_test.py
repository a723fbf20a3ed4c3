"""Sequence descriptions of the demo (scripts/sequence.py): the checks that stop a run before
anything is written, the conversion of y4m and 10-/16-bit inputs, the role rule, and one demo
run on a description of a generated scene.

  python3 tests/demo/Sequence_test.py [BUILD_DIR]    (BUILD_DIR/bin holds the programs;
                                                      default: build in the project root)
"""

import contextlib
import io
import json
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

ROOT = os.path.abspath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
sys.path.insert(0, os.path.join(ROOT, "scripts"))
import sequence  # noqa: E402
import sequencecheck  # noqa: E402
import sequencefiles  # noqa: E402
import sequenceroles  # noqa: E402

BUILD = os.path.abspath(sys.argv[1]) if len(sys.argv) > 1 else os.path.join(ROOT, "build")
W, H = 8, 4
FRAME = W * H * 3 // 2


def camera_file(cameras):
    """A camera parameter file of cameras (name, x) with identity rotations."""
    blocks = []
    for name, x in cameras:
        blocks.append("%s\n8 0 3.5\n0 8 1.5\n0 0 1\n0.0 0.0\n1 0 0 %s\n0 1 0 0\n0 0 1 0\n" % (name, x))
    return "\n".join(blocks)


def run(*args):
    """sequence.py's main in this process: (exit status, stdout, stderr)."""
    out, err = io.StringIO(), io.StringIO()
    with contextlib.redirect_stdout(out), contextlib.redirect_stderr(err):
        status = sequence.main(["--prog", "demo", "--bin", os.path.join(BUILD, "bin")] + list(args))
    return status, out.getvalue(), err.getvalue()


def listing(folder):
    return sorted(os.path.relpath(os.path.join(d, f), folder) for d, _, files in os.walk(folder) for f in files)


class Rig(unittest.TestCase):
    """A made-up rig of 8 x 4 pictures, 2 frames: cameras a ... e at x -2 ... 2 with files,
    positions p and q without."""

    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="seqtest")
        self.addCleanup(shutil.rmtree, self.dir)
        self.write("cameras.txt", camera_file([("a", -2), ("p", -1.5), ("b", -1), ("c", 0), ("d", 1),
                                              ("q", 1.5), ("e", 2)]).encode())
        cameras = {}
        for name in "abcde":
            self.write(name + ".yuv", bytes(range(FRAME)) * 2)
            self.write(name + "_depth.yuv", bytes([200]) * FRAME * 2)
            cameras[name] = {"texture": name + ".yuv", "depth": name + "_depth.yuv"}
        cameras = {n: cameras.get(n, {}) for n in ("a", "p", "b", "c", "d", "q", "e")}
        self.description = {"name": "rig", "width": W, "height": H, "frames": 2, "camera_file": "cameras.txt",
                            "z_near": 10, "z_far": 100, "cameras": cameras}
        self.out = os.path.join(self.dir, "out")

    def write(self, name, data):
        with open(os.path.join(self.dir, name), "wb") as f:
            f.write(data)

    def save(self, description=None, name="dataset.json"):
        path = os.path.join(self.dir, name)
        with open(path, "w") as f:
            json.dump(description or self.description, f)
        return path

    def load(self, modes="QUARTER_ODD_L", description=None):
        return run("load", "--out", self.out, "--modes", modes, "path:" + self.save(description))


class Checks(Rig):
    def test_a_wrong_entry_stops_with_its_line_and_writes_nothing(self):
        def camera(name, **entries):
            return lambda d: d["cameras"][name].update(entries)

        def top(**entries):
            return lambda d: d.update(entries)

        def files(name, data):
            return lambda d: self.write(name, data)

        cases = [
            ("missing file", camera("c", texture="nope.yuv"), "c texture: no file "),
            ("size", files("c_depth.yuv", bytes(FRAME * 2 + 5)),
             "c depth ({dir}/c_depth.yuv): 101 bytes is not a whole number of 8 x 4 4:2:0 frames (48 bytes)"),
            ("frame count", top(frames=3), "a texture ({dir}/a.yuv): holds 2 frames of 8 x 4 4:2:0; the "
             "description asks for 3"),
            ("16-bit frames", camera("b", depth_format="yuv420p16le"), "b depth ({dir}/b_depth.yuv): holds 1 "
             "frame of 8 x 4 yuv420p16le; the description asks for 2"),
            ("camera not in the file", lambda d: d["cameras"].update(z={}), "camera z: not in the camera file"),
            ("near >= far", camera("d", z_near=100), "d depth range: z_near 100 is not below z_far 100"),
            ("negative range", top(z_far=-5), "a z_far: expected a positive number or a per-frame value file"),
            ("per-frame file too short", lambda d: (self.write("near.txt", b"10\n"), d.update(z_near="near.txt")),
             "a z_near ({dir}/near.txt): holds 1 number; the description's 2 frames need 2"),
            ("per-frame value", lambda d: (self.write("far.txt", b"100 1e999\n"), d.update(z_far="far.txt")),
             "number 2, '1e999', is not a finite decimal number"),
            ("path with a blank", lambda d: (self.write("my a.yuv", bytes(FRAME * 2)),
                                            d["cameras"]["a"].update(texture="my a.yuv")), "holds a blank or '#'"),
            ("unknown key", top(frame=2), "unknown key 'frame'"),
            ("order", lambda d: d.update(cameras=dict(reversed(list(d["cameras"].items())))),
             "listed left to right, but q (x 1.5) comes after e (x 2)"),
            ("role not a camera", top(roles={"odd": {"target2": "zz"}}), "roles odd: target2 \"zz\" is not a camera"),
            ("unknown group", top(roles={"three": {}}), "roles: unknown mode group 'three'"),
            ("merge off its target", top(roles={"stack": {"merge1": "p"}}),
             "roles of the stack modes: merge1 p must be target3 (b)"),
            ("view without depth", top(roles={"odd": {"camera2": "p"}}), "camera2 p needs a texture and a depth map"),
            ("y4m not 4:2:0", lambda d: (self.write("c.y4m", b"YUV4MPEG2 W8 H4 F25:1 C444\nFRAME\n" + bytes(96)),
                                        d["cameras"]["c"].update(texture="c.y4m")),
             "y4m chroma format C444 is not 4:2:0"),
            ("reserved name", top(name="previews"), "name: 'previews' is taken by the demo"),
            ("unknown mode", top(), "unknown mode 'QUARTER_ODDD' (modes: QUARTER ", "QUARTER_ODD_L QUARTER_ODDD"),
        ]
        for label, mutate, expected, *modes in cases:
            with self.subTest(label):
                self.setUp()
                description = json.loads(json.dumps(self.description))
                mutate(description)
                path = self.save(description)
                before = listing(self.dir)
                status, out, err = run("load", "--out", self.out, "--modes",
                                       modes[0] if modes else "QUARTER_ODD_L QUARTER_STACK", "path:" + path)
                self.assertEqual(status, 1)
                self.assertEqual(out, "")
                self.assertEqual(err.count("\n"), 1, err)
                self.assertIn(expected.replace("{dir}", self.dir), err)
                # Description entries name their file; the modes are the demo's own option.
                self.assertTrue(err.startswith("demo: " if modes else "demo: %s: " % path), err)
                self.assertEqual(listing(self.dir), before)
                self.assertFalse(os.path.exists(self.out))

    def test_assignments_are_shell_words(self):
        odd = "p'$(false)`x`"
        with open(os.path.join(self.dir, "cameras.txt")) as f:
            text = f.read().replace("p\n", odd + "\n")
        self.write("cameras.txt", text.encode())
        self.description["cameras"] = {(odd if n == "p" else n): c for n, c in self.description["cameras"].items()}
        status, out, _ = self.load()
        self.assertEqual(status, 0)
        shown = subprocess.run(["bash", "-c", 'declare -A DS_LOADED DS_ROLE DS_NEAR DS_TEXTURE DS_DEPTH DS_FAR DS_TRUTH; '
                                'eval "$1"; eval "${DS_LOADED[rig]}"; printf "%s|" "$DATASETS" "$DS_W" '
                                '"${DS_ROLE[odd:T2]}" "${DS_NEAR[c]}"', "-", out], capture_output=True, text=True)
        self.assertEqual(shown.stdout, "rig|8|%s|10|" % odd)


class Conversion(Rig):
    def prepare(self):
        status, _, err = run("prepare", "--out", self.out, "--modes", "QUARTER_ODD_L", self.save())
        self.assertEqual(status, 0, err)

    def converted(self, camera, kind):
        with open(os.path.join(self.out, "rig", "input", "%s_%s.yuv" % (camera, kind)), "rb") as f:
            return f.read()

    def test_y4m_frames_become_raw_planes(self):
        frames = [bytes((k * 7 + i) % 256 for i in range(FRAME)) for k in range(2)]
        self.write("c.y4m", b"YUV4MPEG2 W8 H4 F30000:1001 Ip A1:1 C420jpeg XYSCSS=420JPEG\n"
                   + b"FRAME\n" + frames[0] + b"FRAME Ixyz\n" + frames[1] + b"FRAME\n" + frames[0])
        self.description["cameras"]["c"]["texture"] = "c.y4m"
        del self.description["frames"]  # the shortest file: the 2 frames of the raw files
        status, out, _ = self.load()
        self.assertEqual(status, 0)
        self.assertIn("DS_FPS=29.97", out)
        self.prepare()
        self.assertEqual(self.converted("c", "texture"), frames[0] + frames[1])

    def test_high_bit_depth_levels(self):
        # (format, kind, stored Y levels, expected 8-bit levels)
        cases = [
            ("yuv420p16le", "depth", [0, 65535, 32768, 32767, 257, 128, 129], [0, 255, 128, 127, 1, 0, 1]),
            ("yuv420p10le", "depth", [0, 1023, 512, 511, 4, 2], [0, 255, 128, 127, 1, 0]),
            ("yuv420p10le", "texture", [64, 940, 1023, 2, 1, 513], [16, 235, 255, 1, 0, 128]),
        ]
        for fmt, kind, levels, expected in cases:
            with self.subTest(fmt=fmt, kind=kind):
                self.setUp()
                y = (levels * W * H)[:W * H]
                chroma = [300] * (2 * (W // 2) * (H // 2))
                data = b"".join(v.to_bytes(2, "little") for v in y + chroma)
                self.write("c16.yuv", data * 2)
                self.description["cameras"]["c"][kind] = "c16.yuv"
                self.description["cameras"]["c"][kind + "_format"] = fmt
                self.prepare()
                frame = self.converted("c", kind)[:FRAME]
                self.assertEqual(list(frame[:len(levels)]), expected)
                if kind == "depth":
                    self.assertEqual(frame[W * H:], bytes([128]) * (FRAME - W * H))
                else:
                    self.assertEqual(frame[W * H:], bytes([75]) * (FRAME - W * H))

    def test_a_level_above_its_bits_is_refused(self):
        self.write("c10.yuv", (1024).to_bytes(2, "little") * (FRAME * 2))
        self.description["cameras"]["c"].update(depth="c10.yuv", depth_format="yuv420p10le")
        status, _, err = run("prepare", "--out", self.out, "--modes", "QUARTER_ODD_L", self.save())
        self.assertEqual(status, 1)
        self.assertIn("frame 0 holds the level 1024, above the 10-bit range (0 ... 1023)", err)


class RoleRule(unittest.TestCase):
    """Cameras with files at -90, 0, +60; positions without files between them."""

    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="seqroles")
        self.addCleanup(shutil.rmtree, self.dir)
        rig = [("L", -90), ("p70", -70), ("p45", -45), ("p20", -20), ("p10", -10), ("C", 0),
               ("p15", 15), ("p30", 30), ("p45r", 45), ("R", 60)]
        with open(os.path.join(self.dir, "cameras.txt"), "w") as f:
            f.write(camera_file(rig))
        cameras = {}
        for name, _ in rig:
            cameras[name] = {}
            if name in ("L", "C", "R"):
                for kind in ("texture", "depth"):
                    with open(os.path.join(self.dir, name + kind), "wb") as f:
                        f.write(bytes(FRAME))
                    cameras[name][kind] = name + kind
        self.description = {"width": W, "height": H, "frames": 1, "camera_file": "cameras.txt", "z_near": 1,
                            "z_far": 2, "cameras": cameras}

    def roles(self, group, **overrides):
        self.description["roles"] = {group: overrides} if overrides else {}
        path = os.path.join(self.dir, "dataset.json")
        with open(path, "w") as f:
            json.dump(self.description, f)
        seq = sequencecheck.check_description(path)
        roles = sequenceroles.resolve_roles(seq, group)
        return {role: cam for role, cam in roles.items() if cam}

    def test_rule(self):
        left = {"camera1": "L", "camera2": "C", "target1": "L", "target2": "p70", "target3": "p45",
                "target4": "p20", "virtual1": "p45", "additional1": "p70", "additional2": "p20"}
        right = {"camera3": "R", "target6": "p15", "target7": "p30", "target8": "p45r", "target9": "R",
                 "virtual2": "p30", "additional3": "p15", "additional4": "p45r"}
        self.assertEqual(self.roles("odd"), dict(left, **right, merge1="C"))
        self.assertEqual(self.roles("stack"), dict(left, **right, merge1="p45", merge2="p30"))
        # Two views L and R: -52.5 is nearest p45; -15 ties p20/p10 and 22.5 ties p15/p30: the left one.
        self.assertEqual(self.roles("two"), {"camera1": "L", "camera2": "R", "target1": "L", "target2": "p45",
                                             "target3": "p20", "target4": "p15", "merge1": "p20",
                                             "virtual1": "p20", "additional1": "p45", "additional2": "p15"})

    def test_overridden_cameras_move_the_rest(self):
        roles = self.roles("two", camera2="C", target4="p10")
        self.assertEqual(roles, {"camera1": "L", "camera2": "C", "target1": "L", "target2": "p70",
                                 "target3": "p45", "target4": "p10", "merge1": "p45", "virtual1": "p45",
                                 "additional1": "p70", "additional2": "p20"})

    def test_per_frame_ranges_keep_targets_1_and_9_at_the_side_cameras(self):
        with open(os.path.join(self.dir, "near.txt"), "w") as f:
            f.write("1\n")
        self.description["z_near"] = "near.txt"
        self.assertEqual(self.roles("odd")["target9"], "R")
        with self.assertRaisesRegex(sequencefiles.Refused, "with per-frame depth ranges target1 must be camera1 "
                                                      r"\(L\), .*found p70"):
            self.roles("odd", target1="p70")


@unittest.skipUnless(os.access(os.path.join(BUILD, "bin", "mkscene"), os.X_OK), "no programs in " + BUILD)
class DemoRun(unittest.TestCase):
    def test_demo_runs_a_description_of_its_own(self):
        tmp = tempfile.mkdtemp(prefix="seqdemo")
        self.addCleanup(shutil.rmtree, tmp)
        scene = os.path.join(tmp, "rendered")
        subprocess.run([os.path.join(BUILD, "bin", "mkscene"), "--out", scene, "--size", "64x48", "--frames", "2"],
                       check=True, stdout=subprocess.DEVNULL)
        mine = os.path.join(tmp, "mine")
        os.makedirs(mine)
        # The centre view as y4m, the depth range per frame: both go through their conversion.
        frame = 64 * 48 * 3 // 2
        with open(os.path.join(scene, "view2.yuv"), "rb") as f:
            view2 = f.read()
        with open(os.path.join(mine, "centre.y4m"), "wb") as f:
            f.write(b"YUV4MPEG2 W64 H48 F25:1 C420jpeg\n" + b"".join(b"FRAME\n" + view2[k * frame:(k + 1) * frame]
                                                                    for k in range(2)))
        with open(os.path.join(mine, "near.txt"), "w") as f:
            f.write("1000\n1000\n")
        cameras = {}
        # Targets by the role rule: cam1, target1, target3, target4 on the left, target6, target7,
        # target9, cam3 on the right; pictures to compare with at target3 and target7.
        for name, texture, depth in [("cam1", "view1", "depth1"), ("target1", None, None), ("target3", "truth3", None),
                                     ("target4", None, None), ("cam2", None, "depth2"), ("target6", None, None),
                                     ("target7", "truth7", None), ("target9", None, None), ("cam3", "view3", "depth3")]:
            cameras[name] = {}
            if texture:
                cameras[name]["texture"] = os.path.join(scene, texture + ".yuv")
            if depth:
                cameras[name]["depth"] = os.path.join(scene, depth + ".yuv")
        cameras["cam2"]["texture"] = "centre.y4m"
        description = {"camera_file": os.path.join(scene, "cameras.txt"), "z_near": "near.txt", "z_far": 4000,
                       "cameras": cameras}
        out = os.path.join(tmp, "out")

        def demo(description):
            with open(os.path.join(mine, "dataset.json"), "w") as f:
                json.dump(description, f)
            # demo.sh runs the programs under stdbuf, whose preload an AddressSanitizer build would refuse.
            env = dict(os.environ)
            env["ASAN_OPTIONS"] = ":".join(filter(None, [env.get("ASAN_OPTIONS"), "verify_asan_link_order=0"]))
            return subprocess.run([os.path.join(ROOT, "scripts", "demo.sh"), "--skip-build", "--build", BUILD,
                                   "--modes", "QUARTER_ODD_L", "--dataset", mine, "--out", out],
                                  capture_output=True, text=True, env=env)

        # A wrong entry stops the demo before the output folder exists.
        wrong = json.loads(json.dumps(description))
        wrong["cameras"]["cam3"]["depth"] += ".missing"
        refused = demo(wrong)
        self.assertEqual((refused.returncode, refused.stdout), (1, ""))
        self.assertRegex(refused.stderr, r"^demo: .*: cam3 depth: no file .*\.missing\n$")
        self.assertFalse(os.path.exists(out))

        done = demo(description)
        self.assertEqual(done.returncode, 0, done.stdout + done.stderr)
        with open(os.path.join(out, "results.tsv")) as f:
            rows = [line.rstrip("\n").split("\t") for line in f][1:]
        # Name from the folder; ground truth where the description has a picture.
        self.assertEqual([(r[0], r[2], r[3], r[4], r[13]) for r in rows],
                         [("mine", "1", "cam1", "input", "ok"), ("mine", "3", "target3", "held-out", "ok"),
                          ("mine", "7", "target7", "held-out", "ok"), ("mine", "9", "cam3", "input", "ok")])
        self.assertTrue(all(float(r[5]) > 15 for r in rows), rows)
        self.assertIn("ffplay -f rawvideo -pixel_format yuv420p -video_size 64x48 -framerate 25 %s"
                      % os.path.join(out, "mine", "QUARTER_ODD_L", "target3.yuv"), done.stdout)
        with open(os.path.join(out, "mine", "QUARTER_ODD_L", "README.md")) as f:
            self.assertIn("| `target3.yuv` | 64 x 48 | 4608 |", f.read())
        with open(os.path.join(out, "mine", "QUARTER_ODD_L", "viewsynth.cfg")) as f:
            self.assertIn("NFTFile", f.read())


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1])

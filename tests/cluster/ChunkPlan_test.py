"""Unit tests of the chunk plan: configuration reading, chain alignment, chunk bounds and the
slicing of per-frame value and NFT files.

  python3 tests/cluster/ChunkPlan_test.py [BIN_DIR]   (the programs whose --list-modes gives the
                                                      mode table; default: build/bin)
"""

import os
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "scripts"))
import chunkplan  # noqa: E402
from chunkplan import PlanError  # noqa: E402

if len(sys.argv) > 1 and not sys.argv[1].startswith("-"):
    chunkplan.use_bin(sys.argv.pop(1))


class ConfigSyntax(unittest.TestCase):
    def test_lines_as_the_programs_read_them(self):
        text = ("SourceWidth 1024 # width\n"
                "# comment\n\n   \n"
                "StartFrame\t\t12\n"
                "StartFrame 13\n"
                "CameraName1\n"
                "Mode QUARTER unit\r\n"
                "sourcewidth 5\n"
                "Last 7")
        v = chunkplan.parse_config(text)
        self.assertEqual(v["SourceWidth"], "1024")
        self.assertEqual(v["StartFrame"], "13")  # the later line wins
        self.assertEqual(v["CameraName1"], "")
        self.assertEqual(v["Mode"], "QUARTER")
        self.assertEqual(v["sourcewidth"], "5")  # keys are case-sensitive
        self.assertEqual(v["Last"], "7")  # no final line end

    def test_malformed_lines(self):
        for line in ("k v x y ", "k v x  y", "k v unit more "):
            with self.assertRaises(PlanError, msg=line):
                chunkplan.parse_config(line + "\n")
        self.assertEqual(chunkplan.parse_config("k v x y\n")["k"], "v")
        self.assertEqual(chunkplan.parse_config("k v unit \n")["k"], "v")

    def test_numbers_like_atoi_and_atof(self):
        self.assertEqual(chunkplan.atou("12abc"), 12)
        self.assertEqual(chunkplan.atou("-1"), 4294967295)
        self.assertEqual(chunkplan.atou(""), 0)
        self.assertEqual(chunkplan.atof("0.000"), 0.0)
        self.assertEqual(chunkplan.atof(" 2.5e1x"), 25.0)
        self.assertEqual(chunkplan.atof("abc"), 0.0)


class ChunkBounds(unittest.TestCase):
    def test_cuts_on_multiples_of_the_length(self):
        cases = [
            ((0, 60, 0, 24), [(0, 24), (24, 48), (48, 60)]),
            ((5, 65, 0, 24), [(5, 24), (24, 48), (48, 65)]),
            ((0, 60, 5, 24), [(0, 19), (19, 43), (43, 60)]),  # anchor frame = axis + 5
            ((0, 48, 0, 24), [(0, 24), (24, 48)]),
            ((47, 49, 0, 24), [(47, 48), (48, 49)]),
            ((3, 4, 0, 48), [(3, 4)]),
            ((0, 10, 0, 1), [(i, i + 1) for i in range(10)]),
        ]
        for args, expected in cases:
            self.assertEqual(chunkplan.chunk_bounds(*args), expected, args)


class Chains(unittest.TestCase):
    """Stages built from small configuration files; no program runs."""

    def setUp(self):
        self.dir = tempfile.TemporaryDirectory()
        self.base = self.dir.name

    def tearDown(self):
        self.dir.cleanup()

    def stage(self, name, **keys):
        values = {"Mode": "QUARTER_ODD_L" if name != "depthpack" else "QUARTER_ODD", "SourceWidth": "64",
                  "SourceHeight": "48", "StartFrame": "0", "TotalNumberOfFrames": "60",
                  "NearestDepthValue1": "1000", "FarthestDepthValue1": "4000",
                  "DepthBind": "db.yuv", "ResidualsBind": "rb.yuv"}
        values.update({"Target%d" % k: "t%d.yuv" % k for k in (1, 2, 3, 4, 6, 7, 8, 9)})
        values.update({k: str(v) for k, v in keys.items()})
        path = os.path.join(self.base, name + ".cfg")
        with open(path, "w") as f:
            f.write("".join("%s %s\n" % kv for kv in values.items()))
        return chunkplan.Stage(name, path, self.base)

    def plan(self, length=24, **per_stage):
        stages = [self.stage(n, **per_stage.get(n, {})) for n in chunkplan.STAGES if n in per_stage]
        return stages, chunkplan.make_plan(stages, length)

    def test_whole_chain_from_frame_zero(self):
        stages, chunks = self.plan(depthpack={}, residualpack={}, viewsynth={})
        self.assertEqual([c["axis"] for c in chunks], [(0, 24), (24, 48), (48, 60)])
        for c in chunks:
            a, b = c["axis"]
            self.assertEqual(c["stages"], {n: (a, b - a) for n in chunkplan.STAGES})

    def test_packers_from_frame_five_with_offset(self):
        _, chunks = self.plan(depthpack={"StartFrame": 5}, residualpack={"StartFrame": 5, "Offset": "YES"})
        self.assertEqual([c["stages"]["residualpack"] for c in chunks], [(5, 19), (24, 24), (48, 17)])
        self.assertEqual([c["stages"]["depthpack"] for c in chunks], [(5, 19), (24, 24), (48, 17)])

    def test_viewsynth_from_frame_five_after_packers_from_zero(self):
        _, chunks = self.plan(depthpack={"TotalNumberOfFrames": 65}, residualpack={"TotalNumberOfFrames": 65},
                              viewsynth={"StartFrame": 5})
        self.assertEqual([c["stages"]["viewsynth"] for c in chunks], [(5, 19), (24, 24), (48, 17)])
        self.assertEqual([c["stages"]["residualpack"] for c in chunks], [(0, 24), (24, 24), (48, 17)])

    def test_residualpack_anchors_the_cuts(self):
        # residualpack frame n reads DepthBind frame n - 5: its multiples of 24 set the cuts.
        _, chunks = self.plan(depthpack={"TotalNumberOfFrames": 60},
                              residualpack={"StartFrame": 5, "Offset": "YES", "TotalNumberOfFrames": 60})
        self.assertEqual([c["stages"]["residualpack"] for c in chunks], [(5, 19), (24, 24), (48, 17)])
        self.assertEqual([c["stages"]["depthpack"] for c in chunks], [(0, 19), (19, 24), (43, 17)])

    def test_refused_chains(self):
        cases = [
            # viewsynth reads DepthBind at its own frame numbers: frames 5-64 of a 60-frame DepthBind.
            dict(depthpack={"StartFrame": 5}, residualpack={"StartFrame": 5, "Offset": "YES"},
                 viewsynth={"StartFrame": 5}),
            # residualpack frame n reads DepthBind frame n, viewsynth pairs it with frame n - 5.
            dict(depthpack={"TotalNumberOfFrames": 70}, residualpack={"StartFrame": 5},
                 viewsynth={"StartFrame": 5}),
            # viewsynth reads another DepthBind than depthpack writes.
            dict(depthpack={}, viewsynth={"DepthBind": "other.yuv"}),
            # residualpack reads more frames than depthpack writes.
            dict(depthpack={"TotalNumberOfFrames": 30}, residualpack={}),
        ]
        for case in cases:
            with self.assertRaises(PlanError, msg=case):
                self.plan(**case)
        with self.assertRaisesRegex(PlanError, "multiple of 24"):
            self.plan(length=20, depthpack={}, residualpack={})
        self.plan(length=20, depthpack={})  # depthpack alone carries no state between frames
        with self.assertRaisesRegex(PlanError, "unknown Mode"):
            self.plan(depthpack={"Mode": "QUARTER_L"})

    def test_outputs_and_value_files(self):
        dp = self.stage("depthpack", Mode="QUARTER_STACK", NearestDepthValue1=0, FarthestDepthValue1=0,
                        DepthBind="out/pack.yuv")
        self.assertEqual([(k, os.path.relpath(p, self.base), b) for k, p, b in dp.outputs()],
                         [("DepthBind", "out/pack.yuv", 32 * 48 * 3 // 2),
                          ("Dummy", "out/Dummypack.yuv", 32 * 48 * 3 // 2)])
        absolute = self.stage("depthpack", DepthBind="/data/run/pack.yuv")
        self.assertEqual(absolute.outputs()[1][1], "/data/run/Dummypack.yuv")
        self.assertEqual(len(dp.value_keys()), 15)
        rp = self.stage("residualpack", Mode="QUARTER", NearestDepthValue1=0, FarthestDepthValue1=0)
        self.assertEqual(len(rp.value_keys()), 15)
        self.assertEqual(rp.frame_bytes("ResidualsBind"), 32 * 24 * 3 // 2)
        vs = self.stage("viewsynth", Mode="QUARTER_L", NearestDepthValue1="0.0", FarthestDepthValue1=0)
        self.assertEqual(vs.value_keys(), ["NFTFile"])
        self.assertEqual(vs.targets(), [1, 2, 3, 4])
        self.assertEqual(self.stage("viewsynth").value_keys(), [])


class ValueFiles(unittest.TestCase):
    def test_values_sliced_per_chunk(self):
        tokens = chunkplan.value_tokens("1000 1001\n1002\t\n1003.5e0 junk after the run", 4, "Near1")
        self.assertEqual(tokens, ["1000", "1001", "1002", "1003.5e0"])
        self.assertEqual(chunkplan.slice_text("values", tokens, 1, 2), "1001\n1002\n")

    def test_unreadable_values_are_refused(self):
        with self.assertRaisesRegex(PlanError, "holds 2 numbers; the run reads 3"):
            chunkplan.value_tokens("1 2", 3, "Near1")
        for text in ("1 2x 3", "1 inf 3", "1 0x10 3", "1 , 3", "1 2\xa03 4"):
            with self.assertRaisesRegex(PlanError, "no decimal number", msg=text):
                chunkplan.value_tokens(text, 3, "Near1")

    def test_nft_records(self):
        record = ",".join(str(i) for i in range(27))
        text = record + "\n" + record.replace(",", ",\n ", 3) + "\n" + record + ",\n"
        records = chunkplan.nft_records(text, 3, "nft")
        self.assertEqual(len(records), 3)
        self.assertEqual(records[1], tuple(str(i) for i in range(27)))
        self.assertEqual(chunkplan.slice_text("nft", records, 2, 1), record + "\n")
        for bad in (record.replace(",", " ,", 1), ",".join(["1"] * 26), record.replace("5", "x")):
            with self.assertRaises(PlanError, msg=bad):
                chunkplan.nft_records(bad, 1, "nft")


if __name__ == "__main__":
    unittest.main()

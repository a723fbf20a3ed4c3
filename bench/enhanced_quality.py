#!/usr/bin/env python3
"""Tables of bench/enhanced_quality.sh: viewsynth's REFERENCE synthesis against its ENHANCED one
from the output folders of two demo runs on the same inputs (scripts/demo.sh --synthesis).

  enhanced_quality.py REFERENCE_OUT ENHANCED_OUT

Prints, over the targets whose ground truth no packer reads (held-out or rendered):
  1. the uncoded PSNR Y (mean over those targets) of each dataset and mode, both syntheses and the gain;
  2. the gain of every such target;
  3. with the codec round trip (rate_quality.tsv in both folders): PSNR Y per QP of both, and the
     BD-rate and BD-PSNR of ENHANCED against REFERENCE per dataset and mode (the same streams:
     only the decoder differs), for PSNR Y and IV-PSNR;
  4. viewsynth's seconds per frame in both runs (the demo's timing, all cores) and their ratio.
Standard library only; the tables are read and the BD arithmetic done by scripts/demofigures.py and
scripts/bdcurves.py.
"""
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "scripts"))
import bdcurves  # noqa: E402
import demofigures  # noqa: E402

MEASURED = ("held-out", "rendered")


def fmt(value, decimals=2):
    return "-" if value is None else "%.*f" % (decimals, value)


def number(text):
    try:
        return float(text)
    except ValueError:
        return None


def results(folder):
    """{(dataset, mode): {"targets": [(target, camera, kind, Y)], "viewsynth_s": seconds}}."""
    header, rows = demofigures.read_table(os.path.join(folder, "results.tsv"),
                                ["dataset", "mode", "target", "camera", "kind", "Y", "viewsynth_s", "status"])
    col = {name: header.index(name) for name in header}
    runs = {}
    for r in rows:
        run = runs.setdefault((r[col["dataset"]], r[col["mode"]]), {"targets": [], "viewsynth_s": None})
        if number(r[col["viewsynth_s"]]) is not None:
            run["viewsynth_s"] = number(r[col["viewsynth_s"]])
        if r[col["status"]] == "ok" and r[col["kind"]] in MEASURED:
            run["targets"].append((r[col["target"]], r[col["camera"]], r[col["kind"]], number(r[col["Y"]])))
    return runs


def mean(values):
    values = [v for v in values if v is not None]
    return sum(values) / len(values) if values else None


def main(argv):
    if len(argv) != 3:
        print(__doc__.strip(), file=sys.stderr)
        return 2
    reference_folder, enhanced_folder = argv[1], argv[2]
    try:
        ref, enh = results(reference_folder), results(enhanced_folder)
    except demofigures.TableError as e:
        print("enhanced_quality: %s" % e, file=sys.stderr)
        return 1
    runs = [key for key in ref if key in enh]

    print("Uncoded: PSNR Y in dB, mean over the targets with a held-out or rendered ground truth")
    print()
    print("%-9s %-19s %9s %9s %7s  %s" % ("dataset", "mode", "REFERENCE", "ENHANCED", "gain", "targets"))
    for key in runs:
        r = mean(y for _, _, _, y in ref[key]["targets"])
        e = mean(y for _, _, _, y in enh[key]["targets"])
        gain = None if r is None or e is None else e - r
        names = ", ".join("%s@%s" % (k, c) for k, c, _, _ in ref[key]["targets"])
        print("%-9s %-19s %9s %9s %7s  %s" % (key[0], key[1], fmt(r), fmt(e), fmt(gain), names))

    print()
    print("Per target (uncoded PSNR Y in dB)")
    print()
    print("%-9s %-19s %6s %-9s %-9s %9s %9s %7s" % ("dataset", "mode", "target", "camera", "truth", "REFERENCE",
                                                   "ENHANCED", "gain"))
    for key in runs:
        found = {k: y for k, _, _, y in enh[key]["targets"]}
        for k, camera, kind, y in ref[key]["targets"]:
            e = found.get(k)
            gain = None if y is None or e is None else e - y
            print("%-9s %-19s %6s %-9s %-9s %9s %9s %7s" % (key[0], key[1], "T" + k, camera, kind, fmt(y), fmt(e),
                                                           fmt(gain)))

    rq_paths = [os.path.join(f, "rate_quality.tsv") for f in (reference_folder, enhanced_folder)]
    status = 0
    if all(os.path.exists(p) for p in rq_paths):
        try:
            (rh, rrows), (eh, erows) = demofigures.read_table(rq_paths[0]), demofigures.read_table(rq_paths[1])
        except demofigures.TableError as e:
            print("enhanced_quality: %s" % e, file=sys.stderr)
            return 1
        print()
        print("Codec round trip: PSNR Y in dB and kbit per frame (the same streams for both syntheses)")
        print()
        ref_y, enh_y = bdcurves.curves(rh, rrows, "Y"), bdcurves.curves(eh, erows, "Y")
        print("%-9s %-19s %4s %9s %9s %9s %7s" % ("dataset", "mode", "qp", "kbit", "REFERENCE", "ENHANCED", "gain"))
        for key, points in ref_y.items():
            other = {p[0]: p for p in enh_y.get(key, [])}
            for qp, rate, y, _ in points:
                e = other.get(qp)
                ry, ey = number(y), number(e[2]) if e else None
                gain = None if ry is None or ey is None else ey - ry
                print("%-9s %-19s %4s %9s %9s %9s %7s" % (key[0], key[1], qp, rate, fmt(ry), fmt(ey), fmt(gain)))
        print()
        print("BD-rate of ENHANCED against REFERENCE (< 0: fewer bits for the same quality) and BD-PSNR")
        print()
        print("%-9s %-19s %-7s %9s %9s  %s" % ("dataset", "mode", "quality", "BD-rate %", "BD-PSNR", "status"))
        for quality in ("Y", "IVPSNR"):
            if quality not in rh or quality not in eh:
                continue
            rc, ec = bdcurves.curves(rh, rrows, quality), bdcurves.curves(eh, erows, quality)
            for key in rc:
                if key not in ec:
                    continue
                row = bdcurves.bd_row(key[0], key[1], "REFERENCE", rc[key], ec[key], quality)
                if row[-1].startswith("refused"):
                    status = 1
                print("%-9s %-19s %-7s %9s %9s  %s" % (key[0], key[1], quality, row[4], row[5], row[-1]))

    print()
    print("viewsynth seconds per frame (the demo's timing lines, all cores)")
    print()
    print("%-9s %-19s %9s %9s %7s" % ("dataset", "mode", "REFERENCE", "ENHANCED", "ratio"))
    for key in runs:
        r, e = ref[key]["viewsynth_s"], enh[key]["viewsynth_s"]
        ratio = None if not r or e is None else e / r
        print("%-9s %-19s %9s %9s %7s" % (key[0], key[1], fmt(r, 4), fmt(e, 4), fmt(ratio)))
    return status


if __name__ == "__main__":
    sys.exit(main(sys.argv))

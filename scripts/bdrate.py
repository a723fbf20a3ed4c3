#!/usr/bin/env python3
"""Bjontegaard deltas between the rate-quality curves of a rate_quality.tsv (scripts/demo.sh
--codec): per dataset, every mode against a reference mode of the same table, or against the
curve of that dataset in an anchor table with the same columns.

  scripts/bdrate.py TABLE [--reference MODE] [--anchor FILE] [--quality COLUMN[,COLUMN...]]
                    [--min-overlap SHARE] [--out TSV]

A curve is the coded rows of one dataset and mode (not the 'raw' row): rate = sum_kbit, quality
= the --quality column (default Y, the mean PSNR Y of the synthesized views; YUV, SSIM_Y,
SSIM_YUV, IVPSNR, or any column added later, work the same way; PSNR, SSIM and IV-PSNR are short
names of Y, SSIM_Y and IVPSNR, and case does not matter). Several columns (repeated, or separated
by commas) give one table each, in that order, and one bd_rate.tsv with the rows of all (its
quality column tells them apart). Method (G. Bjontegaard, "Calculation of average PSNR
differences between RD-curves", VCEG-M33, 2001, with the piecewise cubic interpolation of the
JCT-VC common test conditions, F. Bossen, JCTVC-L1100, 2013, that replaced the single cubic fit):

  BD-rate  = 10^m - 1 (in %), m the mean over the common quality interval of
             log10(rate_test) - log10(rate_reference), each curve interpolated as log10(rate)
             over quality by the shape-preserving piecewise cubic (PCHIP) through its points;
  BD-<Q>   = the mean of quality_test - quality_reference over the common log10(rate)
             interval, each curve interpolated as quality over log10(rate) the same way.

Both integrals are exact (the cubic pieces integrated in closed form). A curve is refused when
a row of it failed, when it has fewer than 4 points, when a rate or quality is missing, or when
rate and quality do not rise together (strictly); a delta is refused when the curves do not
overlap on its axis. The overlap of two curves on an axis is the length of their common interval
as a share of the smaller of the two ranges; a delta computed over less than --min-overlap of it
(default 0.5) is flagged with a warning, as it then rests on a small part of the curves.

Exit status: 0 when every row has its figures (warnings allowed), 1 when some were refused or
a dataset was skipped (no reference curve for it), 2 on unreadable tables or options.
"""

import argparse
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import bdcurves  # noqa: E402
import demofigures  # noqa: E402


def parse_args(argv):
    p = argparse.ArgumentParser(prog="bdrate.py", description="BD-rate and BD-PSNR between the curves of a "
                                "rate-quality table (scripts/demo.sh --codec).")
    p.add_argument("table", help="rate_quality.tsv")
    p.add_argument("--reference", metavar="MODE",
                   help="the reference curve's mode (default %s; with --anchor: the anchor's mode, needed only "
                        "when the anchor holds several curves of a dataset)" % bdcurves.BD_REFERENCE)
    p.add_argument("--anchor", metavar="FILE",
                   help="a table with the same columns holding the reference curve of each dataset; every mode "
                        "of TABLE is compared with it")
    p.add_argument("--quality", action="append", metavar="COLUMN",
                   help="the quality column (default Y; e.g. YUV, SSIM, IV-PSNR); repeated or separated by "
                        "commas: a table for each")
    p.add_argument("--min-overlap", type=float, default=bdcurves.MIN_OVERLAP, metavar="SHARE",
                   help="warn below this share of the smaller range (default %.1f)" % bdcurves.MIN_OVERLAP)
    p.add_argument("--out", metavar="TSV", help="also write the table here (bd_rate.tsv)")
    a = p.parse_args(argv)
    if not 0 <= a.min_overlap <= 1:
        p.error("--min-overlap must lie between 0 and 1")
    a.quality = [q for text in a.quality or ["Y"] for q in text.split(",") if q] or ["Y"]
    return a


def main(argv):
    a = parse_args(argv)
    try:
        header, rows = demofigures.read_table(a.table)
        anchor = None
        if a.anchor:
            anchor = (os.path.basename(a.anchor),) + demofigures.read_table(a.anchor)
        reference = a.reference if a.anchor else a.reference or bdcurves.BD_REFERENCE
        tables, notes = bdcurves.bd_tables(header, rows, reference, a.quality, anchor, a.min_overlap)
    except demofigures.TableError as e:
        print("bdrate: %s" % e, file=sys.stderr)
        return 2
    bd_rows = [r for _, found in tables for r in found]
    lines = bdcurves.bd_report(tables)
    if lines:
        print("\n".join(lines))
    for note in notes:
        print("BD-rate: " + note)
    if a.out:
        demofigures.write_table(a.out, demofigures.BD_COLUMNS, bd_rows)
    refused = any(r[-1].startswith("refused") or "; refused" in r[-1] for r in bd_rows)
    return 1 if refused or notes else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))

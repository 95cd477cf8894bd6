"""Exports the last ten minutes of a recording to MP4 (or .mkv, .mov).

usage: export_last_ten_minutes.py RECORDING OUTPUT
"""

import sys

import qelvano

with qelvano.open(sys.argv[1]) as rec:
    start = max(0, rec.duration - 10 * 60 * 1000)
    for path in rec.export(sys.argv[2], start=start):
        print(f"wrote {path} (from {start / 1000:.1f} s)")

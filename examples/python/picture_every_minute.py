"""Saves the picture shown at every full minute of a recording as a PNG file.

usage: picture_every_minute.py RECORDING OUTPUT_FOLDER [SECONDS_APART]
"""

import sys
from pathlib import Path

import qelvano

recording, out = sys.argv[1], Path(sys.argv[2])
apart_ms = int(float(sys.argv[3]) * 1000) if len(sys.argv) > 3 else 60_000
out.mkdir(parents=True, exist_ok=True)
with qelvano.open(recording) as rec:
    for t in range(0, rec.duration + 1, apart_ms):
        frame = rec.snapshot(t, out / f"at_{t // 1000:06d}s.png")
        print(f"{t / 1000:8.1f} s: picture of {frame.time / 1000:.3f} s")

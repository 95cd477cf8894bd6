"""Counts the key pictures of every recording in a folder.

usage: count_key_frames.py FOLDER
"""

import sys
from pathlib import Path

import qelvano

folder = Path(sys.argv[1])
for path in sorted(folder.glob("*.qvr")):
    try:
        with qelvano.open(path) as rec:
            print(f"{path.name}: {len(rec.key_frames)} key frames in {rec.duration / 1000:.1f} s")
    except qelvano.QelvanoError as e:
        print(f"{path.name}: not readable ({e})")

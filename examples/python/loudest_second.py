"""Finds the loudest second of a recording's sound (by RMS level).

usage: loudest_second.py RECORDING
"""

import sys

import numpy as np

import qelvano

with qelvano.open(sys.argv[1]) as rec:
    if rec.audio is None:
        sys.exit("the recording has no sound")
    energy = {}  # second -> (sum of squares, samples)
    for chunk in rec.sound():
        pcm = chunk.to_ndarray().astype(np.float64)
        s = chunk.time // 1000
        total, count = energy.get(s, (0.0, 0))
        energy[s] = (total + float(np.sum(pcm ** 2)), count + pcm.size)
    second, (total, count) = max(energy.items(), key=lambda kv: kv[1][0] / kv[1][1])
    rms = (total / count) ** 0.5
    print(f"loudest second: {second} s to {second + 1} s, "
          f"RMS {20 * np.log10(max(rms, 1) / 32768):.1f} dBFS")

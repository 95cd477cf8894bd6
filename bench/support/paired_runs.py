#!/usr/bin/env python3
"""Paired timing of whole programs: the sides' commands run in turn, round after round,
and each run is measured by the CPU time (user + system) of the process and all its
threads and children, from wait4's resource usage, and by its wall time.

    paired_runs.py ROUNDS NAME -- CMD ... [--- NAME -- CMD ...]...

Prints, per side, the median and quartiles of CPU and wall seconds, and the median and
quartiles of the per-round CPU ratio to the first side; exits non-zero when a run fails.
A command's {round} is replaced by the round number (so that outputs can be kept apart).
"""
import os
import subprocess
import sys
import time


def quartiles(values):
    v = sorted(values)

    def at(q):
        return v[int(q * (len(v) - 1) + 0.5)]

    return at(0.5), at(0.25), at(0.75)


def run(cmd):
    start = time.monotonic()
    proc = subprocess.Popen(cmd, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL)
    _, status, usage = os.wait4(proc.pid, 0)
    wall = time.monotonic() - start
    if status != 0:
        sys.exit(f"failed ({status}): {' '.join(cmd)}")
    return usage.ru_utime + usage.ru_stime, wall


def parse(args):
    sides = []
    for part in " ".join(["\x00" if a == "---" else a.replace(" ", "\x01") for a in args]).split("\x00"):
        words = [w.replace("\x01", " ") for w in part.split()]
        if "--" not in words:
            sys.exit("each side is NAME -- CMD ...")
        cut = words.index("--")
        sides.append((" ".join(words[:cut]), words[cut + 1:]))
    return sides


def main():
    rounds = int(sys.argv[1])
    sides = parse(sys.argv[2:])
    cpu = [[] for _ in sides]
    wall = [[] for _ in sides]
    for r in range(rounds):
        order = range(len(sides)) if r % 2 == 0 else reversed(range(len(sides)))
        for i in order:
            c, w = run([a.replace("{round}", str(r)) for a in sides[i][1]])
            cpu[i].append(c)
            wall[i].append(w)
    print(f"{'side':<28} {'CPU s':>9} {'[quartiles]':>17} {'wall s':>8} {'CPU / first side':>22}")
    for i, (name, _) in enumerate(sides):
        m, lo, hi = quartiles(cpu[i])
        wm, _, _ = quartiles(wall[i])
        rm, rlo, rhi = quartiles([c / f for c, f in zip(cpu[i], cpu[0])])
        print(f"{name:<28} {m:9.3f} [{lo:7.3f} {hi:7.3f}] {wm:8.3f}   x{rm:.3f} [{rlo:.3f} {rhi:.3f}]")


if __name__ == "__main__":
    main()

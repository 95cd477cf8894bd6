#!/usr/bin/env python3
"""Ratio table from voice_bench's JSON output (--benchmark_format=json, with or without
repetitions): samples per second of ours and of spandsp for each type, encode and decode,
and ours / spandsp. With repetitions each figure is the best of them (--median for the
median); on a shared machine the best run is the one least disturbed by other load."""
import json
import statistics
import sys
from collections import defaultdict

args = [a for a in sys.argv[1:] if a != "--median"]
pick = statistics.median if "--median" in sys.argv else max
runs = defaultdict(list)
for b in json.load(open(args[0]) if args else sys.stdin)["benchmarks"]:
    if b.get("run_type", "iteration") == "iteration":
        runs[b["run_name"] if "run_name" in b else b["name"]].append(b["items_per_second"])

types = sorted({int(n.split("/")[1][4:]) for n in runs}, key=lambda t: (t % 32, t))
print("| type | encode ours (Msample/s) | encode spandsp | ratio | decode ours | decode spandsp | ratio |")
print("|---|---|---|---|---|---|---|")
for t in types:
    row = [str(t)]
    for op in ("encode", "decode"):
        ours = pick(runs[f"{op}/type{t}/ours"]) / 1e6
        ref = pick(runs[f"{op}/type{t}/spandsp"]) / 1e6
        row += [f"{ours:.1f}", f"{ref:.1f}", f"{ours / ref:.2f}"]
    print("| " + " | ".join(row) + " |")

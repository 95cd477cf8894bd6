#!/usr/bin/env bash
# Frames per second of ffmpeg's yadif filter, single thread, on 720x576 and 1920x1080
# frames (the frames our 720x288 and 1920x540 fields make), for comparison with
# deinterlace_bench. Two test-pattern frames are looped, so the source costs little;
# the run with the null filter is subtracted. Each figure is the median of RUNS runs,
# pinned to CPU (default 2) when taskset is there; pin deinterlace_bench the same way.
set -euo pipefail

frames=${FRAMES:-1000}
runs=${RUNS:-5}
cpu=${CPU:-2}
pin=()
command -v taskset >/dev/null && pin=(taskset -c "$cpu")

user_seconds() {  # size filter
    "${pin[@]}" ffmpeg -hide_banner -nostdin -threads 1 -filter_threads 1 -benchmark \
        -f lavfi -i "testsrc2=s=$1:r=25:d=0.08,format=yuv420p,loop=loop=$((frames / 2 - 1)):size=2:start=0" \
        -vf "$2" -f null - 2>&1 | sed -n 's/.*bench: utime=\([0-9.]*\)s.*/\1/p'
}

median() { sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

for size in 720x576 1920x1080; do
    base=$(for _ in $(seq "$runs"); do user_seconds "$size" null; done | median)
    yadif=$(for _ in $(seq "$runs"); do user_seconds "$size" yadif; done | median)
    awk -v s="$size" -v n="$frames" -v b="$base" -v y="$yadif" \
        'BEGIN { printf "yadif %-9s %5d frames  %.3f s  %.1f frames/s\n", s, n, y - b, n / (y - b) }'
done

#!/usr/bin/env bash
# Hand-overs per picture through the exports, with the mutex counter preloaded, and the
# system calls per picture of each path under strace (which slows the run, not the count).
#   bench/engine/handover.sh BUILD [recording [pictures]]
set -euo pipefail
build=${1:?build directory}
recording=${2:-content/mpeg4_d1_short_v1.qvr}
pictures=${3:-100}
cd "$build"
LD_PRELOAD=$PWD/bench/engine/libmutex_count_preload.so ./bench/engine/handover_bench "$recording" "$pictures"
command -v strace >/dev/null || exit 0
for path in file depth0 live; do
  # The calls between the bench's two marks (getppid) are those of the measured pictures.
  strace -f -qq -o /tmp/handover.strace ./bench/engine/handover_bench "$recording" "$pictures" $path >/dev/null
  awk -v path=$path -v n="$pictures" '
    /getppid\(/ { marks++; next }
    marks == 1 && /^[0-9]+ +[a-z_0-9]+\(/ { calls++; split($2, f, "("); byName[f[1]]++ }
    END {
      line = sprintf("%s: %.2f system calls per picture:", path, calls / n)
      for (c in byName) line = line sprintf(" %s %.2f", c, byName[c] / n)
      print line
    }' /tmp/handover.strace
done

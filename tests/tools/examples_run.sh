#!/usr/bin/env bash
# Runs the examples built by package_test.sh: stream_pictures pushes a recording and must
# take every one of its pictures in the callback, the last one too; play_window plays one
# under Xvfb and must end on the library's end-of-file message.
#
# usage: examples_run.sh SCRATCH_DIR RECORDING PICTURES
set -euo pipefail
scratch=$1
recording=$2
pictures=$3
export LD_LIBRARY_PATH=$scratch/prefix/lib
export QELVANO_AUDIO=none
# A sanitized library (a sanitizer build) needs its runtime loaded first into hosts that
# are not sanitized themselves.
runtime=$(ldd "$scratch/prefix/lib/libqelvano.so" | awk '/libasan|libubsan|libtsan/ {print $3}' | paste -sd: -)
# Only into the examples: ThreadSanitizer's runtime does not start in the shells around
# them.
preload=(env)
[ -z "$runtime" ] || preload=(env "LD_PRELOAD=$runtime")

set +e
out=$(QELVANO_VIDEO=virtual timeout 120 "${preload[@]}" "$scratch/cmake/stream_pictures" "$recording" "$scratch/first.pgm" 2>&1)
status=$?
set -e
echo "$out"
[ $status -eq 0 ] || { echo "examples_run: stream_pictures failed ($status)" >&2; exit 1; }
grep -qx "pictures: $pictures" <<<"$out" || { echo "examples_run: expected $pictures pictures" >&2; exit 1; }
[ -s "$scratch/first.pgm" ] || { echo "examples_run: no first picture saved" >&2; exit 1; }

timeout 120 xvfb-run -a "${preload[@]}" "$scratch/cmake/play_window" "$recording" ||
  { echo "examples_run: play_window did not end on the end-of-file message" >&2; exit 1; }

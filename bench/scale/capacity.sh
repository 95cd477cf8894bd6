#!/bin/sh
# Runs the capacity benchmark from a build tree: makes the test content when it is
# missing, the 720p recording beside it, then the benchmark (arguments passed on).
# Usage: bench/scale/capacity.sh [BUILD_DIR] [--only=ROW] [--ports=N] [--memory]
set -e
build=${1:-build}
[ $# -gt 0 ] && shift
cd "$build"
[ -s content/mpeg4_d1_short_v1.qvr ] || ctest -R content.generate --output-on-failure
[ -s bench/scale/h264_720p_short_v1.qvr ] ||
  tools/mux/qelvano-mux -v content/es/h264_720p_4s.h264 -o bench/scale/h264_720p_short_v1.qvr
exec bench/scale/capacity_bench "$@"

#!/usr/bin/env bash
# Runs clang-tidy with the checks of .clang-tidy over the library's own sources (and the
# headers they include), from the compile commands of a configured build directory.
# Usage: scripts/tidy.sh [BUILD-DIR] (default: build). Exits non-zero on any finding.
set -euo pipefail
cd "$(dirname "$0")/.."

dir=${1:-build}
jobs=${QELVANO_JOBS:-$(nproc)}
if [[ ! -f $dir/compile_commands.json ]]; then
  echo "tidy: no $dir/compile_commands.json; configure the build first" >&2
  exit 2
fi
library='api asf audio deinterlace display engine format platform player voice'
# The tracked sources in a checkout, every source elsewhere (an unpacked archive).
# shellcheck disable=SC2086 # the folders are words
if git rev-parse --is-inside-work-tree > /dev/null 2>&1; then
  mapfile -t sources < <(git ls-files -- $library | grep '\.cpp$')
else
  mapfile -t sources < <(find $library -name '*.cpp' | sort)
fi
# The build is made by g++; clang-tidy reads its flags with clang, which does not know
# every g++ warning option.
run-clang-tidy -p "$dir" -j "$jobs" -quiet -extra-arg=-Wno-unknown-warning-option \
  "${sources[@]/#/$PWD/}" > "$dir/tidy.log" 2>&1 || {
  sed 's/\x1b\[[0-9;]*m//g' "$dir/tidy.log" | grep -E '(warning|error):' | sort -u >&2
  echo "tidy: findings above; the whole output is in $dir/tidy.log" >&2
  exit 1
}
echo "tidy: ${#sources[@]} sources clean"

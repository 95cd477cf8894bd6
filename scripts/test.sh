#!/usr/bin/env bash
# Builds the library and runs the whole suite twice: a plain optimised build, then a
# build under AddressSanitizer and UndefinedBehaviorSanitizer.
# Exits non-zero on any failure. QELVANO_TEST_PASSES=plain limits it to the first pass.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/setup.sh

jobs=$(nproc)
passes=${QELVANO_TEST_PASSES:-"plain sanitize"}
status=0

run_pass() {
  local name=$1 dir=$2
  shift 2
  echo "== $name build ($dir)"
  cmake -S . -B "$dir" -G Ninja "$@" >/dev/null
  cmake --build "$dir" -j "$jobs"
  echo "== $name tests"
  (cd "$dir" && ctest --output-on-failure -j "$jobs" --timeout 300) || status=1
}

for pass in $passes; do
  case $pass in
    plain)
      run_pass plain build -DCMAKE_BUILD_TYPE=RelWithDebInfo ;;
    sanitize)
      ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 \
      UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
      run_pass sanitize build-asan -DCMAKE_BUILD_TYPE=Debug \
        -DQELVANO_SANITIZE=address,undefined -DQELVANO_BENCH=OFF ;;
    *) echo "unknown pass $pass" >&2; exit 2 ;;
  esac
done
exit $status

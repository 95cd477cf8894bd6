#!/usr/bin/env bash
# Builds the library and runs the suite in three passes: a plain optimised build with
# every test and clang-tidy over the library (scripts/tidy.sh), a build under
# AddressSanitizer and UndefinedBehaviorSanitizer with every test, and a build under
# ThreadSanitizer with the tests of the threaded subsystems (platform, player, engine,
# display, audio) and the whole-library storms and soak. All three check the lock order
# (platform/mutex.h).
# Exits non-zero on any failure. QELVANO_TEST_PASSES picks the passes, e.g. "plain" or
# "plain tsan" (default: "plain sanitize tsan"); QELVANO_JOBS the parallel jobs (default:
# every core).
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/setup.sh

jobs=${QELVANO_JOBS:-$(nproc)}
export QELVANO_JOBS=$jobs
passes=${QELVANO_TEST_PASSES:-"plain sanitize tsan"}
tsan_labels='^(platform|player|engine|display|audio|integration)$'
status=0

# run_pass NAME DIR LABELS RUNNER CMAKE-ARGS...: configures and builds DIR, then runs the
# tests whose label matches the LABELS regex (empty: all), under RUNNER (empty: none).
run_pass() {
  local name=$1 dir=$2 labels=$3 runner=$4
  shift 4
  local select=()
  [[ -n $labels ]] && select=(-L "$labels")
  echo "== $name build ($dir)"
  cmake -S . -B "$dir" -G Ninja "$@" >/dev/null
  cmake --build "$dir" -j "$jobs"
  echo "== $name tests"
  # shellcheck disable=SC2086 # the runner is a command with its arguments
  (cd "$dir" && $runner ctest --output-on-failure -j "$jobs" --timeout 300 "${select[@]}") ||
    status=1
}

# ThreadSanitizer's runtime (gcc 12, clang 14) cannot place its shadow memory when the
# kernel randomises mmap addresses with more bits than it expects ("unexpected memory
# mapping"); there the pass runs without address randomisation. Prints the runner.
tsan_runner() {
  local probe=$1
  if "$probe" --gtest_list_tests >/dev/null 2>&1; then
    return
  fi
  if setarch "$(uname -m)" -R "$probe" --gtest_list_tests >/dev/null 2>&1; then
    echo "setarch $(uname -m) -R"
    return
  fi
  echo "ThreadSanitizer cannot run on this kernel:" >&2
  "$probe" --gtest_list_tests >&2 || true
  return 1
}

for pass in $passes; do
  case $pass in
    plain)
      run_pass plain build "" "" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQELVANO_LOCK_ORDER_CHECK=ON
      echo "== plain clang-tidy"
      scripts/tidy.sh build || status=1 ;;
    sanitize)
      ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 \
      UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
      run_pass sanitize build-asan "" "" -DCMAKE_BUILD_TYPE=Debug \
        -DQELVANO_SANITIZE=address,undefined -DQELVANO_BENCH=OFF ;;
    tsan)
      tsan_args=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DQELVANO_SANITIZE=thread -DQELVANO_BENCH=OFF
                 -DQELVANO_LOCK_ORDER_CHECK=ON)
      cmake -S . -B build-tsan -G Ninja "${tsan_args[@]}" >/dev/null
      cmake --build build-tsan -j "$jobs" --target platform_core_test
      runner=$(tsan_runner build-tsan/tests/platform/platform_core_test) || { status=1; continue; }
      TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 \
      run_pass tsan build-tsan "$tsan_labels" "$runner" "${tsan_args[@]}" ;;
    *) echo "unknown pass $pass" >&2; exit 2 ;;
  esac
done
exit $status

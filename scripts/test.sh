#!/usr/bin/env bash
# Installs what is needed, builds, and runs every test:
#   1. the plain tree (build/): peer, db, gui and e2e tests, then the
#      gui label again on X servers (xvfb-run), one server per job, and the
#      print server's tests again in a Russian session;
#   2. build-asan/: the unit tests under AddressSanitizer + UndefinedBehaviorSanitizer;
#   3. build-tsan/: the concurrency tests under ThreadSanitizer;
#   4. build-fuzz/ (clang): every fuzz target for 20 seconds over its seeds.
# VL_BUILD_JOBS, when set, caps both the compile jobs and the test programs
# run at once (for a machine shared with others); otherwise all cores are used.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
# Before anything is installed or built, as run.sh does.
source "$root/scripts/folder-path.sh"
check_folder_path "test.sh: the checkout" "$root" || exit 1
jobs=${VL_BUILD_JOBS:-$(nproc)}

"$root/scripts/install-deps.sh" all

run_ctest() {
  local dir=$1; shift
  ctest --test-dir "$dir" --output-on-failure --no-tests=ignore -j "$jobs" "$@"
}

# The gui label again on X servers, one per job, each running its share of
# the programs one at a time (they activate windows, and without a window
# manager that is per server). ctest adds each program's private print
# server to the share that runs it.
gui_on_x_servers() {
  local names=() logs=() pids=() status=0 i k pattern
  mapfile -t names < <(ctest --test-dir "$root/build" -N -L gui | sed -n 's/^ *Test *#[0-9]*: //p' | grep -v '\.cupsd-')
  for ((i = 0; i < jobs && i < ${#names[@]}; i++)); do
    pattern=
    for ((k = i; k < ${#names[@]}; k += jobs)); do pattern+="${pattern:+|}${names[$k]}"; done
    logs+=("$(mktemp)")
    # -noreset: a server that resets when its last client leaves drops a
    # client still connecting then, such as the next test's program.
    VL_QPA_PLATFORM=xcb xvfb-run -a -s "-screen 0 1280x1024x24 -noreset" ctest --test-dir "$root/build" --output-on-failure -R "^($pattern)\$" \
      >"${logs[-1]}" 2>&1 &
    pids+=($!)
    sleep 1  # xvfb-run -a takes the first free display: one start at a time
  done
  for i in "${!pids[@]}"; do
    wait "${pids[$i]}" || status=1
    cat "${logs[$i]}"
    rm -f "${logs[$i]}"
  done
  return "$status"
}

echo "== plain build: all tests but the unit and concurrency tests (run in the sanitizer trees below)"
# Configured as scripts/run.sh configures it: neither reconfigures for the other.
VL_PLAIN_UNIT_TESTS=OFF "$root/scripts/build.sh" plain
run_ctest "$root/build"
gui_on_x_servers

echo "== plain build: the print server's tests, run.sh's print server among them, in a Russian session"
# Many desktops set LC_MESSAGES or LANG to the operator's language, and the
# CUPS tools word their answers in it: the print server and its tests must
# read none of those words.
(
  unset LC_ALL LANGUAGE
  export LANG=ru_RU.UTF-8 LC_MESSAGES=ru_RU.UTF-8
  run_ctest "$root/build" -R '^testing_cups_'
)

echo "== ASan+UBSan build: unit tests"
"$root/scripts/build.sh" asan unit_tests
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1 \
LSAN_OPTIONS="suppressions=$root/cmake/lsan.supp" \
  run_ctest "$root/build-asan" -L unit

echo "== TSan build: concurrency tests"
"$root/scripts/build.sh" tsan concurrency_tests
TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 suppressions=$root/cmake/tsan.supp" \
  run_ctest "$root/build-tsan" -L concurrency

echo "== fuzz build (clang, libFuzzer with ASan+UBSan): each target 20 seconds on its seeds"
"$root/scripts/build.sh" fuzz fuzz_targets
run_ctest "$root/build-fuzz" -L fuzz

echo "== all tests passed"

#!/usr/bin/env bash
# Runs one fuzz target: first every kept regression input and every seed,
# then new inputs until SECONDS have passed. New inputs go to WORK/corpus,
# a failing input to WORK/artifacts (keep it in the regressions folder once
# the fault is mended). Exits non-zero when an input fails.
# Usage: run_target.sh EXECUTABLE SEED_DIR REGRESSION_DIR WORK_DIR SECONDS
set -euo pipefail
exe=$1 seeds=$2 regressions=$3 work=$4 seconds=$5
mkdir -p "$work/corpus" "$work/artifacts"
dirs=("$work/corpus" "$seeds")
[ -d "$regressions" ] && dirs+=("$regressions")
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
exec "$exe" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
  -artifact_prefix="$work/artifacts/" "${dirs[@]}"

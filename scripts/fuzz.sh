#!/usr/bin/env bash
# Builds one fuzz target in the fuzz tree (build-fuzz/, clang) and runs it over
# its seeds and kept regression inputs for SECONDS.
# Usage: scripts/fuzz.sh TARGET SECONDS      e.g. scripts/fuzz.sh token_crl 600
# TARGET is a name from fuzz/CMakeLists.txt (without the fuzz_ prefix).
# VL_BUILD_JOBS limits the compile jobs, as for scripts/build.sh.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
if [ $# -ne 2 ]; then
  echo "usage: $0 TARGET SECONDS" >&2
  exit 2
fi
target=$1 seconds=$2
"$root/scripts/build.sh" fuzz "fuzz_$target"
tree="$root/build-fuzz"
export OPENSSL_CONF="$tree/testing/plain.cnf"
exec "$root/fuzz/run_target.sh" "$tree/fuzz/fuzz_$target" "$tree/fuzz/seeds/$target" \
  "$root/fuzz/regressions/$target" "$tree/fuzz/work/$target" "$seconds"

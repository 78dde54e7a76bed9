#!/usr/bin/env bash
# Configures and builds a tree. Usage: scripts/build.sh [plain|asan|tsan|fuzz] [target...]
# VL_BUILD_JOBS limits parallel compile jobs (default: Ninja's choice).
# VL_PLAIN_UNIT_TESTS=OFF leaves the programs that run only as unit or
# concurrency tests out of the plain tree (scripts/test.sh runs them in the
# sanitizer trees); default ON.
#   plain -> build/        asan -> build-asan/        tsan -> build-tsan/
#   fuzz  -> build-fuzz/ (clang, libFuzzer with ASan+UBSan; target fuzz_targets builds them all)
# Each tree lies beside the others, never inside one: the plain tree writes a
# folder under build/ for every source folder (build/fuzz among them), and a
# tree nested there would share its generated files and its test list.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
kind=${1:-plain}
shift || true
case "$kind" in
  plain) dir="$root/build"; sanitizer="" ;;
  asan)  dir="$root/build-asan"; sanitizer="asan" ;;
  tsan)  dir="$root/build-tsan"; sanitizer="tsan" ;;
  fuzz)  dir="$root/build-fuzz"; sanitizer="" ;;
  *) echo "usage: $0 [plain|asan|tsan|fuzz] [target...]" >&2; exit 2 ;;
esac
# Trees that an older layout nested in build/ go, the fuzz tree's corpora and
# failing inputs moved into build-fuzz/ first.
"$root/scripts/retire-nested-trees.sh" "$root"
options=(-DVL_SANITIZER="$sanitizer" -DVL_PLAIN_UNIT_TESTS="${VL_PLAIN_UNIT_TESTS:-ON}")
[ "$kind" = fuzz ] && options+=(-DVL_FUZZ=ON -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++)
cmake -S "$root" -B "$dir" -G Ninja "${options[@]}" >/dev/null
jobs=()
[ -n "${VL_BUILD_JOBS:-}" ] && jobs=(-j "$VL_BUILD_JOBS")
if [ $# -gt 0 ]; then
  cmake --build "$dir" "${jobs[@]}" --target "$@"
else
  cmake --build "$dir" "${jobs[@]}"
fi

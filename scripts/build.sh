#!/usr/bin/env bash
# Configures and builds a tree. Usage: scripts/build.sh [plain|asan|tsan] [target...]
# VL_BUILD_JOBS limits parallel compile jobs (default: Ninja's choice).
#   plain -> build/        asan -> build/asan/        tsan -> build/tsan/
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
kind=${1:-plain}
shift || true
case "$kind" in
  plain) dir="$root/build"; sanitizer="" ;;
  asan)  dir="$root/build/asan"; sanitizer="asan" ;;
  tsan)  dir="$root/build/tsan"; sanitizer="tsan" ;;
  *) echo "usage: $0 [plain|asan|tsan] [target...]" >&2; exit 2 ;;
esac
cmake -S "$root" -B "$dir" -G Ninja -DVL_SANITIZER="$sanitizer" >/dev/null
jobs=()
[ -n "${VL_BUILD_JOBS:-}" ] && jobs=(-j "$VL_BUILD_JOBS")
if [ $# -gt 0 ]; then
  cmake --build "$dir" "${jobs[@]}" --target "$@"
else
  cmake --build "$dir" "${jobs[@]}"
fi

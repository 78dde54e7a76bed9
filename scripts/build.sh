#!/usr/bin/env bash
# Configures and builds a tree. Usage: scripts/build.sh [plain|asan|tsan] [target...]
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
if [ $# -gt 0 ]; then
  cmake --build "$dir" --target "$@"
else
  cmake --build "$dir"
fi

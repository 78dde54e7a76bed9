#!/usr/bin/env bash
# The fuzz targets that make a folder of their own in /tmp leave nothing
# there: each runs a few inputs on a /tmp of its own (a fresh tmpfs in a
# mount namespace of its own, so that other programs' files there neither
# count nor matter), which must be empty once the target has ended.
# Usage: leaves_no_folder_test.sh TARGET...
set -euo pipefail
namespace=(unshare --mount --propagation private)
[ "$(id -u)" = 0 ] || namespace+=(--map-root-user)
status=0
for target in "$@"; do
  left=$("${namespace[@]}" sh -c '
    mount -t tmpfs tmpfs /tmp
    "$1" -runs=50 -seed=1 -timeout=10 >/dev/null 2>&1 || echo "the target failed: $1"
    ls -A /tmp' leaves-no-folder "$target")
  if [ -n "$left" ]; then
    echo "$target left in /tmp: $left"
    status=1
  fi
done
exit "$status"

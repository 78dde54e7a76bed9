#!/usr/bin/env bash
# Removes the build trees that an older layout nested in build/ (build/asan,
# build/tsan, build/fuzz): a fuzz tree there rewrote the plain tree's own
# build/fuzz, whose test list then named every test twice. The fuzz tree's
# work folder is kept: its corpora, and any failing input not yet kept in
# fuzz/regressions/, move into the work folder of today's fuzz tree
# (build-fuzz/fuzz/work, where scripts/fuzz.sh and the fuzz tests look),
# beside what is there. A file whose name is taken there by other content
# moves into a dated folder beside the targets' folders instead; a file that
# is there already stays once. What moved where is said on stderr.
# Usage: scripts/retire-nested-trees.sh ROOT (the checkout; scripts/build.sh calls it)
set -euo pipefail
root=$1

# Moves every file under $1 to the same place under $2.
keep_fuzz_work() {
  local from=$1 to=$2 taken="" rel files moved=0 present=0 clashed=0
  mapfile -d '' files < <(cd "$from" && find . -type f -print0)
  for rel in ${files[@]+"${files[@]}"}; do
    rel=${rel#./}
    if [ ! -e "$to/$rel" ]; then
      mkdir -p "$(dirname "$to/$rel")"
      mv "$from/$rel" "$to/$rel"
      moved=$((moved + 1))
    elif cmp -s "$from/$rel" "$to/$rel"; then
      present=$((present + 1))
    else
      taken=${taken:-$to/from-build-fuzz-$(date +%Y%m%d-%H%M%S)}
      mkdir -p "$(dirname "$taken/$rel")"
      mv "$from/$rel" "$taken/$rel"
      clashed=$((clashed + 1))
    fi
  done
  echo "retire-nested-trees: $root/build/fuzz is a fuzz tree of the older layout and goes;" \
       "its work folder $from is kept: $moved file(s) moved into $to" >&2
  [ "$present" -eq 0 ] || echo "retire-nested-trees: $present file(s) were in $to already" >&2
  [ "$clashed" -eq 0 ] || echo "retire-nested-trees: $clashed file(s) whose names $to holds for" \
                               "other content moved into $taken" >&2
  return 0
}

for nested in asan tsan fuzz; do
  tree=$root/build/$nested
  [ -f "$tree/CMakeCache.txt" ] || continue
  if [ "$nested" = fuzz ] && [ -d "$tree/fuzz/work" ]; then
    keep_fuzz_work "$tree/fuzz/work" "$root/build-fuzz/fuzz/work"
  fi
  rm -rf "${tree:?}"
done

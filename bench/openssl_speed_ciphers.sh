#!/usr/bin/env bash
# `openssl speed -evp` for the eleven ciphers both engines offer: ours (the
# dynamic engine of a build tree) against Debian's GOST engine, each run in
# turn so that both meet the same machine load. Prints MB/s and the ratio
# ours / Debian's. Usage: bench/openssl_speed_ciphers.sh [BUILD_DIR] [BYTES] [SECONDS]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
bytes=${2:-16384}
seconds=${3:-1}
ours=$build/engine/vlengine.cnf
peer=$build/testing/gost-peer.cnf
for conf in "$ours" "$peer"; do
  [ -f "$conf" ] || { echo "missing $conf: build the tree first" >&2; exit 1; }
done

# MB/s (10^6 bytes) of one run; openssl prints thousands of bytes per second.
speed() {
  OPENSSL_CONF=$1 openssl speed -evp "$2" -bytes "$bytes" -seconds "$seconds" 2>/dev/null |
    awk -v c="$2" '$1 == c { v = $2; sub(/k$/, "", v); printf "%.1f", v / 1000 }'
}

printf '%-16s %12s %12s %8s\n' cipher "ours MB/s" "Debian MB/s" ratio
for c in gost89 gost89-cnt gost89-cnt-12 gost89-cbc kuznyechik-ecb kuznyechik-cbc kuznyechik-cfb \
         kuznyechik-ofb kuznyechik-ctr magma-cbc magma-ctr; do
  o=$(speed "$ours" "$c")
  p=$(speed "$peer" "$c")
  printf '%-16s %12s %12s %8s\n' "$c" "$o" "$p" "$(awk -v o="$o" -v p="$p" 'BEGIN { if (p > 0) printf "%.2f", o / p }')"
done

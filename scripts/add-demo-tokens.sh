#!/usr/bin/env bash
# Adds demo user tokens to the workstation's simulated token bus: tokens like
# the three of the first run, which accept the demo firmware image
# (build/demo/firmware.bin). Usage: scripts/add-demo-tokens.sh [COUNT]
# (default 1); the bus is VLTOKEN_BUS, by default build/tokenbus. The
# workstation sees them at once.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
source "$root/scripts/demo-tokens.sh"
add_demo_user_tokens "${1:-1}"

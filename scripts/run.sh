#!/usr/bin/env bash
# Installs what is needed, builds, and starts the workstation on its embedded
# defaults (simulated tokens, a local SQLite database through ODBC).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)

"$root/scripts/install-deps.sh"
"$root/scripts/build.sh" plain

program="$root/build/telvoinit"
"$root/scripts/first_run_database.sh" "$(dirname "$program")"

# Every request names the bank CA's host in its CRL distribution point, and
# the workstation refuses to build one without it: a settings.ini that has no
# host gets the demo host of the simulated set-up (a host that is set stays).
settings="$(dirname "$program")/settings.ini"
if [ -f "$settings" ] && ! grep -q '^CaHost=' "$settings"; then
  printf '\n[Certificate]\nCaHost=ca.bank.local\n' >> "$settings"
fi

# The envelope printer; stopped again when this script ends.
source "$root/scripts/print-server.sh"
start_print_server "$(dirname "$program")"

if [ ! -x "$program" ]; then
  echo "The workstation program is not built yet: the user interface has not landed."
  echo "What exists is built under $root/build and tested by scripts/test.sh."
  exit 0
fi
"$program" "$@"

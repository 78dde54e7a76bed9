#!/usr/bin/env bash
# Installs what is needed, builds, and starts the workstation on its embedded
# defaults (simulated tokens, a local SQLite database through ODBC, a private
# print server). What the first run makes is kept and reused: settings.ini,
# the database and the token bus are never overwritten.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
source "$root/scripts/demo-tokens.sh"
check_display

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

prepare_token_bus "$(dirname "$program")"

# The envelope printer; stopped again when this script ends.
source "$root/scripts/print-server.sh"
start_print_server "$(dirname "$program")"

# Not exec'd: the print server is stopped when the workstation has ended.
"$program" "$@"

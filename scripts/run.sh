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

ensure_demo_ca_host "$(dirname "$program")/settings.ini"
prepare_token_bus "$(dirname "$program")"

# The envelope printer; stopped again when this script ends.
source "$root/scripts/print-server.sh"
start_print_server "$(dirname "$program")"

# Not exec'd: the print server is stopped when the workstation has ended.
"$program" "$@"

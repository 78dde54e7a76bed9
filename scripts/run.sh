#!/usr/bin/env bash
# Installs what is needed, builds, and starts the workstation on its embedded
# defaults (simulated tokens, a local SQLite database through ODBC, a private
# print server). What the first run makes is kept and reused: settings.ini,
# the database and the token bus are never overwritten.
# The program itself refuses, before Qt loads a platform, a start without a
# display and Qt's VNC platform, and says how to run it instead.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
# Before anything is installed or built: a path the build cannot take would
# otherwise end in hundreds of CMake errors that do not name the folder.
source "$root/scripts/folder-path.sh"
check_folder_path "run.sh: the checkout" "$root" || exit 1
source "$root/scripts/demo-tokens.sh"

# What building and running takes, no more (scripts/test.sh installs the rest).
"$root/scripts/install-deps.sh" run
# Only what runs here: the program, its device-service helper, the token
# module, vltoken, the demo-token maker and the print server's IPP client. The tree is configured as
# scripts/test.sh configures it, so neither script undoes the other's set-up.
VL_PLAIN_UNIT_TESTS=OFF "$root/scripts/build.sh" plain telvoinit telvoinithelper64 vlpkcs11ext vltoken vl_demo_tokens vl_ipp_client

program="$root/build/telvoinit"
prepare_first_run "$(dirname "$program")"

# The envelope printer; stopped again when this script ends.
source "$root/scripts/print-server.sh"
start_print_server "$(dirname "$program")"

# Not exec'd: the print server is stopped when the workstation has ended.
"$program" "$@"

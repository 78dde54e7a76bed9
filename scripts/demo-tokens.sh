# Sourced by run.sh: the simulated tokens the workstation works with.
#
# prepare_first_run PROGRAM_DIR
#   Everything the workstation starts on, made on the first run and kept on
#   later ones: the database and settings.ini (first_run_database.sh), the
#   demo CA host, the token bus and the demo folder (below).
#
# prepare_token_bus PROGRAM_DIR
#   Exports VLTOKEN_BUS (a value the caller set is kept; by default the
#   folder "tokenbus" of the build tree). Where there is no bus yet, or on a
#   bus without any token, it makes the demo set
#   (build/testing/program/vl_demo_tokens): an
#   administrator token "RuvevInit" ready for use (user PIN 12345678), its
#   certificate issued by a demo CA below a demo root, and three user
#   tokens; the demo root and CA go into the SQLite database of
#   PROGRAM_DIR, unless it lists them already (a first run on another bus).
#   All of it is test material made by openssl with Debian's
#   GOST engine, no bank's. A bus that holds tokens is left as it is.
#
# add_demo_user_tokens COUNT
#   Adds COUNT user tokens like the demo set's to the bus (VLTOKEN_BUS, by
#   default as prepare_token_bus sets it), with the next free serials, and
#   lists the bus. Refused before the first run has built the demo set's
#   maker and made the set on the bus.
#
# answer_admin_request REQUEST
#   The demo CA's answer to the administrator token's certificate request
#   in the file, as a bank's CA gives it (vl_demo_tokens
#   --answer-admin-request): the certificate goes beside the request, its
#   path alone on standard output. Refused before the first run has built
#   the demo set's maker.
#
# ensure_demo_ca_host SETTINGS_FILE
#   Every request names the bank CA's host in its CRL distribution point, and
#   the workstation refuses to build one without it: a settings.ini without
#   the key CaHost in its group [Certificate] gets the demo host of the
#   simulated set-up. A host that is set stays, however its line is spaced:
#   the program reads "CaHost = x" as well, and a second [Certificate] group
#   appended after it would win.
#
# prepare_demo_folder PROGRAM_DIR
#   PROGRAM_DIR/demo holds what an operator loads on the demo workstation:
#   a current CRL of the demo root and of the demo CA (root.crl, ca.crl), a
#   firmware image the demo user tokens accept (firmware.bin) and a signed
#   business-system list (business-systems.cms); beside them the two
#   certificates (root.pem, ca.pem), which the page lists from the database
#   already (prepare_token_bus put them there); no private key. Files there
#   are kept; a CRL about to expire is issued anew.

prepare_first_run() {
  local program_dir=$1
  "$root/scripts/first_run_database.sh" "$program_dir"
  ensure_demo_ca_host "$program_dir/settings.ini"
  prepare_token_bus "$program_dir"
  prepare_demo_folder "$program_dir"
}

prepare_demo_folder() {
  local folder=$1/demo
  "$root/build/testing/program/vl_demo_tokens" --demo-folder "$folder"
  echo "What an operator loads (the CRLs, a firmware image, a business-system list; the root and CA certificates are listed from the database already): $folder"
}

use_token_bus() {
  export VLTOKEN_BUS=${VLTOKEN_BUS:-$root/build/tokenbus}
}

# True when the bus holds no token: vltoken list answers 3, making nothing,
# where there is no bus yet, and lists no line on a bus without tokens. Any
# other failure (a bus refused) is not "empty": the caller's next use of the
# bus says why.
token_bus_is_empty() {
  local listing status=0
  listing=$("$root/build/vltoken" list 2>/dev/null) || status=$?
  [ "$status" -eq 3 ] || { [ "$status" -eq 0 ] && [ -z "$listing" ]; }
}

prepare_token_bus() {
  local program_dir=$1 build=$root/build
  use_token_bus
  if token_bus_is_empty; then
    "$build/testing/program/vl_demo_tokens" --database "$program_dir/telvoinit.db"
  fi
  echo "Simulated tokens on $VLTOKEN_BUS (build/vltoken plugs, unplugs and creates them):"
  "$build/vltoken" list
}

# True when the first run has built the demo set's maker and vltoken; else
# says so.
demo_maker_built() {
  if [ ! -x "$root/build/testing/program/vl_demo_tokens" ] || [ ! -x "$root/build/vltoken" ]; then
    echo "The demo tokens' maker is not built yet: run ./scripts/run.sh once first." >&2
    return 1
  fi
}

add_demo_user_tokens() {
  local count=$1 maker=$root/build/testing/program/vl_demo_tokens
  demo_maker_built || return 1
  use_token_bus
  # On an empty bus the first run makes the whole demo set, administrator
  # token included, but only while the bus holds no token at all.
  if token_bus_is_empty; then
    echo "The token bus $VLTOKEN_BUS holds no token yet: run ./scripts/run.sh once first." >&2
    return 1
  fi
  "$maker" --add-user-tokens "$count"
  echo "Simulated tokens on $VLTOKEN_BUS (serial, the same in the window's digits, slot, state, label):"
  "$root/build/vltoken" list
}

answer_admin_request() {
  demo_maker_built || return 1
  "$root/build/testing/program/vl_demo_tokens" --answer-admin-request "$1"
}

ensure_demo_ca_host() {
  local settings=$1
  [ -f "$settings" ] || return 0
  if ! awk '
      /^[[:space:]]*\[/ { group = $0; gsub(/^[[:space:]]*\[|\][[:space:]]*$/, "", group); next }
      group == "Certificate" && /^[[:space:]]*CaHost[[:space:]]*=/ { found = 1 }
      END { exit !found }' "$settings"; then
    printf '\n[Certificate]\nCaHost=ca.bank.local\n' >> "$settings"
  fi
}

# Sourced by run.sh: the envelope printer the workstation prints to.
#
# start_print_server PROGRAM_DIR
#   Unless CUPS_SERVER already names a scheduler, starts a private CUPS
#   scheduler (testing/cups/private-cupsd.sh) that answers the caller alone,
#   with one raw queue "Envelopes" that writes each job to
#   PROGRAM_DIR/printed-envelopes (readable by the caller alone), exports
#   CUPS_SERVER, and stops the scheduler by its pid when the shell exits,
#   once it has written the envelopes it holds. The script asks the
#   scheduler through build/testing/cups/vl_ipp_client, which run.sh builds.

print_server_state=
# How long an ending run waits for the scheduler to write its envelopes:
# long enough for any real batch, short enough not to hang a site at exit.
print_server_drain_seconds=120

print_server_script() {
  VL_IPP_CLIENT="$root/build/testing/cups/vl_ipp_client" "$root/testing/cups/private-cupsd.sh" "$@"
}

stop_print_server() {
  if [ -n "$print_server_state" ]; then
    # The workstation may end a moment after it handed its last envelopes
    # over; a stop now would cancel them. The drain names those it cannot
    # wait for, which the stop then cancels.
    print_server_script drain "$print_server_state" "$print_server_drain_seconds" || true
    print_server_script stop "$print_server_state" || true
    print_server_state=
  fi
}

start_print_server() {
  local program_dir=$1
  if [ -n "${CUPS_SERVER:-}" ]; then
    echo "Printing to the CUPS scheduler at $CUPS_SERVER"
    return 0
  fi
  local jobs="$program_dir/printed-envelopes" line
  # A fresh folder of our own (mode 0700), used as it is: its name shows in
  # ps, and a folder removed and made again could be another user's by then.
  print_server_state=$(mktemp -d /tmp/telvoinit-cupsd.XXXXXX)
  trap stop_print_server EXIT
  line=$(print_server_script start "$print_server_state" "$jobs" Envelopes)
  export "${line?}"
  echo "Envelopes are printed to $jobs (private CUPS scheduler at $CUPS_SERVER)"
}

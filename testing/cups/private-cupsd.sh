#!/usr/bin/env bash
# A private CUPS scheduler with one raw queue whose jobs land as files.
#
#   private-cupsd.sh start STATE_DIR JOBS_DIR [QUEUE]
#       Starts cupsd with its own configuration, spool and socket in
#       STATE_DIR (created; a server left there by an earlier start is
#       stopped first) and one raw queue, "Envelopes" unless QUEUE is given,
#       whose backend writes job N to JOBS_DIR/<UTC time>-job-N.data (the
#       bytes as delivered, e.g. 20261217-093005-job-3.data) and
#       JOBS_DIR/<UTC time>-job-N.meta (title, then content type); a name
#       taken already (a restarted scheduler numbers from 1 again) gets -2,
#       -3 ... appended, so no earlier job's file is ever replaced.
#       Prints "CUPS_SERVER=STATE_DIR/socket" when the scheduler answers.
#   private-cupsd.sh stop STATE_DIR
#       Stops that cupsd by its pid and removes STATE_DIR; JOBS_DIR stays
#       unless it lies inside STATE_DIR.
#
# As root the scheduler runs as nobody (setpriv), so STATE_DIR and JOBS_DIR
# must be reachable by nobody. The socket path must stay under 108 bytes,
# so keep STATE_DIR short (under /tmp, say).
set -euo pipefail

die() { echo "private-cupsd: $*" >&2; exit 1; }

server_pid() {
  local pidfile=$1/cupsd.pid
  [ -f "$pidfile" ] || return 1
  local pid
  pid=$(cat "$pidfile")
  # Only our own scheduler: the pid must still be a cupsd on our configuration.
  [ -n "$pid" ] && [ -r "/proc/$pid/cmdline" ] &&
    tr '\0' ' ' <"/proc/$pid/cmdline" | grep -q -- "$1/cupsd.conf" || return 1
  echo "$pid"
}

# Refuses a folder that holds something other than a private scheduler's files.
check_ours() {
  [ ! -e "$1" ] || [ -f "$1/cupsd.conf" ] || [ -z "$(ls -A "$1")" ] ||
    die "$1 is not a private cupsd folder; left alone"
}

stop_server() {
  local state=$1 pid
  if pid=$(server_pid "$state"); then
    kill -TERM "$pid" 2>/dev/null || true
    for _ in $(seq 200); do
      kill -0 "$pid" 2>/dev/null || break
      sleep 0.05
    done
    kill -0 "$pid" 2>/dev/null && kill -KILL "$pid" 2>/dev/null || true
  fi
  rm -f "$state/cupsd.pid"
}

write_configuration() {
  local state=$1 jobs=$2 queue=$3
  mkdir -p "$state"/{bin/backend,spool,cache,run,tmp,log}
  ln -sfn /usr/lib/cups/daemon "$state/bin/daemon"
  cat >"$state/bin/backend/vlcapture" <<'BACKEND'
#!/bin/sh
# Writes each job to the folder named by the device URI, complete or not at
# all, under a name no other job had: job numbers start again at 1 with every
# new scheduler, so the name carries the time too.
[ $# -eq 0 ] && { echo 'direct vlcapture "Unknown" "Job capture"'; exit 0; }
dir=${DEVICE_URI#vlcapture:}
part="$dir/.job-$1"
failed() { rm -f "$part.data" "$part.meta"; exit 1; }  # no envelope left half-written
if [ -n "$6" ]; then cat "$6" >"$part.data"; else cat >"$part.data"; fi || failed
printf '%s\n%s\n' "$3" "$CONTENT_TYPE" >"$part.meta" || failed
stamp=$(date -u +%Y%m%d-%H%M%S)
name="$stamp-job-$1"
n=1
while [ -e "$dir/$name.data" ] || [ -e "$dir/$name.meta" ]; do
  n=$((n + 1))
  name="$stamp-job-$1-$n"
done
mv "$part.meta" "$dir/$name.meta" && mv "$part.data" "$dir/$name.data"
BACKEND
  chmod 755 "$state/bin/backend/vlcapture"
  cat >"$state/cupsd.conf" <<CONF
Listen $state/socket
LogLevel warn
Browsing No
WebInterface No
DefaultAuthType None
# The documents are PINs: keep none of them once printed.
PreserveJobFiles No
PreserveJobHistory Yes
ErrorPolicy abort-job
<Location />
  Order allow,deny
  Allow all
</Location>
<Policy default>
  JobPrivateAccess default
  JobPrivateValues default
  SubscriptionPrivateAccess default
  SubscriptionPrivateValues default
  <Limit All>
    Order deny,allow
  </Limit>
</Policy>
CONF
  cat >"$state/cups-files.conf" <<CONF
ServerRoot $state
ServerBin $state/bin
RequestRoot $state/spool
CacheDir $state/cache
StateDir $state/run
TempDir $state/tmp
ErrorLog $state/log/error_log
AccessLog $state/log/access_log
PageLog $state/log/page_log
FileDevice No
CONF
  cat >"$state/printers.conf" <<CONF
<DefaultPrinter $queue>
Info $queue
DeviceURI vlcapture:$jobs
State Idle
Accepting Yes
Shared No
</DefaultPrinter>
CONF
}

start() {
  local state=$1 jobs=$2 queue=${3:-Envelopes}
  command -v cupsd >/dev/null || [ -x /usr/sbin/cupsd ] || die "cupsd is not installed (cups-daemon)"
  case $state in /*) ;; *) state=$PWD/$state ;; esac
  case $jobs in /*) ;; *) jobs=$PWD/$jobs ;; esac
  [ ${#state} -le 90 ] || die "state folder path too long for a socket: $state"
  check_ours "$state"
  stop_server "$state"
  rm -rf "$state"
  mkdir -p "$state" "$jobs"
  write_configuration "$state" "$jobs" "$queue"

  # Only the scheduler's user (and root) reaches its socket.
  chmod 700 "$state"
  local run_as=()
  if [ "$(id -u)" -eq 0 ]; then
    chown -R nobody:nogroup "$state"
    chown nobody:nogroup "$jobs"
    run_as=(setpriv --reuid=nobody --regid=nogroup --clear-groups)
    "${run_as[@]}" test -w "$jobs" -a -x "$jobs" || die "$jobs is not writable by nobody"
  fi
  "${run_as[@]}" /usr/sbin/cupsd -f -c "$state/cupsd.conf" -s "$state/cups-files.conf" \
    </dev/null >>"$state/log/cupsd.out" 2>&1 &
  echo $! >"$state/cupsd.pid"

  for _ in $(seq 200); do
    if [ -S "$state/socket" ] && CUPS_SERVER="$state/socket" lpstat -r 2>/dev/null | grep -q "is running"; then
      echo "CUPS_SERVER=$state/socket"
      return 0
    fi
    kill -0 "$(cat "$state/cupsd.pid")" 2>/dev/null || break
    sleep 0.05
  done
  cat "$state/log/cupsd.out" "$state/log/error_log" >&2 2>/dev/null || true
  stop_server "$state"
  die "cupsd did not start"
}

case ${1:-} in
  start) [ $# -ge 3 ] || die "usage: $0 start STATE_DIR JOBS_DIR [QUEUE]"; start "$2" "$3" "${4:-}" ;;
  stop)  [ $# -eq 2 ] || die "usage: $0 stop STATE_DIR"; check_ours "$2"; stop_server "$2"; rm -rf "$2" ;;
  *) die "usage: $0 start STATE_DIR JOBS_DIR [QUEUE] | stop STATE_DIR" ;;
esac

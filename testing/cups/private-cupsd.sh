#!/usr/bin/env bash
# A private CUPS scheduler with one raw queue whose jobs land as files. It
# answers the account that started it alone: its documents are PINs.
#
#   private-cupsd.sh start STATE_DIR JOBS_DIR [QUEUE]
#       Starts cupsd with its socket in STATE_DIR and its configuration,
#       spool and logs in STATE_DIR/server, and one raw queue, "Envelopes"
#       unless QUEUE is given, whose backend writes job N to
#       JOBS_DIR/<UTC time>-job-N.data (the bytes as delivered, e.g.
#       20261217-093005-job-3.data) and JOBS_DIR/<UTC time>-job-N.meta
#       (title, then content type); a name taken already (a restarted
#       scheduler numbers from 1 again) gets -2, -3 ... appended, so no
#       earlier job's file is ever replaced. A job cancelled, or cut short
#       by a scheduler stop, while it is written leaves no file behind.
#       Each folder is made with mode 0700 when the name is free; one that
#       exists must be the caller's own, no link, and writable by no one
#       else, and is closed to everyone else. STATE_DIR must moreover be
#       empty or hold an earlier start's server (which is stopped and
#       cleared first).
#       Prints "CUPS_SERVER=STATE_DIR/socket" when the scheduler lists
#       its queue.
#   private-cupsd.sh drain STATE_DIR SECONDS
#       Lets that scheduler write every job it can still print and returns
#       when none is left, saying once on stderr how many it waits for and
#       where they go. It waits SECONDS at most, and not for jobs that
#       cannot print: held ones (lp -H hold, or a document that never
#       arrived whole) and those of a stopped queue (cupsdisable, or a
#       backend that failed). A queue that rejects new jobs still prints the
#       ones it has, so those are waited for. The jobs it leaves are named
#       on stderr (id and title), stay queued, and make it end with status
#       1; a stop cancels them.
#   private-cupsd.sh stop STATE_DIR
#       Stops that cupsd by its pid and removes STATE_DIR; JOBS_DIR stays
#       unless it lies inside STATE_DIR. Jobs not yet written are cancelled
#       and leave no file.
#
# The scheduler and its backend run as the caller, root included, so the
# envelopes are readable by the caller alone. The socket path must stay
# under 108 bytes, so keep STATE_DIR short (under /tmp, say). start and
# drain ask the scheduler through the program VL_IPP_CLIENT names
# (build/testing/cups/vl_ipp_client).
set -euo pipefail

die() { echo "private-cupsd: $*" >&2; exit 1; }

# An existing folder of the caller's that no one else can change: not a
# link (which another user could have planted), owned by the caller, and
# writable by no one else.
check_own_folder() {
  local dir=$1 owner mode
  [ ! -L "$dir" ] && [ -d "$dir" ] || die "$dir is a link or not a folder; left alone"
  read -r owner mode < <(stat -c '%u %a' -- "$dir")
  [ "$owner" = "$(id -u)" ] || die "$dir belongs to another user; left alone"
  (( (8#$mode & 8#022) == 0 )) || die "$dir is writable by other users; left alone"
}

# Makes a folder only the caller can enter when the name is free; mkdir
# fails rather than take a name that another user took first.
make_if_free() {
  [ -e "$1" ] || [ -L "$1" ] || mkdir -m 700 -- "$1" || die "cannot make $1"
}

# A folder only the caller can enter: made, or an existing one of the
# caller's closed to everyone else.
private_folder() {
  make_if_free "$1"
  check_own_folder "$1"
  chmod 700 -- "$1"
}

server_pid() {
  local pidfile=$1/cupsd.pid
  [ -f "$pidfile" ] || return 1
  local pid
  pid=$(cat "$pidfile")
  # Only our own scheduler: the pid must still be a cupsd on our configuration.
  [ -n "$pid" ] && [ -r "/proc/$pid/cmdline" ] &&
    tr '\0' ' ' <"/proc/$pid/cmdline" | grep -q -- "$1/server/cupsd.conf" || return 1
  echo "$pid"
}

# Refuses a folder that holds something other than a private scheduler's files.
check_ours() {
  check_own_folder "$1"
  [ -f "$1/server/cupsd.conf" ] || [ -z "$(ls -A -- "$1")" ] ||
    die "$1 is not a private cupsd folder; left alone"
}

# Whether a backend of the scheduler in $1 still runs: the kernel starts
# the script as "sh <backend> <arguments>".
backend_running() {
  local backend=$1/server/bin/backend/vlcapture cmdline process
  for process in /proc/[0-9]*/cmdline; do
    { read -r -d '' _ && read -r -d '' cmdline; } 2>/dev/null <"$process" || continue
    [ "$cmdline" = "$backend" ] && return 0
  done
  return 1
}

stop_server() {
  local state=$1 pid
  if pid=$(server_pid "$state"); then
    # A stopping cupsd kills its backends outright (SIGKILL), which leaves a
    # job being written in its temporary files. Cancelled first, each backend
    # gets SIGTERM, removes its files and ends, and no further job starts.
    CUPS_SERVER="$state/socket" timeout 10 cancel -a >/dev/null 2>&1 || true
    for _ in $(seq 200); do
      backend_running "$state" || break
      sleep 0.05
    done
    kill -TERM "$pid" 2>/dev/null || true
    for _ in $(seq 200); do
      kill -0 "$pid" 2>/dev/null || break
      sleep 0.05
    done
    kill -0 "$pid" 2>/dev/null && kill -KILL "$pid" 2>/dev/null || true
  fi
  rm -f "$state/cupsd.pid"
}

# The backend, with the jobs folder written into it: the device URI can be
# changed through the scheduler, the folder cannot.
write_backend() {
  local file=$1 jobs=$2
  {
    echo '#!/bin/sh'
    echo "dir='${jobs//\'/\'\\\'\'}'"
    cat <<'BACKEND'
# Writes each job into $dir, complete or not at all, under a name no other
# job had: job numbers start again at 1 with every new scheduler, so the
# name carries the time too. The job is written into temporary files of its
# own (mktemp: new, mode 0600) and linked under its name, which neither
# follows nor replaces whatever holds that name already.
[ $# -eq 0 ] && { echo 'direct vlcapture "Unknown" "Job capture"'; exit 0; }
data= meta= name= copier=
# However the backend ends (done, failed, or stopped by the scheduler, which
# sends SIGTERM when the job is cancelled or the scheduler stops), its
# temporary files go with it, and so does a description placed without its
# data: a job leaves its whole envelope or nothing, and the PINs of a
# cancelled one stay in no file that nobody knows of. An envelope whose data
# is in place stays.
cleanup() {
  [ -z "$copier" ] || kill "$copier" 2>/dev/null
  if [ -n "$name" ] && [ "$dir/$name.meta" -ef "$meta" ] && ! [ "$dir/$name.data" -ef "$data" ]; then
    rm -f "$dir/$name.meta"
  fi
  rm -f "$data" "$meta"
}
trap cleanup EXIT
trap 'exit 1' TERM INT HUP
data=$(mktemp "$dir/.job-$1.XXXXXX") || exit 1
meta=$(mktemp "$dir/.job-$1.XXXXXX") || exit 1
# The copy runs in the background: the shell would take a signal only after
# a foreground copy of a large job had ended. A background command reads
# /dev/null unless given the backend's input explicitly, hence fd 3.
exec 3<&0
if [ -n "$6" ]; then cat "$6" >"$data" & else cat <&3 >"$data" & fi
copier=$!
wait "$copier" || exit 1
copier=
printf '%s\n%s\n' "$3" "$CONTENT_TYPE" >"$meta" || exit 1
taken() { [ -e "$1" ] || [ -L "$1" ]; }
stamp=$(date -u +%Y%m%d-%H%M%S)
name="$stamp-job-$1"
n=1
# The description goes into place before the data, which readers look for.
while :; do
  if ln -T "$meta" "$dir/$name.meta" 2>/dev/null; then
    ln -T "$data" "$dir/$name.data" 2>/dev/null && break
    rm -f "$dir/$name.meta"
    taken "$dir/$name.data" || exit 1
  else
    taken "$dir/$name.meta" || exit 1
  fi
  n=$((n + 1))
  name="$stamp-job-$1-$n"
done
BACKEND
  } >"$file"
  # 0700: a scheduler running as root runs such a backend as root too, not
  # as its unprivileged user, so root's envelopes belong to root.
  chmod 700 "$file"
}

write_configuration() {
  local server=$1 socket=$2 jobs=$3 queue=$4
  mkdir -p "$server"/{bin/backend,spool,cache,run,tmp,log}
  ln -sfn /usr/lib/cups/daemon "$server/bin/daemon"
  write_backend "$server/bin/backend/vlcapture" "$jobs"
  # Over its local socket libcups proves who the client is by the socket's
  # peer credentials, without a password; a user name the client merely
  # states is not taken. So every operation, printing and reading included,
  # requires the account that started the scheduler.
  cat >"$server/cupsd.conf" <<CONF
Listen $socket
LogLevel warn
Browsing No
WebInterface No
DefaultAuthType Basic
# The documents are PINs: keep none of them once printed.
PreserveJobFiles No
PreserveJobHistory Yes
ErrorPolicy abort-job
<Location />
  AuthType Default
  Require user $(id -un)
</Location>
<Policy default>
  JobPrivateAccess default
  JobPrivateValues default
  SubscriptionPrivateAccess default
  SubscriptionPrivateValues default
  <Limit All>
    AuthType Default
    Require user $(id -un)
  </Limit>
</Policy>
CONF
  cat >"$server/cups-files.conf" <<CONF
ServerRoot $server
ServerBin $server/bin
RequestRoot $server/spool
CacheDir $server/cache
StateDir $server/run
TempDir $server/tmp
ErrorLog $server/log/error_log
AccessLog $server/log/access_log
PageLog $server/log/page_log
FileDevice No
CONF
  cat >"$server/printers.conf" <<CONF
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
  use_ipp_client
  [ ${#state} -le 90 ] || die "state folder path too long for a socket: $state"
  # The socket lies directly in the state folder, which stays 0700: cupsd
  # opens up its socket and its ServerRoot itself, not this folder.
  # Checked before it is closed: a folder refused is left as it was.
  make_if_free "$state"
  check_ours "$state"
  chmod 700 -- "$state"
  stop_server "$state"
  find "$state" -mindepth 1 -delete
  private_folder "$jobs"
  write_configuration "$state/server" "$state/socket" "$jobs" "$queue"

  /usr/sbin/cupsd -f -c "$state/server/cupsd.conf" -s "$state/server/cups-files.conf" \
    </dev/null >>"$state/server/log/cupsd.out" 2>&1 &
  echo $! >"$state/cupsd.pid"

  for _ in $(seq 200); do
    if [ -S "$state/socket" ] && lists_queue "$state/socket" "$queue"; then
      echo "CUPS_SERVER=$state/socket"
      return 0
    fi
    kill -0 "$(cat "$state/cupsd.pid")" 2>/dev/null || break
    sleep 0.05
  done
  cat "$state/server/log/cupsd.out" "$state/server/log/error_log" >&2 2>/dev/null || true
  stop_server "$state"
  die "cupsd did not start"
}

# The scheduler is asked through vl_ipp_client (ipp_client_main.cpp), the
# one client the tests ask with too: it answers in numbers and names, where
# lpstat words its answers in the language of the caller's session.
# VL_IPP_CLIENT names it; run.sh builds it.
client=
use_ipp_client() {
  [ -n "${VL_IPP_CLIENT:-}" ] && [ -x "$VL_IPP_CLIENT" ] ||
    die "VL_IPP_CLIENT does not name the built vl_ipp_client (scripts/build.sh plain vl_ipp_client)"
  client=$VL_IPP_CLIENT
}

# Asks the scheduler at socket $1 with the client's arguments that follow,
# waiting 10 s at most for the answer.
ask() {
  local socket=$1 status=0
  shift
  CUPS_SERVER=$socket timeout 10 "$client" "$@" || status=$?
  [ "$status" != 124 ] || echo "no answer within 10 s" >&2
  return "$status"
}

# Whether the scheduler at socket $1 lists the queue $2.
lists_queue() {
  local name _
  while IFS=$'\t' read -r name _; do
    [ "$name" = "$2" ] && return 0
  done < <(ask "$1" queues 2>/dev/null)
  return 1
}

# What the scheduler at socket $1 holds, one tab-separated line each, the
# free text last: "queue" and the client's line of each queue (name, state,
# accepting, device URI, state message), then "job" and its line of each job
# not yet completed (id, state, queue, user, title); states as IPP numbers
# them. Nothing on standard output when it cannot be asked.
queue_status() {
  local queues jobs line
  queues=$(ask "$1" queues) && jobs=$(ask "$1" jobs not-completed) || return 1
  while IFS= read -r line; do [ -z "$line" ] || printf 'queue\t%s\n' "$line"; done <<<"$queues"
  while IFS= read -r line; do [ -z "$line" ] || printf 'job\t%s\n' "$line"; done <<<"$jobs"
}

plural() { if [ "$1" = 1 ]; then echo "1 envelope"; else echo "$1 envelopes"; fi; }

drain() {
  local state=$1 limit=$2
  [ -e "$state" ] || [ -L "$state" ] || return 0
  check_ours "$state"
  server_pid "$state" >/dev/null || return 0
  use_ipp_client
  local socket=$state/socket deadline=$((SECONDS + limit)) told= status
  local kind name queue_state device id job_state queue text job waiting left destinations
  local -A queue_stopped queue_folder
  while :; do
    if ! status=$(queue_status "$socket" 2>&1); then
      echo "private-cupsd: the scheduler at $socket cannot be asked for its jobs (${status%$'\n'}); not waiting for them" >&2
      return 1
    fi
    queue_stopped=() queue_folder=() waiting=() left=()
    while IFS=$'\t' read -r kind name queue_state _ device text; do
      [ "$kind" = queue ] || continue
      queue_folder[$name]=${device#vlcapture:}
      # 5: stopped; it prints nothing until it is enabled again.
      [ "$queue_state" != 5 ] || queue_stopped[$name]="the queue $name is stopped${text:+: $text}"
    done <<<"$status"
    while IFS=$'\t' read -r kind id job_state queue _ text; do
      [ "$kind" = job ] || continue
      job="job $id \"$text\""
      case $job_state in
        4) left+=("$job (held)") ;;
        6) left+=("$job (stopped)") ;;
        *) if [ -n "${queue_stopped[$queue]:-}" ]; then
             left+=("$job (${queue_stopped[$queue]})")
           # Late only once it has been waited for and said so: SECONDS
           # counts whole seconds, so the limit may be over by the first look.
           elif [ -n "$told" ] && ((SECONDS >= deadline)); then
             left+=("$job (not written within $limit s)")
           else
             waiting+=("${queue_folder[$queue]:-the queue $queue}")
           fi ;;
      esac
    done <<<"$status"
    if [ ${#waiting[@]} -eq 0 ]; then
      [ ${#left[@]} -eq 0 ] && return 0
      text=$(printf '%s; ' "${left[@]}")
      echo "private-cupsd: $(plural ${#left[@]}) not printed: ${text%; }" >&2
      return 1
    fi
    if [ -z "$told" ]; then
      destinations=$(printf '%s\n' "${waiting[@]}" | sort -u | paste -sd, - | sed 's/,/, /g')
      echo "private-cupsd: waiting for $(plural ${#waiting[@]}) still being written to $destinations (at most $limit s)" >&2
      told=yes
    fi
    sleep 0.1
  done
}

stop() {
  local state=$1
  [ -e "$state" ] || [ -L "$state" ] || return 0
  check_ours "$state"
  stop_server "$state"
  rm -rf -- "$state"
}

# A folder as an absolute path. The scheduler's configuration, its socket
# and its backend carry the path that start wrote; every command finds them
# by that path, whatever folder it is run from.
absolute() {
  case $1 in /*) printf '%s' "$1" ;; *) printf '%s/%s' "$PWD" "$1" ;; esac
}

case ${1:-} in
  start) [ $# -ge 3 ] || die "usage: $0 start STATE_DIR JOBS_DIR [QUEUE]"
         start "$(absolute "$2")" "$(absolute "$3")" "${4:-}" ;;
  drain) [ $# -eq 3 ] && [[ $3 =~ ^[0-9]+$ ]] || die "usage: $0 drain STATE_DIR SECONDS"
         drain "$(absolute "$2")" "$((10#$3))" ;;
  stop)  [ $# -eq 2 ] || die "usage: $0 stop STATE_DIR"; stop "$(absolute "$2")" ;;
  *) die "usage: $0 start STATE_DIR JOBS_DIR [QUEUE] | drain STATE_DIR SECONDS | stop STATE_DIR" ;;
esac

#!/usr/bin/env bash
# A throw-away PostgreSQL cluster for tests and benchmarks.
#
#   pg_cluster.sh start STATE_DIR   initdb + pg_ctl start; writes STATE_DIR/cluster.env
#   pg_cluster.sh stop STATE_DIR    pg_ctl stop -m fast; removes the cluster and its state
#
# The cluster lives in a fresh folder under $TMPDIR, or /tmp as root (short
# socket paths, and reachable by the postgres user): it listens on no TCP
# address, only on a socket in a private folder, trusts every local user,
# runs without fsync, and its superuser is "vltest". As root, initdb and the
# server run as the postgres user (initdb refuses root).
#
# cluster.env holds shell assignments that testing/test_databases.h reads:
# VL_PG_ROOT (the folder), VL_PG_SOCKET_DIR, VL_PG_PORT, VL_PG_USER, VL_PG_BIN
# (the folder of psql, pg_ctl, ...). A cluster left running by an earlier,
# interrupted run with the same STATE_DIR is stopped and removed by `start`.
set -euo pipefail

usage() { echo "usage: $0 start|stop STATE_DIR" >&2; exit 2; }
[ $# -eq 2 ] || usage
action=$1
state_dir=$2
state_file="$state_dir/cluster.env"

pg_bin() {
  # Debian keeps the server programs off PATH, one folder per major version.
  local dir
  dir=$(ls -d /usr/lib/postgresql/*/bin 2>/dev/null | sort -V | tail -n 1)
  if [ -z "$dir" ] || [ ! -x "$dir/initdb" ]; then
    echo "pg_cluster: no PostgreSQL server found under /usr/lib/postgresql (install postgresql)" >&2
    exit 1
  fi
  echo "$dir"
}

as_server_user() {
  if [ "$(id -u)" -eq 0 ]; then
    runuser -u postgres -- "$@"
  else
    "$@"
  fi
}

stop_cluster() {
  [ -f "$state_file" ] || return 0
  local VL_PG_ROOT="" VL_PG_BIN=""
  # shellcheck disable=SC1090
  . "$state_file"
  if [ -n "$VL_PG_ROOT" ] && [ -d "$VL_PG_ROOT/data" ]; then
    as_server_user "$VL_PG_BIN/pg_ctl" -D "$VL_PG_ROOT/data" -m fast -w stop >/dev/null 2>&1 || true
  fi
  case "$VL_PG_ROOT" in
    */vlpg.*) rm -rf "$VL_PG_ROOT" ;;
  esac
  rm -f "$state_file"
}

start_cluster() {
  stop_cluster
  local bin root port=5432
  bin=$(pg_bin)
  if [ "$(id -u)" -eq 0 ]; then
    # The postgres user must reach the folder; root's own TMPDIR may be closed to it.
    root=$(mktemp -d /tmp/vlpg.XXXXXX)
  else
    root=$(mktemp -d "${TMPDIR:-/tmp}/vlpg.XXXXXX")
  fi
  mkdir "$root/socket"
  if [ "$(id -u)" -eq 0 ]; then
    chown -R postgres: "$root"
  fi
  if ! as_server_user "$bin/initdb" -D "$root/data" -U vltest -A trust -E UTF8 \
         --locale=C.UTF-8 --no-sync >"$root/initdb.log" 2>&1; then
    cat "$root/initdb.log" >&2
    rm -rf "$root"
    exit 1
  fi
  # Settings go into the configuration file, not onto pg_ctl's command line,
  # so that paths with blanks need no quoting.
  cat >>"$root/data/postgresql.conf" <<CONF
listen_addresses = ''
unix_socket_directories = '$root/socket'
port = $port
fsync = off
synchronous_commit = off
full_page_writes = off
max_connections = 100
CONF
  if ! as_server_user "$bin/pg_ctl" -D "$root/data" -l "$root/server.log" -w -t 60 start >/dev/null; then
    cat "$root/server.log" >&2 || true
    rm -rf "$root"
    exit 1
  fi
  mkdir -p "$state_dir"
  cat >"$state_file" <<STATE
VL_PG_ROOT='$root'
VL_PG_SOCKET_DIR='$root/socket'
VL_PG_PORT='$port'
VL_PG_USER='vltest'
VL_PG_BIN='$bin'
STATE
  echo "PostgreSQL test cluster ready: socket folder $root/socket, user vltest"
}

case "$action" in
  start) start_cluster ;;
  stop) stop_cluster ;;
  *) usage ;;
esac

# Sourced by run-vnc.sh: a private X server whose screen is served over VNC
# to its owner alone.
#
# start_vnc_display WALKER
#   Makes a private folder (mktemp -d: mode 0700) where the workstation would
#   keep its own: in $XDG_RUNTIME_DIR when WALKER (build/vlprivatefolder, the
#   program's folder walker) finds it a folder of the user's that no other
#   account can write into nor move, else in /tmp, whose sticky bit keeps
#   others from moving the new folder; vnc_folder_place says which, and the
#   walker why not on standard error. There it starts TigerVNC's X server: a
#   1280x1024 screen (the workstation's window is 1153x720); X clients only
#   with the cookie in the folder's Xauthority file, none over TCP; VNC
#   viewers only through the Unix socket VNC_SOCKET there (mode 0600) and no
#   TCP port at all, so nothing listens on the network and no other local
#   user gets in. Exports DISPLAY and XAUTHORITY, sets VNC_SOCKET and
#   vnc_server_pid, and stops the server by its pid and removes the folder
#   when the shell exits.

vnc_folder=
vnc_parent=
vnc_folder_place=
vnc_server_pid=

stop_vnc_display() {
  if [ -n "$vnc_server_pid" ]; then
    kill "$vnc_server_pid" 2>/dev/null || true
    wait "$vnc_server_pid" 2>/dev/null || true
    vnc_server_pid=
  fi
  if [ -n "$vnc_folder" ]; then
    rm -rf "$vnc_folder"
    vnc_folder=
  fi
}

# The cookie reaches xauth on its standard input, never on a command line,
# which every local user can read in /proc while xauth runs; the X socket
# itself is open to them, with the cookie as its only lock.
add_cookie() {
  printf 'add %s . %s\n' "$2" "$3" | xauth -q -f "$1" source -
}

# Sets vnc_parent, where the display's folder is made, and
# vnc_folder_place: the runtime folder (its path through no link) when the
# walker accepts it (status 0), else /tmp. Another account that could write
# into the runtime folder could move the new folder aside and put its own,
# with its own cookie, in its place.
pick_vnc_parent() {
  local walker=$1 status=0
  vnc_parent=/tmp
  if [ -z "${XDG_RUNTIME_DIR:-}" ]; then
    vnc_folder_place="/tmp (XDG_RUNTIME_DIR is not set)"
    return 0
  fi
  if ! [ -x "$walker" ]; then
    echo "vnc-display: no folder walker at $walker (scripts/run-vnc.sh builds it)" >&2
    return 1
  fi
  vnc_parent=$("$walker" "$XDG_RUNTIME_DIR") || status=$?
  case $status in
    0) vnc_folder_place="XDG_RUNTIME_DIR ($vnc_parent), a folder of yours that no one else can write into" ;;
    1) vnc_parent=/tmp
       vnc_folder_place="/tmp, since others could reach XDG_RUNTIME_DIR ($XDG_RUNTIME_DIR)" ;;
    *) echo "vnc-display: the folder walker $walker failed (status $status)" >&2
       return 1 ;;
  esac
}

start_vnc_display() {
  local cookie i
  pick_vnc_parent "$1" || return 1
  vnc_folder=$(mktemp -d "$vnc_parent/telvoinit-vnc.XXXXXX")
  trap stop_vnc_display EXIT
  cookie=$(mcookie)
  # The server takes every cookie of its file, whatever display it names;
  # the display is known only once the server has picked a free one.
  (umask 077 && add_cookie "$vnc_folder/Xauthority" :0 "$cookie" 2>/dev/null)
  Xtigervnc -displayfd 3 -auth "$vnc_folder/Xauthority" -nolisten tcp \
    -rfbport -1 -rfbunixpath "$vnc_folder/socket" -rfbunixmode 0600 -SecurityTypes None \
    -geometry 1280x1024 -depth 24 -desktop telvoinit \
    3>"$vnc_folder/display" </dev/null >"$vnc_folder/server.log" 2>&1 &
  vnc_server_pid=$!
  for ((i = 0; i < 300; i++)); do
    [ -s "$vnc_folder/display" ] && [ -S "$vnc_folder/socket" ] && break
    kill -0 "$vnc_server_pid" 2>/dev/null || break
    sleep 0.1
  done
  if ! [ -s "$vnc_folder/display" ] || ! [ -S "$vnc_folder/socket" ]; then
    cat "$vnc_folder/server.log" >&2
    echo "vnc-display: the VNC X server did not start" >&2
    return 1
  fi
  export DISPLAY=":$(cat "$vnc_folder/display")" XAUTHORITY="$vnc_folder/Xauthority"
  add_cookie "$XAUTHORITY" "$DISPLAY" "$cookie"
  VNC_SOCKET=$vnc_folder/socket
}

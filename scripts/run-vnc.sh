#!/usr/bin/env bash
# The workstation on a machine without a display, its window served over VNC
# to the operator alone (scripts/vnc-display.sh): the VNC server listens on a
# Unix socket that only this user can open and on no network address. From
# another machine it is reached through SSH, which forwards a local port of
# the viewer's machine to the socket. Arguments go to scripts/run.sh.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
# Before anything is installed or built, as run.sh does.
source "$root/scripts/folder-path.sh"
check_folder_path "run-vnc.sh: the checkout" "$root" || exit 1

"$root/scripts/install-deps.sh" run vnc
# The program's folder walker picks the display's folder; the tree is
# configured as run.sh configures it.
VL_PLAIN_UNIT_TESTS=OFF "$root/scripts/build.sh" plain vlprivatefolder
source "$root/scripts/vnc-display.sh"
start_vnc_display "$root/build/vlprivatefolder"
cat <<TEXT
The display's folder is $vnc_folder, in $vnc_folder_place.
The workstation's window is served on $VNC_SOCKET, which only you can open.
From your own machine, forward a port to it and point a VNC viewer at it:
    ssh -N -L 5900:$VNC_SOCKET $(id -un)@$(hostname)
    vncviewer localhost:5900
TEXT

# Not exec'd: the VNC server is stopped when the workstation has ended.
QT_QPA_PLATFORM=xcb "$root/scripts/run.sh" "$@"

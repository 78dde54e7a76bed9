#!/usr/bin/env bash
# Installs every Debian package the workstation needs to build, run and test.
# Needs root (or sudo) only when a package is missing; safe to run again.
set -euo pipefail

packages=(
  # toolchain
  build-essential cmake ninja-build pkg-config git mold
  # runtime libraries
  libssl-dev openssl
  qtbase5-dev qtbase5-dev-tools libqt5sql5-odbc libqt5svg5-dev qttranslations5-l10n
  unixodbc unixodbc-dev libsqliteodbc sqlite3 libsqlite3-dev
  libp11-kit-dev
  # the file manager opened on the request file falls back to xdg-open
  xdg-utils
  # envelope printing: libcups, a scheduler for run.sh and the tests, and
  # a font with Cyrillic for Qt's printing and the GUI
  libcups2-dev cups-daemon cups-client fonts-dejavu-core
  # tests and benchmarks (python3 writes test fixtures with its struct and codecs)
  python3 googletest libgtest-dev libgmock-dev libbenchmark-dev
  # fuzz targets: clang with libFuzzer and the sanitizer runtimes, llvm's symbolizer
  clang libclang-rt-14-dev llvm
  # independent peers used as black boxes by the peer tests
  libengine-gost-openssl libgcrypt20-dev nettle-dev libgnutls28-dev gnutls-bin
  libbotan-2-dev opensc softhsm2
  # database server for the db tests
  postgresql odbc-postgresql
  # GUI tests and screenshots; pdftotext reads what the Qt printer sent;
  # xwininfo lists the windows of the workstation on the X server
  xvfb xauth poppler-utils x11-utils
)

# Look first: a machine where everything is installed needs no root at all.
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

if [ "$(id -u)" -eq 0 ]; then
  as_root=()
elif command -v sudo >/dev/null 2>&1; then
  as_root=(sudo)
  echo "install-deps: installing through sudo: ${missing[*]}" >&2
else
  echo "install-deps: these packages are missing: ${missing[*]}" >&2
  echo "install-deps: have an administrator install them (apt-get install ${missing[*]}), or run this as root or with sudo" >&2
  exit 1
fi

export DEBIAN_FRONTEND=noninteractive
"${as_root[@]}" apt-get update -q
"${as_root[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"

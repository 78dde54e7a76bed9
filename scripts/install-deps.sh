#!/usr/bin/env bash
# Installs the Debian packages a task needs, and generates the locales the
# tests run in. Needs root (or sudo) only when a package or a locale is
# missing; safe to run again.
#
# Usage: install-deps.sh [--print] [SET...]
#   run   build the workstation and run it on its defaults (scripts/run.sh)
#   vnc   its window served over VNC (scripts/run-vnc.sh)
#   all   both, and what the tests need (scripts/test.sh); the default
# --print writes the packages of the sets, one a line, and installs nothing.
set -euo pipefail

run_packages=(
  # toolchain; git names the source revision the build is of
  build-essential cmake ninja-build pkg-config git mold
  # runtime libraries
  libssl-dev openssl
  qtbase5-dev qtbase5-dev-tools libqt5sql5-odbc libqt5svg5-dev qttranslations5-l10n
  unixodbc unixodbc-dev libsqliteodbc sqlite3 libsqlite3-dev
  libp11-kit-dev
  # the file manager opened on the request file falls back to xdg-open
  xdg-utils
  # envelope printing: libcups, the private scheduler run.sh starts, and a
  # font with Cyrillic for Qt's printing and the GUI
  libcups2-dev cups-daemon cups-client fonts-dejavu-core
  # the first run's demo PKI and tokens: openssl with Debian's GOST engine,
  # python3 for the firmware image and the business-system list
  libengine-gost-openssl python3
  # the build tree's configuration asks for GoogleTest and Google Benchmark
  # even when only the program is built
  googletest libgtest-dev libgmock-dev libbenchmark-dev
)

vnc_packages=(
  # an X server that serves its screen over VNC on a Unix socket; xauth
  # writes the cookie its X clients need
  tigervnc-standalone-server xauth
)

test_packages=(
  # fuzz targets: clang with libFuzzer and the sanitizer runtimes, llvm's symbolizer
  clang libclang-rt-14-dev llvm
  # independent peers used as black boxes by the peer tests
  libgcrypt20-dev nettle-dev libgnutls28-dev gnutls-bin
  libbotan-2-dev opensc softhsm2
  # database server for the db tests
  postgresql odbc-postgresql
  # GUI tests and screenshots; pdftotext reads what the Qt printer sent;
  # xwininfo lists the windows of the workstation on the X server
  xvfb xauth poppler-utils x11-utils
  # the locales below
  locales
)

# Sessions the tests run in besides C: an operator's session in Russian
# (the print server's tests run again in it; the database opens folders
# named in Russian) and in German.
test_locales=(ru_RU.UTF-8 de_DE.UTF-8)

print=false
if [ "${1:-}" = --print ]; then
  print=true
  shift
fi
[ $# -gt 0 ] || set -- all
chosen=()
locales=()
for set_name in "$@"; do
  case "$set_name" in
    run) chosen+=("${run_packages[@]}") ;;
    vnc) chosen+=("${vnc_packages[@]}") ;;
    all) chosen+=("${run_packages[@]}" "${vnc_packages[@]}" "${test_packages[@]}")
         locales=("${test_locales[@]}") ;;
    *) echo "usage: $0 [--print] [run|vnc|all]..." >&2; exit 2 ;;
  esac
done
# Each package once, in the order first named.
packages=()
declare -A named=()
for p in "${chosen[@]}"; do
  [ -n "${named[$p]:-}" ] || packages+=("$p")
  named[$p]=1
done

if $print; then
  printf '%s\n' "${packages[@]}"
  exit 0
fi

# Look first: a machine where everything is installed needs no root at all.
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
# locale -a names ru_RU.UTF-8 "ru_RU.utf8".
generated=$(locale -a 2>/dev/null) || true
missing_locales=()
for l in "${locales[@]}"; do
  grep -qixF "${l%%.*}.utf8" <<<"$generated" || missing_locales+=("$l")
done
if [ ${#missing[@]} -eq 0 ] && [ ${#missing_locales[@]} -eq 0 ]; then
  exit 0
fi

if [ "$(id -u)" -eq 0 ]; then
  as_root=()
elif command -v sudo >/dev/null 2>&1; then
  as_root=(sudo)
  echo "install-deps: installing through sudo: ${missing[*]} ${missing_locales[*]}" >&2
else
  if [ ${#missing[@]} -gt 0 ]; then
    echo "install-deps: these packages are missing: ${missing[*]}" >&2
    echo "install-deps: have an administrator install them (apt-get install ${missing[*]}), or run this as root or with sudo" >&2
  fi
  if [ ${#missing_locales[@]} -gt 0 ]; then
    echo "install-deps: these locales are missing: ${missing_locales[*]}" >&2
    echo "install-deps: have an administrator generate them (enable them in /etc/locale.gen, then locale-gen), or run this as root or with sudo" >&2
  fi
  exit 1
fi

if [ ${#missing[@]} -gt 0 ]; then
  export DEBIAN_FRONTEND=noninteractive
  "${as_root[@]}" apt-get update -q
  "${as_root[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

if [ ${#missing_locales[@]} -gt 0 ]; then
  # Enabled in /etc/locale.gen, where Debian keeps the locales to generate
  # (a later locale-gen makes them again); --keep-existing leaves the
  # locales generated already in place for whatever uses them meanwhile.
  for l in "${missing_locales[@]}"; do
    entry="$l ${l#*.}"
    if ! grep -qxF "$entry" /etc/locale.gen 2>/dev/null; then
      if grep -qx "# *${entry//./\\.}" /etc/locale.gen 2>/dev/null; then
        "${as_root[@]}" sed -i "s/^# *${entry//./\\.}\$/$entry/" /etc/locale.gen
      else
        echo "$entry" | "${as_root[@]}" tee -a /etc/locale.gen >/dev/null
      fi
    fi
  done
  "${as_root[@]}" locale-gen --keep-existing
fi

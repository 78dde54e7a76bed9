#!/usr/bin/env bash
# First run on the embedded defaults: a SQLite database and a settings.ini
# that names it, in the program's folder. Whatever exists already is left as
# it is, so an administrator's own settings.ini or database is never
# overwritten. Usage: scripts/first_run_database.sh PROGRAM_DIR
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
[ $# -eq 1 ] || { echo "usage: $0 PROGRAM_DIR" >&2; exit 2; }
mkdir -p "$1"
program_dir=$(cd "$1" && pwd)
database="$program_dir/telvoinit.db"
settings="$program_dir/settings.ini"

# The path goes into an ODBC connection string and a quoted INI value, and
# Qt reads it as UTF-8 (folder-path.sh says which names fail and why).
source "$root/scripts/folder-path.sh"
check_folder_path "first run: the program folder" "$program_dir" || exit 1

if [ ! -e "$database" ]; then
  # Built under another name and moved into place, so that a failed run
  # leaves no half-made database behind.
  partial="$database.partial.$$"
  rm -f "$partial"
  if ! sqlite3 -bail "$partial" < "$root/sql/schema-sqlite.sql"; then
    rm -f "$partial"
    echo "first run: could not create the database $database" >&2
    exit 1
  fi
  mv -n "$partial" "$database"
  rm -f "$partial"
  echo "Created the database $database"
fi

if [ ! -e "$settings" ]; then
  # Quoted: unquoted, the first ';' would end the value. The owner's alone
  # from the start: a site's connection string holds its password, and the
  # program's saves keep the mode they find. A file left under the partial
  # name would keep its own mode.
  rm -f "$settings.partial.$$"
  (umask 077 && printf '[Database]\nConnectionString="DRIVER={SQLite3};Database=%s;NoCreat=1"\n' "$database" > "$settings.partial.$$")
  mv -n "$settings.partial.$$" "$settings"
  rm -f "$settings.partial.$$"
  echo "Created $settings"
elif [ -f "$settings" ] && [ ! -L "$settings" ] && [ -O "$settings" ]; then
  # One made before settings were kept private is closed now.
  chmod go= -- "$settings"
fi

# Sourced by run.sh, test.sh and first_run_database.sh: the one check of a
# folder's path for what this project's build and the program's settings
# cannot carry.
#
# check_folder_path WHAT FOLDER
#   Fails with one line on standard error, "WHAT FOLDER holds ...", naming
#   the first character of the path that one of them cannot carry:
#   - # ; " \ [ ] | < > $ & = , and control characters other than the tab:
#     CMake cannot configure a tree below such a folder, or the build made
#     in it fails (its generated rules, its resource list, its linker
#     options and its tool calls take these characters as syntax);
#   - ; { } " \: the path of the program's database goes into an ODBC
#     connection string and a quoted INI value, where they would end or
#     change it;
#   and when the path is not UTF-8 text: Qt reads the path of the program's
#   own folder as UTF-8, so the program would look for its settings.ini in a
#   folder that is not there. Every other character is fine: blanks, tabs,
#   ( ) ' and letters beyond ASCII among them (the program hands the
#   database driver such a path as a URI).

check_folder_path() {
  local what=$1 folder=$2
  # Byte by byte: every character refused is ASCII, and no byte of a letter
  # beyond ASCII is.
  local LC_ALL=C
  local first=${#folder} character='' candidate before shown reason
  for candidate in '#' ';' '"' '\' '[' ']' '|' '<' '>' '$' '&' '=' ',' '{' '}'; do
    before=${folder%%"$candidate"*}
    if [ "${#before}" -lt "$first" ]; then
      first=${#before} character=$candidate
    fi
  done
  # Control characters: the tab and DEL (taken as blanks here) build fine.
  before=${folder//[$'\t\177']/ }
  before=${before%%[[:cntrl:]]*}
  if [ "${#before}" -lt "$first" ]; then
    first=${#before} character=${folder:${#before}:1}
  fi
  shown=$folder
  [[ $folder == *[[:cntrl:]]* ]] && printf -v shown '%q' "$folder"
  if [ -n "$character" ]; then
    case $character in
      ';' | '"' | '\') reason='which neither CMake nor a connection string can carry' ;;
      '{' | '}') reason='which a connection string cannot carry' ;;
      *) reason='which CMake cannot build in' ;;
    esac
    if [[ $character == [[:cntrl:]] ]]; then
      printf -v character 'the control character %q' "$character"
    else
      character="'$character'"
    fi
    echo "$what $shown holds $character, $reason; move or rename it" >&2
    return 1
  fi
  if ! printf '%s' "$folder" | iconv -f UTF-8 -t UTF-8 >/dev/null 2>&1; then
    echo "$what $shown is not UTF-8 text, and the program could not find its own files there; name it in UTF-8" >&2
    return 1
  fi
}

#!/usr/bin/env bash
# One scenario of the table scenarios.md (beside this script), run with a
# Windows build of the program under Wine on an X display. It makes the
# scenario's files in a scratch folder, starts the program there, waits for
# each window the table names by its title, saves a screenshot of it and
# answers it with xdotool; then it checks that Wine's trace of the program's
# calls shows those message boxes (text, caption, type) and dialogs in that
# order and nothing else, the exit status, and every file of the folder.
#
# Usage: run-scenario.sh <program.exe> <scenario> <output folder>
#        run-scenario.sh --list          the names of the scenarios
#        run-scenario.sh --box <name>    a box's caption, type and text
#
# Needs DISPLAY (an X server, e.g. Xvfb), WINEPREFIX, and Wine's relay trace
# of MessageBoxA, GetOpenFileNameA and GetSaveFileNameA: tools/windows-tests.sh
# sets all three up. QUILLMOOR_WAIT_SECONDS is how long to wait for each
# window (default 30; the 32-bit Wine under qemu needs minutes).
#
# Exit status: 0 passed; 1 failed, each reason on standard error; 77
# skipped (the machine cannot do what the scenario needs); 2 no such
# scenario, or a row that cannot be read.
set -uo pipefail
set -f  # the table's items are no patterns
here=$(dirname "$(readlink -f "$0")")
table=$here/scenarios.md
fixtures=$here/fixtures

# The cells of the row whose first cell is $1, one a line.
row() {
  awk -F'|' -v key="$1" '
    function trim(s) { gsub(/^[ \t]+|[ \t\r]+$/, "", s); return s }
    /^\|/ && trim($2) == key { for (i = 2; i < NF; i++) print trim($i); exit }
  ' "$table"
}

case ${1:-} in
  --list)
    awk -F'|' '
      function trim(s) { gsub(/^[ \t]+|[ \t\r]+$/, "", s); return s }
      /^## / { section = $0 }
      section ~ /^## Scenarios/ && /^\|/ {
        name = trim($2)
        if (name != "scenario" && name !~ /^[-:]+$/) print name
      }' "$table"
    exit 0
    ;;
  --box)
    mapfile -t box < <(row "$2")
    [ ${#box[@]} -eq 5 ] || { echo "no box $2 in $table" >&2; exit 2; }
    printf '%s\n' "${box[1]}" "${box[3]}" "${box[4]}"
    exit 0
    ;;
esac

exe=$(readlink -f "$1")
scenario=$2
out=$(readlink -m "$3")
run=$(readlink -f "$here/../../tools/wine-run.sh")
wait_seconds=${QUILLMOOR_WAIT_SECONDS:-30}

mapfile -t cells < <(row "$scenario")
if [ ${#cells[@]} -ne 8 ]; then
  echo "no scenario $scenario in $table" >&2
  exit 2
fi
files=${cells[1]}
read -ra variables <<<"${cells[2]}"
commander_ini=${variables[0]:--}
further_variables=("${variables[@]:1}")
read -ra arguments <<<"${cells[3]}"
read -ra answers <<<"${cells[4]}"
shown=${cells[5]}
exit_status=${cells[6]}
changed=${cells[7]}

work=$out/$scenario
dir=$work/folder       # the scratch folder, the program's current folder
expected=$work/expected  # what it must hold afterwards
calls=$work/calls.log
pid=
failures=0

note() { echo "[$scenario] $*"; }
fail() { echo "FAIL [$scenario]: $*" >&2; failures=$((failures + 1)); }

# Folders made read-only by an earlier run that was stopped hold on.
release_mounts() {
  awk -v under="$work/" 'index($2, under) == 1 { print $2 }' /proc/self/mounts |
    sort -r | while read -r mount_point; do umount -l "$mount_point"; done
}
release_mounts
rm -rf "$work"
mkdir -p "$dir"
: >"$calls"

# The program's calls that show something, in the order made, as Wine's
# relay trace logs them:
#   Call user32.MessageBoxA(<owner>,<address> "<text>",<address> "<caption>",<type>)
#   Call comdlg32.GetOpenFileNameA(<request>)
# one a line: box "<text>" "<caption>" 0x<type>, open or save. Texts are in C
# notation (a line feed is \n).
shown_calls() {
  grep -o 'Call user32\.MessageBoxA([^,]*,[^"]*"[^"]*",[^"]*"[^"]*",[0-9a-fA-F]*)\|Call comdlg32\.Get\(Open\|Save\)FileNameA' "$calls" |
    sed -e 's/^Call comdlg32\.GetOpenFileNameA$/open/' \
        -e 's/^Call comdlg32\.GetSaveFileNameA$/save/' \
        -e 's/^Call user32\.MessageBoxA([^,]*,[^"]*\("[^"]*"\),[^"]*\("[^"]*"\),0*\([0-9a-fA-F]*\))$/box \1 \2 0x\3/'
}

# The same lines as the table's column `shown` names them.
expected_calls() {
  local item name count box
  for item in $shown; do
    case $item in
      open | open@*) echo open ;;
      save | save@*) echo save ;;
      *)
        name=${item%%(*}
        count=
        [[ $item == *\(*\) ]] && count=${item#*\(} && count=${count%)}
        mapfile -t box < <(row "$name")
        printf 'box "%s" "%s" %s\n' "${box[4]//\{n\}/"$count"}" "${box[1]}" "${box[3]}"
        ;;
    esac
  done
}

# A window that never came: nothing more to see, and the program is ended.
give_up() {
  fail "$*"
  kill -9 "$pid" 2>/dev/null
  echo "[$scenario] what it showed until then:" >&2
  shown_calls >&2
  echo "[$scenario] gave up; screenshots and calls.log in $out" >&2
  exit 1
}

# A name of the table as a path: `\` separates folders on Windows.
as_path() { printf '%s' "${1//\\//}"; }

# A path or name of the table as the Windows program sees it: {dir} is the
# scratch folder on drive Z:, and `/` is `\`.
as_windows() {
  local text=${1//\{dir\}/"Z:$dir"}
  printf '%s' "${text//\//\\}"
}

# Makes the items of a `files` or `changed` cell in folder $1; read-only
# folders are collected in `read_only`.
read_only=()
make_files() {
  local into=$1 item name path value fixture
  for item in $2; do
    name=$(as_path "${item%%=*}")
    case $item in
      */=read-only) read_only+=("${name%/}") ;;
      */) mkdir -p "$into/$name" ;;
      *=*)
        path=$into/$name
        mkdir -p "$(dirname "$path")"
        : >"$path"
        value=${item#*=}
        for fixture in ${value//+/ }; do
          if ! cat "$fixtures/$fixture" >>"$path"; then
            echo "no fixture $fixture" >&2
            exit 2
          fi
        done
        ;;
      *)
        echo "cannot read the item $item" >&2
        exit 2
        ;;
    esac
  done
}

# The window whose title is exactly $1, once it shows, in `window`; fails
# after the deadline, or at once when the program has ended. xdotool can
# abort while a window closes during its search, so every failed search is
# retried.
window=
wait_window() {
  local title=$1 deadline=$((SECONDS + wait_seconds))
  while [ $SECONDS -lt $deadline ]; do
    window=$(xdotool search --onlyvisible --name "^${title//./\\.}\$" 2>/dev/null | head -1)
    [ -n "$window" ] && return 0
    # The program may have shown the window and ended in one poll's time.
    kill -0 "$pid" 2>/dev/null || return 1
    sleep 0.2
  done
  return 1
}

# Screenshot of the window into the output folder: <scenario>-<name>.png.
shot() {
  local name=$1 deadline=$((SECONDS + 10))
  # A window that just mapped may not have painted yet.
  sleep 0.5
  while [ $SECONDS -lt $deadline ]; do
    if xwd -id "$window" -silent 2>/dev/null | convert xwd:- "$out/$scenario-$name.png" 2>/dev/null; then
      return 0
    fi
    sleep 0.3
  done
  fail "no screenshot of $name"
}

press() {
  xdotool windowfocus --sync "$window" 2>/dev/null
  xdotool key --window "$window" "$@" 2>/dev/null
}

type_into() {
  xdotool windowfocus --sync "$window" 2>/dev/null
  sleep 0.2
  xdotool type --delay 30 "$1" 2>/dev/null
  sleep 0.2
  xdotool key Return 2>/dev/null
}

start() {
  local environment=(-u COMMANDER_INI) variable
  [ "$commander_ini" = - ] || environment=("COMMANDER_INI=$(as_windows "$commander_ini")")
  for variable in "${further_variables[@]}"; do
    environment+=("${variable%%=*}=$(as_windows "${variable#*=}")")
  done
  (cd "$dir" && exec env "${environment[@]}" WINEDEBUG=-all,+relay \
    "$run" "$exe" "${arguments[@]}") </dev/null >/dev/null 2>"$calls" &
  pid=$!
}

expect_exit() {
  local want=$1 deadline=$((SECONDS + wait_seconds)) code
  while kill -0 "$pid" 2>/dev/null && [ $SECONDS -lt $deadline ]; do sleep 0.2; done
  if kill -0 "$pid" 2>/dev/null; then
    fail "the program did not end"
    kill "$pid" 2>/dev/null
    return
  fi
  wait "$pid"
  code=$?
  [ "$code" = "$want" ] || fail "exit status $code, want $want"
}

# ---- the run ---------------------------------------------------------------

make_files "$dir" "$files"
cp -a "$dir" "$expected"
make_files "$expected" "$changed"
if [ ${#read_only[@]} -gt 0 ]; then
  trap release_mounts EXIT
  for folder in "${read_only[@]}"; do
    # Even root cannot write into a read-only mount.
    if ! mount --bind "$dir/$folder" "$dir/$folder" 2>/dev/null ||
      ! mount -o remount,bind,ro "$dir/$folder" 2>/dev/null; then
      note "cannot make $folder read-only here; skipped"
      exit 77
    fi
  done
fi

start
next_answer=0
step=0
for item in $shown; do
  step=$((step + 1))
  name=$step-${item%%[(@]*}
  case $item in
    open | open@* | save | save@*)
      title=Open
      [[ $item == save* ]] && title="Save As"
      wait_window "$title" || give_up "no dialog \"$title\" (the table's $item)"
      shot "$name"
      answer=${answers[next_answer]:--}
      next_answer=$((next_answer + 1))
      if [ "$answer" = - ]; then
        press Escape
      else
        type_into "$(as_windows "$answer")"
      fi
      ;;
    *)
      mapfile -t box < <(row "${item%%(*}")
      wait_window "${box[1]}" || give_up "no message box \"${box[1]}\" (the table's $item)"
      shot "$name"
      press Return
      ;;
  esac
done
expect_exit "$exit_status"

got=$(shown_calls)
want=$(expected_calls)
[ "$got" = "$want" ] || fail "what the program showed is not what the table says; it showed:
$got
the table says:
$want"
# The platform's settings-file writer drops a file's blank lines when it
# rewrites the file: a changed file may differ from the table by them alone.
for item in $changed; do
  name=$(as_path "${item%%=*}")
  if diff -I $'^\r*$' "$expected/$name" "$dir/$name" >/dev/null 2>&1; then
    cp "$dir/$name" "$expected/$name"
  fi
done
differences=$(diff -r "$expected" "$dir" 2>&1) ||
  fail "the files afterwards are not what the table says:
$differences"

if [ "$failures" -gt 0 ]; then
  echo "[$scenario] $failures check(s) failed; screenshots and calls.log in $out"
  exit 1
fi
note "passed"

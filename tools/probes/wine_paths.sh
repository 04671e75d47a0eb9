#!/usr/bin/env bash
# Makes the folder layout that tools/probes/wine_paths.c asks for (names that
# differ only by case, Latin-1 names in UTF-8, which a program under Wine
# cannot make itself), builds the probe with mingw-w64 and runs it under
# Wine. Usage: bash tools/probes/wine_paths.sh SCRATCH-FOLDER [i686]
# The scratch folder is emptied first. Uses $WINEPREFIX if set.
set -euo pipefail
probes=$(cd "$(dirname "$0")" && pwd)
run=${1:?usage: wine_paths.sh SCRATCH-FOLDER [i686]}
rm -rf "$run/paths"
mkdir -p "$run/paths"
cd "$run/paths"
# Each file gets a modification time of its own (a second apart): files with
# the same time and names that differ only by case confuse the platform's
# copy of settings files (see twins1 below).
stamp=1600000000
put() {
  mkdir -p "$(dirname "$1")"
  printf '[s]\r\nk=%s\r\n' "$1" >"$1"
  stamp=$((stamp + 1))
  touch -d "@$stamp" "$1"
}
put Dir/File.ini
put dup/a.ini
put dup/A.ini
put two/Sub/x.ini
put two/sub/x.ini
put lat1/É.ini
put lat2/É.ini
put lat2/é.ini
put lat3/é.ini
put lat4/Š.ini
put lat5/ß.ini
put wr/Dir/File.ini
put wr2/Dir/File.ini
put wdup/a.ini
put wdup/A.ini
for letter in a b c d e f g h; do
  put "many/$letter.ini"
  put "many/${letter^^}.ini"
done
mkdir -p wnew/Dir wnew/two/Sub wnew/two/sub
# Case-twins for the platform's own copy of settings files: same size and
# time; same size, other times; other sizes, same time.
put twins1/a.ini
put twins1/A.ini
touch -d '2020-01-01 00:00:00' twins1/a.ini twins1/A.ini
put twins2/a.ini
put twins2/A.ini
touch -d '2020-01-01 00:00:00' twins2/a.ini
touch -d '2021-01-01 00:00:00' twins2/A.ini
put twins3/a.ini
printf '[s]\r\nk=twins3/A.ini, longer\r\n' >twins3/A.ini
touch -d '2020-01-01 00:00:00' twins3/a.ini twins3/A.ini
cd "$run"
export WINEDEBUG=${WINEDEBUG:--all}
if [ "${2:-}" = i686 ]; then
  i686-w64-mingw32-gcc -O1 -o wine_paths.exe "$probes/wine_paths.c"
  wine wine_paths.exe "$run/paths"
else
  x86_64-w64-mingw32-gcc -O1 -o wine_paths.exe "$probes/wine_paths.c"
  wine wine_paths.exe "$run/paths"
fi
# The order in which the Unix folder listing gives the names that differ only
# by case, to compare with the names the probe reached.
for folder in dup two wdup many; do
  echo "readdir order of $folder: $(ls -f "$run/paths/$folder" | grep -v '^\.' | tr '\n' ' ')"
done

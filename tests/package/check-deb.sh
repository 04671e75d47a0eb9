#!/usr/bin/env bash
# Checks the Debian package, then installs it into this machine with apt-get,
# runs quillmoor from the PATH on copies of the bundled examples, finds its
# manual page with man, and removes the package again. Run as root, where
# installing a package is fine (CI's fresh machines).
# Usage: check-deb.sh ./quillmoor_<version>_<arch>.deb build/linux examples
#                     LICENSE <version> <arch>
set -uo pipefail
deb=$1
build=$2
examples=$3
license=$4
version=$5
arch=$6
failures=0

fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

scratch=$(mktemp -d)
cleanup() {
  rm -rf "$scratch"
  if [ "${installed:-0}" = 1 ]; then
    apt-get remove -y -q quillmoor </dev/null >/dev/null 2>&1
  fi
}
trap cleanup EXIT

# --- What the package holds.
echo "== $deb: $(stat -c %s "$deb") bytes"
dpkg-deb --info "$deb"
dpkg-deb --contents "$deb"
contents=$(dpkg-deb --contents "$deb" | awk '{ print $1, $2, $6 }' | LC_ALL=C sort)
expected=$(LC_ALL=C sort <<'EOF'
drwxr-xr-x root/root ./usr/
drwxr-xr-x root/root ./usr/bin/
-rwxr-xr-x root/root ./usr/bin/quillmoor
drwxr-xr-x root/root ./usr/share/
drwxr-xr-x root/root ./usr/share/doc/
drwxr-xr-x root/root ./usr/share/doc/quillmoor/
-rw-r--r-- root/root ./usr/share/doc/quillmoor/changelog.gz
-rw-r--r-- root/root ./usr/share/doc/quillmoor/copyright
drwxr-xr-x root/root ./usr/share/man/
drwxr-xr-x root/root ./usr/share/man/man1/
-rw-r--r-- root/root ./usr/share/man/man1/quillmoor.1.gz
EOF
)
if [ "$contents" != "$expected" ]; then
  fail "the package's files, modes or owners are not as expected (< expected, > package):"
  diff <(echo "$expected") <(echo "$contents")
fi

field() { dpkg-deb --field "$deb" "$1"; }
[ "$(field Package)" = quillmoor ] || fail "Package: $(field Package)"
[ "$(field Version)" = "$version" ] || fail "Version: $(field Version), not $version"
[ "$(field Architecture)" = "$arch" ] || fail "Architecture: $(field Architecture)"
field Maintainer | grep -qxE '[^<>]+ <[^<>@ ]+@[^<>@ ]+>' ||
  fail "Maintainer is not a name and an address: $(field Maintainer)"
description=$(field Description)
[ -n "$(head -1 <<<"$description")" ] && [ "$(wc -l <<<"$description")" -ge 3 ] ||
  fail "Description has no one-line summary and long text: $description"

# Every library that the program asks for, by the package that holds it on
# this machine, among the dependencies (dpkg-shlibdeps works them out when
# the package is made).
unpacked=$scratch/unpacked
dpkg-deb --extract "$deb" "$unpacked"
program=$unpacked/usr/bin/quillmoor
depends=$(field Depends)
libraries=$(objdump -p "$program" | awk '$1 == "NEEDED" { print $2 }')
[ -n "$libraries" ] || fail "objdump finds no libraries that $program needs"
for library in $libraries; do
  path=$(ldd "$program" | awk -v name="$library" '$1 == name { print $3 }')
  owner=$(dpkg -S "$path" 2>/dev/null || dpkg -S "$(readlink -f "$path")" 2>/dev/null)
  owner=${owner%%:*}
  if [ -z "$owner" ]; then
    fail "no package holds $library ($path)"
  elif ! tr ',|' '\n\n' <<<"$depends" | awk '{ print $1 }' | grep -qxF "$owner"; then
    fail "Depends lacks $owner, which holds $library"
  fi
done
file "$program" | grep -q ', stripped' || fail "the program is not stripped: $(file "$program")"

# The manual page is the one built, compressed; the copyright carries the
# license's terms.
gzip -t "$unpacked/usr/share/man/man1/quillmoor.1.gz" &&
  gzip -dc "$unpacked/usr/share/man/man1/quillmoor.1.gz" | cmp -s - "$build/quillmoor.1" ||
  fail "usr/share/man/man1/quillmoor.1.gz is not $build/quillmoor.1"
copyright=$unpacked/usr/share/doc/quillmoor/copyright
grep -qx 'License: Expat' "$copyright" || fail "copyright names no Expat (MIT) license"
sed -n '/^License: Expat$/,$p' "$copyright" | sed '1d; s/^ //; s/^\.$//' |
  cmp -s - <(sed '1,/^Copyright/d' "$license" | sed '1{/^$/d}') ||
  fail "copyright does not carry the terms of $license"
grep -qF "Copyright: $(sed -n 's/^Copyright (c) //p' "$license")" "$copyright" ||
  fail "copyright does not name the holders of $license"

echo "== lintian"
report=$(lintian --fail-on error --display-info "$deb" 2>&1)
status=$?
grep -v 'running with root privileges' <<<"$report" | sed '/^$/d'
echo "(lintian exit status $status)"
[ "$status" = 0 ] && ! grep -q '^E: ' <<<"$report" || fail "lintian reports errors"

# --- The package in use. One left from an interrupted run goes first: apt
# would not install the same version over it.
export DEBIAN_FRONTEND=noninteractive
# Every path of the package, whatever dpkg's path-exclude rules say: some
# images leave out /usr/share/man and /usr/share/doc.
apt_options=(-y -q -o DPkg::Lock::Timeout=300 -o 'DPkg::Options::=--path-include=*')
if dpkg -s quillmoor >/dev/null 2>&1; then
  echo "== removing the quillmoor package installed before"
  apt-get remove "${apt_options[@]}" quillmoor </dev/null
fi
echo "== apt-get install $deb"
installed=1
if ! apt-get install "${apt_options[@]}" "$deb" </dev/null; then
  fail "apt-get install $deb failed"
else
  hash -r
  [ "$(command -v quillmoor)" = /usr/bin/quillmoor ] ||
    fail "quillmoor on the PATH is $(command -v quillmoor), not /usr/bin/quillmoor"
  verify=$(dpkg --verify quillmoor)
  [ -z "$verify" ] || fail "installed files missing or changed: $verify"

  # The examples' run, as the README's protocol has it: the save prompt
  # answered, the report, exit status 0, and the target's own sections kept
  # with the converted entries after them.
  run=$(cd "$scratch" && pwd -P)/run
  mkdir "$run"
  cp "$examples/wincmd.ini" "$examples/usercmd.ini" "$run/"
  transcript=$(cd "$run" && printf 'usercmd.ini\n' | COMMANDER_INI="$run/wincmd.ini" quillmoor)
  status=$?
  echo "$transcript"
  echo "(exit status $status)"
  expected_transcript="Save As
Setting files (*.ini)
$run
  usercmd.ini
  wincmd.ini
File name: usercmd.ini
Success! [information]
Conversion complete.
7 entries written."
  [ "$status" = 0 ] || fail "quillmoor ended with exit status $status, not 0"
  if [ "$transcript" != "$expected_transcript" ]; then
    fail "quillmoor's transcript (< expected, > seen):"
    diff <(echo "$expected_transcript") <(echo "$transcript")
  fi
  sections=$(tr -d '\r' <"$run/usercmd.ini" | sed -n 's/^\[\(.*\)\]$/\1/p' | tr '\n' ' ')
  [ "$sections" = "em_console_here em_edit_with_notepad em_usercmd1 em_usercmd3 em_usercmd4 em_usercmd7 em_usercmd8 em_usercmd10 em_usercmd12 " ] ||
    fail "the target's sections are: $sections"
  head -c "$(stat -c %s "$examples/usercmd.ini")" "$run/usercmd.ini" |
    cmp -s - "$examples/usercmd.ini" || fail "the target's own bytes were changed"
  cmp -s "$run/wincmd.ini" "$examples/wincmd.ini" || fail "the host's settings file was changed"

  page=$(man -w quillmoor 2>&1)
  echo "man -w quillmoor: $page"
  [ "$page" = /usr/share/man/man1/quillmoor.1.gz ] || fail "man -w quillmoor: $page"
  man quillmoor 2>/dev/null | grep -q '^TERMINAL PROTOCOL' ||
    fail "man quillmoor shows no section TERMINAL PROTOCOL"
fi

echo "== apt-get remove quillmoor"
apt-get remove "${apt_options[@]}" quillmoor </dev/null || fail "apt-get remove quillmoor failed"
installed=0
hash -r
! dpkg -s quillmoor >/dev/null 2>&1 || fail "the package is still installed"
[ ! -e /usr/bin/quillmoor ] || fail "/usr/bin/quillmoor is still there"
! man -w quillmoor >/dev/null 2>&1 || fail "man still finds a page quillmoor"

if [ "$failures" -gt 0 ]; then
  echo "$failures check(s) failed"
  exit 1
fi
echo "deb: all checks passed"

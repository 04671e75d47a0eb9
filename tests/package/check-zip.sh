#!/usr/bin/env bash
# Checks the Windows zip: exactly the program and its two texts at the top,
# the program byte for byte the one built, and the texts with CR LF line ends
# so that every Notepad shows their lines.
# Usage: check-zip.sh quillmoor-<version>-win32.zip build/windows/quillmoor.exe
#                     LICENSE <version>
set -uo pipefail
zip=$1
exe=$2
license=$3
version=$4
failures=0

fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

unzip -l "$zip"
unzip -tq "$zip" >/dev/null || fail "unzip -t finds the zip damaged"
listing=$(unzip -Z1 "$zip" | LC_ALL=C sort | tr '\n' ' ')
[ "$listing" = "LICENSE.txt README.txt quillmoor.exe " ] || fail "the zip holds: $listing"

unpacked=$(mktemp -d)
trap 'rm -rf "$unpacked"' EXIT
unzip -q "$zip" -d "$unpacked" || fail "unzip failed"

cmp "$exe" "$unpacked/quillmoor.exe" || fail "quillmoor.exe is not the built $exe"

# crlf <file>: every line ends in CR LF, the last one too, and no CR stands
# anywhere else.
crlf() {
  local lines line_feeds carriage_returns
  line_feeds=$(tr -cd '\n' <"$1" | wc -c)
  carriage_returns=$(tr -cd '\r' <"$1" | wc -c)
  lines=$(grep -c $'\r$' "$1")
  [ "$line_feeds" -gt 0 ] && [ "$lines" = "$line_feeds" ] &&
    [ "$carriage_returns" = "$line_feeds" ] && [ "$(tail -c 2 "$1" | tr '\r\n' RN)" = RN ]
}
for text in README.txt LICENSE.txt; do
  [ -f "$unpacked/$text" ] || continue
  crlf "$unpacked/$text" || fail "$text does not end every line, and only there, with CR LF"
done

readme=$unpacked/README.txt
if [ -f "$readme" ]; then
  head -1 "$readme" | grep -qxF "Quillmoor $version"$'\r' ||
    fail "README.txt does not begin with the name and version: $(head -1 "$readme")"
  ! grep -q '@[A-Za-z_]*@' "$readme" ||
    fail "README.txt has a placeholder left: $(grep '@[A-Za-z_]*@' "$readme")"
  # What a user must find in it: how to add the program to the host, that the
  # target must exist, that a redirected start menu is followed, and each
  # message box's text.
  for needed in "Change Start menu" "right-click the bar" "must already exist" \
      "RedirectSection" \
      "Program must be started from within Total Commander 6.55 or newer!" \
      "No start menu entries found. Please choose another file manually." \
      "Conversion complete. No entries converted" "entries written." \
      "The target file could not be written."; do
    grep -qF -- "$needed" "$readme" || fail "README.txt does not say: $needed"
  done
fi
if [ -f "$unpacked/LICENSE.txt" ]; then
  tr -d '\r' <"$unpacked/LICENSE.txt" | cmp -s - "$license" ||
    fail "LICENSE.txt is not $license"
fi

if [ "$failures" -gt 0 ]; then
  echo "$failures check(s) failed"
  exit 1
fi
echo "zip: all checks passed"

#!/usr/bin/env bash
# Checks the install rules of the Linux build: `cmake --install` puts the
# program and its manual page under the prefix, and nothing else.
# Usage: check-install.sh build/linux
set -uo pipefail
build=$1
failures=0

fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
cmake --install "$build" --prefix "$prefix" || fail "cmake --install failed"
files=$(cd "$prefix" && find . ! -type d | LC_ALL=C sort | tr '\n' ' ')
[ "$files" = "./bin/quillmoor ./share/man/man1/quillmoor.1 " ] ||
  fail "cmake --install puts: $files"
cmp -s "$prefix/share/man/man1/quillmoor.1" "$build/quillmoor.1" ||
  fail "the installed manual page is not $build/quillmoor.1"
# The program itself: without COMMANDER_INI it says so and stops early.
if [ -x "$prefix/bin/quillmoor" ]; then
  output=$(env -u COMMANDER_INI "$prefix/bin/quillmoor" </dev/null)
  status=$?
  [ "$status" = 255 ] && grep -qxF 'Failure! [error]' <<<"$output" ||
    fail "the installed program, started without COMMANDER_INI, ended with $status: $output"
else
  fail "no program $prefix/bin/quillmoor"
fi

if [ "$failures" -gt 0 ]; then
  echo "$failures check(s) failed"
  exit 1
fi
echo "install rules: all checks passed"

#!/usr/bin/env bash
# Runs one Windows program under Wine: wine64 for x86-64 programs; for 32-bit
# programs the 32-bit Wine, which on a machine without 32-bit support runs
# under qemu (see tools/windows-tests.sh). CTest calls this as the emulator,
# with --via-files.
#
#   wine-run.sh [--via-files] <program.exe> <argument>...
#
# --via-files: the program's output goes through files. CTest waits for
# every process that holds its pipes, and Wine's desktop process, which a
# program's first window function starts, would inherit them and outlive
# the program by seconds.
set -euo pipefail
via_files=0
if [ "$1" = --via-files ]; then
  via_files=1
  shift
fi
program=$1
shift
: "${WINEDEBUG:=-all}"
export WINEDEBUG
offset=$(od -An -t u4 -j 60 -N 4 "$program" | tr -d ' ')
machine=$(od -An -t x2 -j $((offset + 4)) -N 2 "$program" | tr -d ' ')
wine=/usr/lib/wine/wine64
if [ "$machine" != 8664 ]; then
  wine=/usr/lib/wine/wine
  # qemu's default guest address space collides with the page Wine maps at
  # 0x7ffe0000.
  export QEMU_RESERVED_VA=${QEMU_RESERVED_VA:-0xc0000000}
fi
if [ "$via_files" = 0 ]; then
  exec "$wine" "$program" "$@"
fi
output=$(mktemp)
errors=$(mktemp)
trap 'rm -f "$output" "$errors"' EXIT
status=0
"$wine" "$program" "$@" >"$output" 2>"$errors" || status=$?
if [ "$status" != 0 ] && [ ! -s "$output" ] && [ ! -s "$errors" ]; then
  # Now and then Wine fails to start a program at all: a failure without a
  # word. Once more, then the result stands.
  echo "wine-run.sh: $program failed without output (status $status); again" >&2
  status=0
  "$wine" "$program" "$@" >"$output" 2>"$errors" || status=$?
fi
cat "$output"
cat "$errors" >&2
exit "$status"

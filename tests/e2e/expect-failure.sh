#!/usr/bin/env bash
# Runs a scenario that must fail, and checks that it says why: the test of
# run-scenario.sh itself, run with a program that misbehaves on purpose.
#
# Usage: expect-failure.sh <reason>... -- <command> <argument>...
# Passes when the command ends with exit status 1 (a failed scenario) and
# its output holds every reason.
set -uo pipefail
reasons=()
while [ $# -gt 0 ] && [ "$1" != -- ]; do
  reasons+=("$1")
  shift
done
shift
output=$("$@" 2>&1)
status=$?
printf '%s\n' "$output"
if [ "$status" -ne 1 ]; then
  echo "== exit status $status, want 1: the scenario did not fail"
  exit 1
fi
for reason in "${reasons[@]}"; do
  if ! grep -qF -- "$reason" <<<"$output"; then
    echo "== the scenario failed without saying: $reason"
    exit 1
  fi
done
echo "== the scenario failed, saying why"

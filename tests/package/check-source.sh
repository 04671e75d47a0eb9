#!/usr/bin/env bash
# Checks the source tarball of `--target package_source`: no build tree and no
# Git data inside, and the README's commands for building from source work on
# it alone.
# Usage: check-source.sh build/linux/quillmoor-<version>-Source.tar.gz
set -uo pipefail
tarball=$1
failures=0

fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

listing=$(tar tzf "$tarball") || fail "cannot list $tarball"
strays=$(grep -E '(^|/)(build|\.git)/' <<<"$listing")
[ -z "$strays" ] || fail "the tarball holds build or Git files: $(head -3 <<<"$strays")"
top=$(basename "$tarball" .tar.gz)
for file in CMakeLists.txt CMakePresets.json LICENSE README.md src/conversion/win_main.cc; do
  grep -qxF "$top/$file" <<<"$listing" || fail "the tarball lacks $file"
done

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
if tar xzf "$tarball" -C "$scratch" &&
  cmake -S "$scratch/$top" -B "$scratch/build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DQUILLMOOR_BUILD_TESTS=OFF -DQUILLMOOR_BUILD_BENCH=OFF >"$scratch/log" 2>&1 &&
  cmake --build "$scratch/build" >>"$scratch/log" 2>&1 &&
  cmake --install "$scratch/build" --prefix "$scratch/usr" >>"$scratch/log" 2>&1; then
  output=$(env -u COMMANDER_INI "$scratch/usr/bin/quillmoor" </dev/null)
  status=$?
  [ "$status" = 255 ] && grep -qxF 'Failure! [error]' <<<"$output" ||
    fail "the program built from the tarball ended with $status: $output"
else
  tail -20 "$scratch/log"
  fail "the program does not build from the tarball alone"
fi

if [ "$failures" -gt 0 ]; then
  echo "$failures check(s) failed"
  exit 1
fi
echo "source tarball: all checks passed"

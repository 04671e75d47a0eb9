#!/usr/bin/env bash
# Installs what the tests need on a fresh Debian 12 machine, checks the
# formatting, builds, and runs every test.
#
# After the Linux build, the stages that share no files run side by side:
# the Linux tests, the sanitizer build and its tests, the fuzz targets, and
# the Windows builds with their tests under Wine; the packages, made from
# the Linux and Windows builds, come last. Each stage writes its own log,
# build/logs/<stage>.log; the run ends with each stage's result and time,
# and the end of the log of each stage that failed.
set -euo pipefail
started=$SECONDS
cd "$(dirname "$0")/.."

need=()
for package in cmake ninja-build g++ libattr1-dev libacl1-dev libgtest-dev \
    libgmock-dev libbenchmark-dev \
    clang libclang-rt-14-dev clang-format-14; do
  dpkg -s "$package" >/dev/null 2>&1 || need+=("$package")
done
if [ ${#need[@]} -gt 0 ]; then
  apt-get update -q
  DEBIAN_FRONTEND=noninteractive apt-get install -y -q "${need[@]}"
fi


logs=build/logs
mkdir -p "$logs"

# Every C and C++ file formatted with .clang-format. An unformatted file
# fails the run at its end, so that it hides nothing the tests would say.
format=0
bash tools/check-format.sh || format=1

# The Linux build first, on both cores: the Windows tests need the
# transcripts of its property test, and the packages its programs.
echo "== the Linux build"
cmake --preset linux >/dev/null
cmake --build --preset linux
# What the Windows tests install, and the transcripts of the Linux property
# test they read, before the Linux tests write them anew beside them.
bash tools/windows-tests.sh --transcripts

names=()
pids=()
# stage <name> <command>...: runs the command in the background, its output
# in build/logs/<name>.log and its exit status and time in
# build/logs/<name>.result.
stage() {
  local name=$1
  shift
  echo "== $name: started (build/logs/$name.log)"
  rm -f "$logs/$name.result"
  (
    set +e
    begun=$SECONDS
    (set -e; "$@")
    status=$?
    echo "$status $((SECONDS - begun))" >"$logs/$name.result"
    exit $status
  ) >"$logs/$name.log" 2>&1 &
  names+=("$name")
  pids+=($!)
}
# Waits for the stages started, naming each as it ends.
finish() {
  local pid name status time
  while [ ${#pids[@]} -gt 0 ]; do
    wait -n -p pid "${pids[@]}" || true
    for i in "${!pids[@]}"; do
      [ "${pids[i]}" = "$pid" ] || continue
      name=${names[i]}
      unset 'pids[i]' 'names[i]'
      read -r status time <"$logs/$name.result" || status=unknown
      echo "== $name: $([ "$status" = 0 ] && echo passed || echo "FAILED (exit status $status)") in ${time:-?} s"
    done
  done
}
passed() { [ "$(cut -d' ' -f1 "$logs/$1.result" 2>/dev/null)" = 0 ]; }

# The Windows builds, the longest stage, take the processor first; the
# stages beside them fill the time their tests wait on windows.
stage windows bash tools/windows-tests.sh --copied-transcripts
stage linux ctest --preset linux
# Every native test again under AddressSanitizer and UndefinedBehaviorSanitizer
# (the crash test with 20 kills instead of 200: it is slow under them).
stage sanitizers nice -n 5 bash -ec 'cmake --preset linux-asan
  cmake --build --preset linux-asan
  ctest --preset linux-asan'
# Each fuzz target for a counted number of inputs from its seeds.
stage fuzz nice -n 5 bash tools/fuzz.sh
finish

# The packages users install: the Windows zip, and the Debian package, which is
# installed into this machine, used and removed again.
all=(windows linux sanitizers fuzz packages)
if passed windows && passed linux; then
  stage packages bash tests/package/package-tests.sh
  finish
else
  echo "== packages: not made, since the builds' tests failed"
fi

echo "== the run took $((SECONDS - started)) s"
failed=()
for name in "${all[@]}"; do
  passed "$name" && continue
  failed+=("$name")
  [ -f "$logs/$name.result" ] || continue
  echo
  echo "== $name FAILED; the end of build/logs/$name.log:"
  tail -n 80 "$logs/$name.log"
done
if [ ${#failed[@]} -gt 0 ]; then
  echo "== FAILED: ${failed[*]}"
  exit 1
fi
if [ "$format" != 0 ]; then
  echo "== FAILED: the tests passed, but files are not formatted:"
  bash tools/check-format.sh || true
  exit 1
fi
echo "== every stage passed"

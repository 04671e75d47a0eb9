#!/usr/bin/env bash
# Builds the fuzz targets with clang under AddressSanitizer and
# UndefinedBehaviorSanitizer and runs each on its seed corpus.
#
#   bash tools/fuzz.sh [target...]           counted: seeded, a fixed number
#                                            of inputs each (the test command)
#   bash tools/fuzz.sh <seconds> [target...] each for that long, unseeded
#
# Targets: profile_engine, conversion, text_helpers (default: all). A counted
# run starts from the committed seeds alone (fuzz/corpus/<target>) and
# keeps nothing, so that it tries the same inputs on any machine, however
# fast; FUZZ_SEED picks another sequence, FUZZ_RUNS another count for
# every target. A timed run adds what it finds to build/fuzz/corpus/<target>
# and starts from it the next time. A crash leaves its input in
# build/fuzz/artifacts.
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=
if [[ ${1:-} =~ ^[0-9]+$ ]]; then
  seconds=$1
  shift
fi
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=(profile_engine conversion text_helpers)

sanitize="-fsanitize=address,undefined -fno-sanitize-recover=all"
cmake -S . -B build/fuzz -G Ninja \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DCMAKE_C_FLAGS="$sanitize -fsanitize=fuzzer-no-link -fno-omit-frame-pointer" \
  -DCMAKE_CXX_FLAGS="$sanitize -fsanitize=fuzzer-no-link -fno-omit-frame-pointer" \
  -DCMAKE_EXE_LINKER_FLAGS="$sanitize" \
  -DQUILLMOOR_BUILD_FUZZ=ON -DQUILLMOOR_BUILD_TESTS=OFF \
  -DQUILLMOOR_BUILD_BENCH=OFF >/dev/null
targets_built=("${targets[@]/%/_fuzz}")
cmake --build build/fuzz -j2 --target "${targets_built[@]/#/quillmoor_}"

# Counts that take each target about 20 seconds on a two-core machine
# whose other core is busy; a time limit instead would let a slower
# machine try fewer inputs, and a seeded run would not repeat.
runs_for() {
  case "$1" in
    profile_engine) echo 1000 ;;
    conversion) echo 2000 ;;
    *) echo 200000 ;;
  esac
}

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:strict_string_checks=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
mkdir -p build/fuzz/artifacts
for target in "${targets[@]}"; do
  if [ -n "$seconds" ]; then
    corpus=build/fuzz/corpus/$target
    mkdir -p "$corpus"
    echo "== $target: $seconds s"
    options=(-max_total_time="$seconds")
  else
    # New inputs go to a folder emptied first: what an earlier run found
    # would change the sequence.
    corpus=build/fuzz/counted/$target
    rm -rf "$corpus"
    mkdir -p "$corpus"
    runs=${FUZZ_RUNS:-$(runs_for "$target")}
    echo "== $target: $runs inputs, seed ${FUZZ_SEED:-1}"
    options=(-seed="${FUZZ_SEED:-1}" -runs="$runs")
  fi
  status=0
  started=$SECONDS
  "build/fuzz/fuzz/${target}_fuzz" "${options[@]}" \
    -print_final_stats=1 -max_len=8192 -timeout=20 -rss_limit_mb=2048 \
    -artifact_prefix="build/fuzz/artifacts/$target-" \
    "$corpus" "fuzz/corpus/$target" \
    >"build/fuzz/$target.log" 2>&1 || status=$?
  grep -Ev '^#[0-9]+[[:space:]]+(NEW|REDUCE|pulse)' "build/fuzz/$target.log" || true
  tried=$(sed -n 's/^stat::number_of_executed_units: *//p' "build/fuzz/$target.log")
  echo "== $target: ${tried:-?} inputs tried in $((SECONDS - started)) s"
  if [ "$status" -ne 0 ]; then
    echo "== $target found a fault (exit status $status); its input is in build/fuzz/artifacts"
    exit "$status"
  fi
done

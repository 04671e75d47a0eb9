#!/usr/bin/env bash
# Builds the Windows programs and runs their tests under Wine on a virtual
# display; installs what it needs on a fresh Debian 12 machine (as root).
#
#   build/windows/quillmoor.exe    the product, 32-bit; its format, imports and
#                                  resources are checked, and under 32-bit
#                                  Wine every unit test and every end-to-end
#                                  scenario run
#   build/windows64/quillmoor.exe  the same sources for 64-bit Windows, with
#                                  the same tests under 64-bit Wine
#
# Where the kernel cannot run 32-bit x86 programs, the 32-bit Wine runs under
# qemu (registered here for i386 programs); that is slow, about a minute a
# start, so the product then runs only the settings-file rules and two
# end-to-end scenarios. QUILLMOOR_WINE32=0 leaves out the tests that start the
# 32-bit Wine.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

# Wine with its recommended libraries (X rendering, fonts, TLS), as a desktop
# gets it; the rest without.
wine_packages=(wine wine64 wine32:i386)
other_packages=(cmake ninja-build googletest g++-mingw-w64-i686 g++-mingw-w64-x86-64 qemu-user-static
                xvfb xdotool x11-apps imagemagick locales)
missing() { for package in "$@"; do dpkg -s "$package" >/dev/null 2>&1 || echo "$package"; done; }
need_wine=($(missing "${wine_packages[@]}"))
need_other=($(missing "${other_packages[@]}"))
if [ ${#need_wine[@]} -gt 0 ] || [ ${#need_other[@]} -gt 0 ]; then
  echo "== installing: ${need_wine[*]} ${need_other[*]}"
  dpkg --print-foreign-architectures | grep -qx i386 || dpkg --add-architecture i386
  apt-get update -q
  export DEBIAN_FRONTEND=noninteractive
  [ ${#need_other[@]} -eq 0 ] ||
    apt-get install -y -q --no-install-recommends "${need_other[@]}"
  [ ${#need_wine[@]} -eq 0 ] || apt-get install -y -q "${need_wine[@]}"
fi

# The locales the tests run under once more (tests/CMakeLists.txt), so that
# Wine takes each code page from a locale installed as a user's would be.
locales=(th_TH pl_PL ru_RU el_GR tr_TR he_IL ar_EG lt_LT vi_VN ja_JP zh_CN ko_KR zh_TW)
for locale in "${locales[@]}"; do
  locale -a 2>/dev/null | grep -qx "$locale.utf8" ||
    localedef -i "$locale" -f UTF-8 "$locale.UTF-8"
done

# 32-bit programs: natively, or through qemu. An interpreter registered for
# them in binfmt_misc takes them even where the kernel could run them.
wine32=${QUILLMOOR_WINE32:-1}
wine32_native=OFF
runs_through_qemu() {
  grep -ls '^enabled' /proc/sys/fs/binfmt_misc/* 2>/dev/null |
    xargs -r grep -l '^interpreter .*qemu-i386' 2>/dev/null | grep -q .
}
if [ "$wine32" = 1 ] && /lib/ld-linux.so.2 --version >/dev/null 2>&1 && ! runs_through_qemu; then
  wine32_native=ON
  echo "== this machine runs 32-bit programs natively: the product runs every test"
elif [ "$wine32" = 1 ] && ! /lib/ld-linux.so.2 --version >/dev/null 2>&1; then
  binfmt=/proc/sys/fs/binfmt_misc
  [ -e $binfmt/register ] || mount -t binfmt_misc binfmt_misc $binfmt 2>/dev/null || true
  if [ -e $binfmt/register ] && [ ! -e $binfmt/qemu-i386 ]; then
    # ELF, 32-bit, little-endian, executable or shared object, Intel 386.
    echo ':qemu-i386:M::\x7fELF\x01\x01\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00\x02\x00\x03\x00:\xff\xff\xff\xff\xff\xfe\xfe\x00\xff\xff\xff\xff\xff\xff\xff\xff\xfe\xff\xff\xff:/usr/bin/qemu-i386-static:F' \
      >$binfmt/register 2>/dev/null || true
  fi
  if ! /lib/ld-linux.so.2 --version >/dev/null 2>&1; then
    echo "== WARNING: this machine runs no 32-bit programs; the tests that start the 32-bit Wine are left out"
    wine32=0
  fi
fi
if [ "$wine32" = 1 ] && [ "$wine32_native" = OFF ]; then
  echo "== 32-bit programs run under qemu here: the product runs a reduced set of tests"
fi

# The property test holds the platform against what our engine saw and did
# on the same random files: the transcripts of the Linux build's runs, one
# for each code page. The Wine tests read copies, made before any Linux test
# runs: those tests write the originals anew. --transcripts: the
# transcripts and their copies alone, before the Linux tests start beside
# the rest of this script (tools/run-tests.sh), which then runs with
# --copied-transcripts.
transcript=$root/build/linux/settings-transcript
copies=$root/build/wine-transcripts
if [ "${1:-}" != --copied-transcripts ]; then
  missing=()
  for page_locale in 1252:C 1251:ru_RU.UTF-8 1253:el_GR.UTF-8 932:ja_JP.UTF-8 936:zh_CN.UTF-8; do
    [ -f "$transcript-${page_locale%%:*}.txt" ] || missing+=("$page_locale")
  done
  if [ ${#missing[@]} -gt 0 ]; then
    cmake --preset linux >/dev/null
    cmake --build --preset linux --target quillmoor_settings_properties_test
    # Side by side, each page writing its own transcript; their scratch
    # files in memory where there is room, since they wait on the disk more
    # than they compute.
    scratch=${TMPDIR:-/tmp}
    [ -w /dev/shm ] && scratch=/dev/shm
    pids=()
    for page_locale in "${missing[@]}"; do
      TMPDIR=$scratch LC_ALL=${page_locale#*:} \
        build/linux/tests/settings/quillmoor_settings_properties_test >/dev/null &
      pids+=($!)
    done
    for pid in "${pids[@]}"; do wait "$pid"; done
  fi
  rm -rf "$copies"
  mkdir -p "$copies"
  cp "$transcript"-*.txt "$copies/"
fi
export QUILLMOOR_PROPERTY_TRANSCRIPT="Z:${copies//\//\\}\\settings-transcript"
[ "${1:-}" != --transcripts ] || exit 0

# Wine's start-up is paid once: one prefix made for the run, and each
# display's wineserver and services kept until its end. A wineserver shows
# every window on the display its services started with, so each display
# (a lane: tools/wine-lane.sh) has a copy of the prefix and a wineserver of
# its own. Each build has QUILLMOOR_WINE_LANES lanes (default 2) for its
# end-to-end scenarios, which wait on windows more than they work; its
# first lane also runs its other tests, two at a time beside them.
lanes_per_build=${QUILLMOOR_WINE_LANES:-2}
export WINEDEBUG=-all
# qemu's default guest address space collides with the page that Wine maps
# at 0x7ffe0000 (see tools/wine-run.sh); the 64-bit wineboot starts 32-bit
# programs too.
export QEMU_RESERVED_VA=0xc0000000
template=$root/build/wine
lanes=$root/build/wine-lanes
servers=()
displays=()
cleanup() {
  local prefix pid
  for prefix in "${servers[@]}"; do WINEPREFIX=$prefix wineserver -k >/dev/null 2>&1 || true; done
  for pid in "${displays[@]}"; do kill "$pid" 2>/dev/null || true; done
}
trap cleanup EXIT

echo "== Wine prefix $template"
mkdir -p "$template"
# A server left from an earlier run knows another display.
WINEPREFIX=$template wineserver -k >/dev/null 2>&1 || true
if [ ! -f "$template/system.reg" ]; then
  WINEPREFIX=$template /usr/lib/wine/wine64 wineboot -i </dev/null >/dev/null 2>&1
fi
# The end-to-end tests read the program's message boxes from Wine's trace of
# these calls.
WINEPREFIX=$template /usr/lib/wine/wine64 reg add 'HKCU\Software\Wine\Debug' /v RelayInclude \
  /t REG_SZ /d 'user32.MessageBoxA;comdlg32.GetOpenFileNameA;comdlg32.GetSaveFileNameA' /f \
  </dev/null >/dev/null 2>&1
# Its registry is on disk once its server has ended.
WINEPREFIX=$template wineserver -k >/dev/null 2>&1 || true
WINEPREFIX=$template wineserver -w >/dev/null 2>&1 || true

display=99
next_display() {
  while [ -e /tmp/.X11-unix/X$display ] || [ -e /tmp/.X$display-lock ]; do
    display=$((display + 1))
  done
}
# make_lane <id>: an X display, a copy of the prefix, a lasting wineserver
# and services started with their streams away from CTest's pipes
# (otherwise every test waits for them to close).
make_lane() {
  local prefix=$lanes/$1
  rm -rf "$prefix"
  # Wine's own libraries are shared, since Wine only reads them; every other
  # file gets its own copy, since Wine rewrites some in place (win.ini).
  cp -al "$template" "$prefix"
  find "$prefix" -type f ! -iname '*.dll' ! -iname '*.exe' ! -iname '*.drv' \
    ! -iname '*.sys' ! -iname '*.ocx' ! -iname '*.acm' ! -iname '*.cpl' \
    ! -iname '*.tlb' -print0 |
    xargs -0 -r -n 64 sh -c 'for f; do cp -p "$f" "$f.own" && mv -f "$f.own" "$f"; done' copy
  next_display
  Xvfb :$display -screen 0 1024x768x24 -nolisten tcp >/dev/null 2>&1 &
  displays+=($!)
  echo ":$display" >"$prefix/display"
  for _ in $(seq 100); do
    DISPLAY=:$display xdotool getdisplaygeometry >/dev/null 2>&1 && break
    sleep 0.1
  done
  display=$((display + 1))
  servers+=("$prefix")
  # Wine's services must find the display when they first start, or later
  # windows never appear.
  (export WINEPREFIX=$prefix DISPLAY=$(cat "$prefix/display")
   wineserver -p </dev/null >/dev/null 2>&1
   /usr/lib/wine/wine64 cmd /c exit </dev/null >/dev/null 2>&1)
}
mkdir -p "$lanes" "$root/build/logs"
for build in windows64 windows; do
  spec=$lanes/$build.json
  ids=()
  for i in $(seq 0 $((lanes_per_build - 1))); do
    make_lane "${build}_$i"
    ids+=("{\"id\": \"${build}_$i\", \"slots\": 1}")
  done
  (IFS=,; echo "{\"version\": {\"major\": 1, \"minor\": 0}, \"local\": [{\"display\": [${ids[*]}]}]}") >"$spec"
done
export QUILLMOOR_WINE_LANES=$lanes

# test_build <preset> <ctest option>...: the build's tests on its own lanes,
# its first lane's display and prefix for the tests that take none; the
# output goes to build/logs/ctest-<preset>.log.
test_build() {
  local build=$1
  shift
  (export WINEPREFIX=$lanes/${build}_0
   DISPLAY=$(cat "$WINEPREFIX/display")
   export DISPLAY
   ctest --preset "$build" --resource-spec-file "$lanes/$build.json" \
     -j $((lanes_per_build + 2)) "$@") >"$root/build/logs/ctest-$build.log" 2>&1
}

# Each build's tests start as soon as it is built, beside the next build.
# Under load Wine now and then takes a dialog down as soon as it is made
# (the call returns as if cancelled, and the scenario sees no window): a
# test that fails is run once more, and a fault that is ours fails twice.
echo "== 64-bit test build"
cmake --preset windows64
cmake --build --preset windows64 -j2
started=$SECONDS
test_build windows64 --repeat until-pass:2 &
tests64=$!

echo "== the product, 32-bit"
cmake --preset windows -DQUILLMOOR_WINE32_NATIVE=$wine32_native
cmake --build --preset windows -j2
status32=0
if [ "$wine32" = 0 ]; then
  test_build windows -LE wine32 || status32=$?
elif [ "$wine32_native" = ON ]; then
  test_build windows --repeat until-pass:2 || status32=$?
else
  # qemu now and then leaves the 32-bit Wine hanging in a dialog (threads
  # waiting on each other); a scenario that then sees no window is run again.
  test_build windows --repeat until-pass:3 || status32=$?
fi
status64=0
wait "$tests64" || status64=$?
echo "== the tests of both builds took $((SECONDS - started)) s"
failed=()
for build in windows64 windows; do
  log=build/logs/ctest-$build.log
  status=$status64
  [ "$build" = windows64 ] || status=$status32
  if [ "$status" != 0 ]; then
    failed+=("$build")
    echo "== $build: tests FAILED; its log, $log, ends:"
    tail -n 120 "$log"
  else
    echo "== $build: $(grep -E 'tests passed|Total Test time' "$log" | tr '\n' ' ')"
  fi
done
ls -l build/windows/quillmoor.exe
if [ ${#failed[@]} -gt 0 ]; then
  echo "== FAILED: the tests of ${failed[*]}"
  exit 1
fi

#!/usr/bin/env bash
# Makes the two packages that users install and checks them; tools/run-tests.sh
# runs it after the builds and their tests (on its own it needs what that
# script installs). Run as root: it installs the Debian package into this
# machine and removes it again.
#
#   check-zip.sh        build/windows/quillmoor-<version>-win32.zip
#   check-install.sh    cmake --install of build/linux
#   check-man-page.sh   the manual page
#   check-deb.sh        build/linux/quillmoor_<version>_<arch>.deb, and the
#                       package installed, used and removed
#   check-source.sh     build/linux/quillmoor-<version>-Source.tar.gz
set -euo pipefail
cd "$(dirname "$0")/../.."
here=tests/package

export DEBIAN_FRONTEND=noninteractive
# dpkg's path-exclude rules (slim images have them) may have left out the
# data of a tool installed before, such as groff's macros or lintian's
# checks; such a tool is installed again, and every install here keeps every
# path.
apt_options=(-y -q -o DPkg::Lock::Timeout=300 -o 'DPkg::Options::=--path-include=*')
if grep -qs '^[[:space:]]*path-exclude' /etc/dpkg/dpkg.cfg /etc/dpkg/dpkg.cfg.d/*; then
  echo "== dpkg leaves out some paths on this machine; the installs here keep them all"
fi
need=()
broken=()
# CPack's DEB generator needs file and dpkg-shlibdeps (dpkg-dev); without
# them it leaves Depends empty.
for package in file dpkg-dev binutils lintian groff-base man-db unzip; do
  if ! dpkg -s "$package" >/dev/null 2>&1; then
    need+=("$package")
  elif dpkg --verify "$package" | grep -q '^missing'; then
    broken+=("$package")
  fi
done
if [ ${#need[@]} -gt 0 ] || [ ${#broken[@]} -gt 0 ]; then
  echo "== installing: ${need[*]} ${broken[*]}"
  apt-get update -q
  [ ${#need[@]} -eq 0 ] || apt-get install "${apt_options[@]}" "${need[@]}" </dev/null
  [ ${#broken[@]} -eq 0 ] ||
    apt-get install --reinstall "${apt_options[@]}" "${broken[@]}" </dev/null
fi

echo "== the Windows zip"
cmake --preset windows >/dev/null
cmake --build --preset windows --target package -j2
echo "== the Debian package"
cmake --preset linux >/dev/null
cmake --build --preset linux --target package -j2
echo "== the source tarball"
cmake --build --preset linux --target package_source

version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' build/linux/CMakeCache.txt)
arch=$(dpkg --print-architecture)
failed=()
check() {
  echo "== $*"
  bash "$here/$1" "${@:2}" || failed+=("$1")
}
check check-zip.sh "build/windows/quillmoor-$version-win32.zip" build/windows/quillmoor.exe \
  LICENSE "$version"
check check-install.sh build/linux
check check-man-page.sh build/linux/quillmoor.1 README.md
check check-deb.sh "./build/linux/quillmoor_${version}_$arch.deb" build/linux examples LICENSE \
  "$version" "$arch"
check check-source.sh "build/linux/quillmoor-$version-Source.tar.gz"

if [ ${#failed[@]} -gt 0 ]; then
  echo "== FAILED: ${failed[*]}"
  exit 1
fi
echo "== packages: all checks passed"

#!/usr/bin/env bash
# Writes src/platform/code_page_tables.inc and
# tests/platform/code_page_digests.inc anew from the platform's own
# conversions: builds tools/probes/code_page_dump.c with mingw-w64, runs it
# under Wine for every ANSI code page, and hands the dumps to
# tools/probes/code_page_tables.cc, built natively against the C library's
# iconv(3). Prints, for each page, where iconv's page differs from the
# platform's.
set -euo pipefail
cd "$(dirname "$0")/../.."
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
i686-w64-mingw32-gcc -O1 -o "$work/dump.exe" tools/probes/code_page_dump.c
g++ -O2 -o "$work/tables" tools/probes/code_page_tables.cc
export WINEPREFIX=${WINEPREFIX:-$work/wine} WINEDEBUG=-all
for page in 874 1250 1251 1252 1253 1254 1255 1256 1257 1258 932 936 949 950; do
  wine "$work/dump.exe" "$page" | tr -d '\r' >"$work/cp$page.txt"
done
"$work/tables" "$work" src/platform/code_page_tables.inc \
  tests/platform/code_page_digests.inc

#!/usr/bin/env bash
# Checks the manual page as it is installed: groff finds nothing to warn about
# in it, it has the sections a command's manual page needs, and its section
# TERMINAL PROTOCOL says word for word what the README's section "On a
# terminal" says, so that the two cannot drift apart.
# Usage: check-man-page.sh quillmoor.1 README.md
set -uo pipefail
page=$1
readme=$2
failures=0

fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

warnings=$(groff -man -ww -z "$page" 2>&1)
[ -z "$warnings" ] || fail "groff -man -ww -z reports: $warnings"

for section in NAME SYNOPSIS DESCRIPTION "TERMINAL PROTOCOL" ENVIRONMENT "EXIT STATUS" \
    FILES EXAMPLES; do
  grep -qxF ".SH $section" "$page" || fail "no section $section"
done
grep -q '^\.TH QUILLMOOR 1 ' "$page" || fail "not a page of section 1 named QUILLMOOR"
! grep -q '@[A-Za-z_]*@' "$page" || fail "a placeholder was left: $(grep '@[A-Za-z_]*@' "$page")"

# One word a line, without the quotes and backticks that only mark words out.
words() { tr -d '`"' | tr -s ' \t\n' '\n' | sed '/^$/d'; }
readme_words=$(sed -n '/^## On a terminal/,/^## /p' "$readme" | sed '1d;$d' | words)
# Lines long enough that groff never breaks, so never hyphenates, a line.
page_words=$(groff -man -Tascii -P-cbou -rLL=5000n "$page" 2>/dev/null |
  sed -n '/^TERMINAL PROTOCOL$/,/^[A-Z][A-Z ]*$/p' | sed '1d;$d' | words)
[ "$(wc -l <<<"$readme_words")" -gt 200 ] ||
  fail "README.md: its section \"On a terminal\" was not found"
if [ "$readme_words" != "$page_words" ]; then
  fail "TERMINAL PROTOCOL differs from the README's section (< README, > page):"
  diff <(echo "$readme_words") <(echo "$page_words") | head -20
fi

if [ "$failures" -gt 0 ]; then
  echo "$failures check(s) failed"
  exit 1
fi
echo "manual page: all checks passed"

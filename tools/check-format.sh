#!/usr/bin/env bash
# Checks every C and C++ file of the tree against the repository's
# .clang-format with clang-format 14, lists those it would change, and fails
# when there is one. Format a file with: clang-format-14 -i FILE
set -euo pipefail
cd "$(dirname "$0")/.."

if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  mapfile -t files < <(git ls-files --cached --others --exclude-standard -- \
    '*.c' '*.cc' '*.h')
else
  mapfile -t files < <(find . -path ./build -prune -o -type f \
    \( -name '*.c' -o -name '*.cc' -o -name '*.h' \) -print | sort)
fi

unformatted=()
for file in "${files[@]}"; do
  [ -f "$file" ] || continue
  clang-format-14 --dry-run --Werror "$file" >/dev/null 2>&1 ||
    unformatted+=("$file")
done
if [ ${#unformatted[@]} -gt 0 ]; then
  echo "== not formatted with .clang-format (clang-format-14 -i FILE):"
  printf '   %s\n' "${unformatted[@]}"
  exit 1
fi
echo "== all ${#files[@]} C and C++ files formatted"

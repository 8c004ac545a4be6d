#!/usr/bin/env bash
# Fails when lines of C++ changed since the recorded base commit are not formatted as
# .clang-format says. Only changed lines count (clang-format-diff), so code nobody
# touched never fails the check. Outside a git checkout, or in a clone without the base
# commit (a shallow one), there is nothing to compare with and the check is skipped.
set -euo pipefail
cd "$(dirname "$0")/.."

base=$(tr -d '[:space:]' < scripts/format-base)
if ! git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  echo "check-format: not a git checkout, skipped"
  exit 0
fi
if ! git cat-file -e "$base^{commit}" 2>/dev/null; then
  echo "check-format: base commit $base is not in this clone, skipped"
  exit 0
fi
since=$(git merge-base HEAD "$base")
# Committed and uncommitted changes alike, compared with the working tree; a moved file
# counts only with the lines that changed in the move (-M).
diff=$(git diff -M -U0 --no-color "$since" -- 'app/*.cpp' 'app/*.h' 'server/*.cpp' 'server/*.h' \
         'bench/*.cpp' 'bench/*.h' | clang-format-diff -p1 || true)
if [[ -z $diff ]]; then
  echo "check-format: changed lines are formatted"
  exit 0
fi
echo "check-format: changed lines need formatting (git clang-format $since fixes them):" >&2
echo "$diff" >&2
exit 1

#!/usr/bin/env bash
# clang-tidy and cppcheck over the project's sources (needs the asan build's compile_commands.json).
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"
mapfile -t sources < <(git ls-files '*.cpp' | grep -v -E '^(firmware|tests/images)/')
log=$(mktemp)
trap 'rm -f "$log"' EXIT
status=0
printf '%s\n' "${sources[@]}" | xargs -P "$(nproc)" -n 4 clang-tidy -p build/asan --quiet >"$log" 2>&1 || status=$?
grep -v -E '^[0-9]+ warnings? (and [0-9]+ errors? )?generated|^Suppressed|^Use -header-filter' "$log" || true
if [ "$status" -ne 0 ]; then
  echo "lint: clang-tidy found problems" >&2
  exit 1
fi
cppcheck --quiet --enable=warning,performance,portability --inline-suppr --std=c++20 --error-exitcode=1 \
  -I . -I BSP/include -I board/host BSP/src proyecto board tools bench fuzz
echo "lint: clean"

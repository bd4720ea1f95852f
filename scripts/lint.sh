#!/usr/bin/env bash
# The static checks over the project's sources: clang-tidy (with the asan build's
# compile_commands.json) and cppcheck, or only the one named. Each says what it runs before its
# quiet minutes, then "lint: NAME clean" or what it found; the status is 1 when either found
# something. KIVO_JOBS caps the clang-tidy processes run at once (default: one a processor).
#   bash scripts/lint.sh [clang-tidy|cppcheck]
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"
checks=("$@")
jobs=${KIVO_JOBS:-$(nproc)}
[ ${#checks[@]} -gt 0 ] || checks=(clang-tidy cppcheck)
mapfile -t sources < <(git ls-files '*.cpp' | grep -v -E '^(firmware|tests/images)/')
status=0
for check in "${checks[@]}"; do
  case $check in
    clang-tidy)
      echo "lint: clang-tidy over ${#sources[@]} sources, $jobs at a time (about two minutes on 15 processors)..." >&2
      log=$(mktemp)
      tidy=0
      printf '%s\n' "${sources[@]}" | xargs -P "$jobs" -n 4 clang-tidy -p build/asan --quiet >"$log" 2>&1 || tidy=$?
      grep -v -E '^[0-9]+ warnings? (and [0-9]+ errors? )?generated|^Suppressed|^Use -header-filter' "$log" || true
      rm -f "$log"
      ;;
    cppcheck)
      echo "lint: cppcheck over BSP/src proyecto board tools bench fuzz, and the firmware as the ARM build sees it (a few seconds)..." >&2
      tidy=0
      # The host build names the firmware's platform header; the ARM build takes the ARM one.
      cppcheck --quiet --enable=warning,performance,portability --inline-suppr --std=c++20 --error-exitcode=1 \
        -I . -I BSP/include '-DKIVO_PLATFORM_HEADER="board/host/firmware_platform.h"' \
        BSP/src proyecto board tools bench fuzz || tidy=$?
      cppcheck --quiet --enable=warning,performance,portability --inline-suppr --std=c++20 --error-exitcode=1 \
        -I BSP/include -D__arm__ BSP/src proyecto || tidy=$?
      ;;
    *)
      echo "lint: no check named $check (clang-tidy, cppcheck)" >&2
      exit 2
      ;;
  esac
  if [ "$tidy" -ne 0 ]; then
    echo "lint: $check found problems" >&2
    status=1
  else
    echo "lint: $check clean" >&2
  fi
done
exit "$status"

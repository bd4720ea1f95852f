#!/usr/bin/env bash
# Installs what is missing, builds the ARM images, the sanitised host build and the fuzz targets,
# and runs every test (ctest), the static checks (scripts/lint.sh: clang-tidy and cppcheck) and
# each fuzz target for 20 s (scripts/fuzz.sh); then one line counts what ran and what passed:
#   test: 290 passed, 0 failed (282 tests, 2 static checks, 6 fuzz targets)
# The status is 0 when everything passed.
set -uo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root" || exit 1
if ! bash scripts/build.sh arm asan fuzz; then
  echo "test: 0 passed, 1 failed (the build)" >&2
  exit 1
fi
# The sanitisers' reports name functions and lines through llvm-symbolizer (setup.sh installs it).
symbolizer=$(command -v llvm-symbolizer || true)
export ASAN_SYMBOLIZER_PATH=${ASAN_SYMBOLIZER_PATH:-$symbolizer}

passed=0
failed=0
failures=()
log=$(mktemp)
trap 'rm -f "$log"' EXIT
ctest --preset asan 2>&1 | tee "$log"
summary=$(grep -Eo '[0-9]+ tests failed out of [0-9]+' "$log" | tail -n 1)
if [ -n "$summary" ]; then
  tests=${summary##* }
  broken=${summary%% *}
  passed=$((passed + tests - broken))
  failed=$((failed + broken))
  [ "$broken" -eq 0 ] || failures+=("$broken of the tests")
else
  tests=0
  failed=$((failed + 1))
  failures+=("ctest, which gave no summary")
fi
for check in clang-tidy cppcheck; do
  if bash scripts/lint.sh "$check"; then
    passed=$((passed + 1))
  else
    failed=$((failed + 1))
    failures+=("$check")
  fi
done
targets=$(find fuzz/corpus -mindepth 1 -maxdepth 1 -type d | wc -l)
bash scripts/fuzz.sh 20 2>&1 | tee "$log"
fuzzed=$(grep -cE '^fuzz: [a-z_]+: passed' "$log")
passed=$((passed + fuzzed))
if [ "$fuzzed" -lt "$targets" ]; then
  failed=$((failed + targets - fuzzed))
  failures+=("$((targets - fuzzed)) fuzz targets")
fi
what="$tests tests, 2 static checks, $targets fuzz targets"
if [ "$failed" -eq 0 ]; then
  echo "test: $passed passed, 0 failed ($what)"
  exit 0
fi
list=$(printf '%s, ' "${failures[@]}")
echo "test: $passed passed, $failed failed ($what; failed: ${list%, })"
exit 1

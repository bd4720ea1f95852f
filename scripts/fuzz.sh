#!/usr/bin/env bash
# Builds the libFuzzer targets (clang, preset "fuzz") and runs each for the given number of seconds
# (default 20) from its seed corpus, or only the targets named. Each target ends in one line,
# "fuzz: NAME: passed, N runs in S s" or "fuzz: NAME: FAILED, ..." with the end of its log; a
# finding is written to build/fuzz/findings/ and the status is 1. libFuzzer's own output is in
# build/fuzz/NAME.log.
#   bash scripts/fuzz.sh 3600              # an hour each
#   bash scripts/fuzz.sh 60 scenario_text  # one target for a minute
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
seconds=${1:-20}
shift $(($# > 0 ? 1 : 0))
bash "$root/scripts/build.sh" fuzz
cd "$root"
mkdir -p build/fuzz/findings
names=("$@")
if [ ${#names[@]} -eq 0 ]; then
  for corpus in fuzz/corpus/*/; do names+=("$(basename "$corpus")"); done
fi
status=0
for name in "${names[@]}"; do
  work="build/fuzz/corpus/$name"
  log="build/fuzz/$name.log"
  mkdir -p "$work"
  # Inputs up to a little more than the largest real one: a test image, the shipped wallpaper, a
  # scenario line past the parser's length limit.
  case "$name" in
    elf_image) max_len=20000 ;;
    wallpaper_bmp) max_len=40000 ;;
    scenario_text) max_len=8192 ;;
    *) max_len=2048 ;;
  esac
  echo "fuzz: $name for ${seconds}s..." >&2
  findings() { { compgen -G "build/fuzz/findings/$name-*" || true; } | wc -l; }
  before=$(findings)
  fuzzer=0
  "build/fuzz/fuzz_$name" -max_total_time="$seconds" -max_len="$max_len" -print_final_stats=1 \
    -artifact_prefix="build/fuzz/findings/$name-" "$work" "fuzz/corpus/$name" >"$log" 2>&1 || fuzzer=$?
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")
  if [ "$fuzzer" -ne 0 ] || [ "$(findings)" -gt "$before" ]; then
    tail -n 30 "$log" >&2
    echo "fuzz: $name: FAILED, a failing input in build/fuzz/findings/ (log: $log)" >&2
    status=1
  else
    echo "fuzz: $name: passed, ${runs:-0} runs in ${seconds} s" >&2
  fi
done
exit "$status"

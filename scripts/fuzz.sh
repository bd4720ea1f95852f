#!/usr/bin/env bash
# Builds the libFuzzer targets (clang, preset "fuzz") and runs each from its corpus: the saved one
# in fuzz/corpus/TARGET (which every other build replays as a test) and a working one of its own in
# build/fuzz/corpus/TARGET; all targets, or only those named. Each target ends in one line,
# "fuzz: NAME: passed, N runs in S s" or "fuzz: NAME: FAILED, ..." with the end of its log; a
# finding is written to build/fuzz/findings/ and the status is 1. libFuzzer's own output is in
# build/fuzz/NAME.log.
#   bash scripts/fuzz.sh [SECONDS] [TARGET...]        # each target SECONDS (default 20), as the tests do
#   bash scripts/fuzz.sh 60 scenario_text             # one target for a minute
#   bash scripts/fuzz.sh --long SECONDS [TARGET...]   # a long run: at its end, runs in all and a
#       second, coverage (edges and features) and corpus size, a target a line
#   bash scripts/fuzz.sh --long SECONDS --merge ...   # and inputs that reach new edges go into fuzz/corpus
#   bash scripts/fuzz.sh --long SECONDS --jobs N ...  # N fuzzing processes a target (libFuzzer's fork
#       mode), the runs counted over all of them
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
long=false
merge=false
if [ "${1:-}" = "--long" ]; then
  long=true
  shift
fi
seconds=${1:-20}
shift $(($# > 0 ? 1 : 0))
jobs=1
while [ $# -gt 0 ]; do
  case "$1" in
    --merge) merge=true; shift ;;
    --jobs) jobs=${2:?--jobs needs a count}; shift 2 ;;
    *) break ;;
  esac
done
fork=()
[ "$jobs" -gt 1 ] && fork=(-fork="$jobs")
bash "$root/scripts/build.sh" fuzz
cd "$root"
mkdir -p build/fuzz/findings
names=("$@")
if [ ${#names[@]} -eq 0 ]; then
  for corpus in fuzz/corpus/*/; do names+=("$(basename "$corpus")"); done
fi

# Inputs up to a little more than the largest real one: a test image, the shipped wallpaper, a
# scenario line past the parser's length limit.
max_len_of() {
  case "$1" in
    elf_image) echo 20000 ;;
    wallpaper_bmp) echo 40000 ;;
    scenario_text) echo 8192 ;;
    *) echo 2048 ;;
  esac
}

# One figure from a libFuzzer log: a final statistic, or a field of the last status line.
stat_of() { sed -n "s/^stat::$2: *//p" "$1" | tail -1; }
status_field() { grep -E '^#[0-9]+' "$1" | tail -1 | sed -n "s/.* $2: \([0-9]*\).*/\1/p"; }
findings() { { compgen -G "build/fuzz/findings/$1-*" || true; } | wc -l; }

status=0
report=()
for name in "${names[@]}"; do
  [ -d "fuzz/corpus/$name" ] || { echo "fuzz: no target $name (fuzz/corpus/$name)" >&2; exit 2; }
  work="build/fuzz/corpus/$name"
  log="build/fuzz/$name.log"
  mkdir -p "$work"
  echo "fuzz: $name for ${seconds}s..." >&2
  before=$(findings "$name")
  fuzzer=0
  "build/fuzz/fuzz_$name" "${fork[@]}" -max_total_time="$seconds" -max_len="$(max_len_of "$name")" -print_final_stats=1 \
    -artifact_prefix="build/fuzz/findings/$name-" "$work" "fuzz/corpus/$name" >"$log" 2>&1 || fuzzer=$?
  if [ "$fuzzer" -ne 0 ] || [ "$(findings "$name")" -gt "$before" ]; then
    tail -n 30 "$log" >&2
    echo "fuzz: $name: FAILED, a failing input in build/fuzz/findings/ (log: $log)" >&2
    status=1
    continue
  fi
  runs=$(stat_of "$log" number_of_executed_units)
  # In fork mode the parent prints no final statistics: the last status line has the runs of all
  # the processes.
  [ -n "$runs" ] || runs=$(grep -E '^#[0-9]+' "$log" | tail -1 | sed -n 's/^#\([0-9]*\).*/\1/p')
  per_second=$(stat_of "$log" average_exec_per_sec)
  [ -n "$per_second" ] || per_second=$((${runs:-0} / seconds))
  echo "fuzz: $name: passed, ${runs:-0} runs in ${seconds} s" >&2
  if $long; then
    report+=("$(printf '%-14s %12s %9s %8s %9s %7s' "$name" "${runs:-0}" \
      "$per_second" "$(status_field "$log" cov)" "$(status_field "$log" ft)" \
      "$(find "$work" -type f | wc -l)")")
  fi
  if $merge; then
    # Only inputs that reach an edge the saved corpus does not (edges alone, not how often each is
    # taken: the saved corpus stays a few dozen to a few hundred small files).
    "build/fuzz/fuzz_$name" -merge=1 -use_counters=0 -max_len="$(max_len_of "$name")" "fuzz/corpus/$name" "$work" \
      >>"$log" 2>&1
  fi
done
if $long; then
  printf 'fuzz: %-14s %12s %9s %8s %9s %7s\n' target runs runs/s edges features corpus
  for line in "${report[@]}"; do echo "fuzz: $line"; done
fi
exit "$status"

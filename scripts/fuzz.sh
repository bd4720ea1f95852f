#!/usr/bin/env bash
# Builds the libFuzzer targets (clang, preset "fuzz") and runs each from its corpus: the saved one
# in fuzz/corpus/TARGET (which every other build replays as a test) and a working one of its own in
# build/fuzz/corpus/TARGET. A finding is written to build/fuzz/findings/ and fails the run.
#   bash scripts/fuzz.sh [SECONDS]                    # each target SECONDS (default 20), as the tests do
#   bash scripts/fuzz.sh --long SECONDS [TARGET...]   # a long run of each target (or those named):
#       runs in all and a second, coverage (edges and features) and corpus size, a target a line;
#       the log of each is build/fuzz/logs/TARGET.log
#   bash scripts/fuzz.sh --long SECONDS --merge ...   # and inputs that reach new edges go into fuzz/corpus
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
long=false
merge=false
if [ "${1:-}" = "--long" ]; then
  long=true
  shift
fi
seconds=${1:-20}
shift || true
if [ "${1:-}" = "--merge" ]; then
  merge=true
  shift
fi
bash "$root/scripts/build.sh" fuzz
cd "$root"
mkdir -p build/fuzz/findings build/fuzz/logs
targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  for corpus in fuzz/corpus/*/; do targets+=("$(basename "$corpus")"); done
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

report=()
for name in "${targets[@]}"; do
  [ -d "fuzz/corpus/$name" ] || { echo "fuzz: no target $name (fuzz/corpus/$name)" >&2; exit 2; }
  work="build/fuzz/corpus/$name"
  log="build/fuzz/logs/$name.log"
  mkdir -p "$work"
  echo "fuzz: $name for ${seconds}s"
  "build/fuzz/fuzz_$name" -max_total_time="$seconds" -max_len="$(max_len_of "$name")" -print_final_stats=1 \
    -artifact_prefix="build/fuzz/findings/$name-" "$work" "fuzz/corpus/$name" >"$log" 2>&1 || true
  grep -E '^(stat::number_of_executed_units|==|SUMMARY)|Done|DONE' "$log" || true
  if compgen -G "build/fuzz/findings/$name-*" >/dev/null; then
    echo "fuzz: $name found a failing input, see build/fuzz/findings/ and $log" >&2
    exit 1
  fi
  if $long; then
    report+=("$(printf '%-14s %12s %9s %8s %9s %7s' "$name" "$(stat_of "$log" number_of_executed_units)" \
      "$(stat_of "$log" average_exec_per_sec)" "$(status_field "$log" cov)" "$(status_field "$log" ft)" \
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

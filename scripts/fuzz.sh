#!/usr/bin/env bash
# Builds the libFuzzer targets (clang, preset "fuzz") and runs each for the given number of seconds
# (default 20) from its seed corpus. A finding is written to build/fuzz/findings/ and fails the run.
#   bash scripts/fuzz.sh 3600     # an hour each
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
seconds=${1:-20}
bash "$root/scripts/build.sh" fuzz
cd "$root"
mkdir -p build/fuzz/findings
for corpus in fuzz/corpus/*/; do
  name=$(basename "$corpus")
  work="build/fuzz/corpus/$name"
  mkdir -p "$work"
  # Inputs up to a little more than the largest real one: a test image, the shipped wallpaper, a
  # scenario line past the parser's length limit.
  case "$name" in
    elf_image) max_len=20000 ;;
    wallpaper_bmp) max_len=40000 ;;
    scenario_text) max_len=8192 ;;
    *) max_len=2048 ;;
  esac
  echo "fuzz: $name for ${seconds}s"
  "build/fuzz/fuzz_$name" -max_total_time="$seconds" -max_len="$max_len" -print_final_stats=1 \
    -artifact_prefix="build/fuzz/findings/$name-" "$work" "$corpus" 2>&1 | grep -E '^(stat::number_of_executed_units|==|SUMMARY)|Done' || true
  if compgen -G "build/fuzz/findings/$name-*" >/dev/null; then
    echo "fuzz: $name found a failing input, see build/fuzz/findings/" >&2
    exit 1
  fi
done

#!/usr/bin/env bash
# What the history costs on the ride hour: the same run without and with --snapshots, one after
# the other ROUNDS times (the machine's speed varies from run to run), the fastest and the median
# of each, and the memory the hour's ring holds at the end.
#   bench/history_cost.sh [KIVO_SIM] [IMAGE] [ROUNDS]
set -eu
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
sim=${1:-$root/build/host/kivo-sim}
image=${2:-$root/build/arm/kivo.elf}
rounds=${3:-9}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
for _ in $(seq "$rounds"); do
  for mode in without with; do
    options=()
    [ "$mode" = with ] && options=(--snapshots)
    "$sim" --script "$root/bench/ride_hour.scenario" --until 3600s --stats "${options[@]}" "$image" 2>"$work/err" >/dev/null
    grep -o 'in [0-9.]* s real' "$work/err" | grep -o '[0-9.]*' >>"$work/$mode"
    grep 'history:' "$work/err" >"$work/ring" || true
  done
done
summary() { sort -n "$work/$1" | awk -v name="$1" '{ t[NR] = $1 } END { printf "%-8s fastest %.3f s, median %.3f s\n", name, t[1], t[int((NR + 1) / 2)] }'; }
summary without
summary with
paste "$work/without" "$work/with" | awk '{ print $2 / $1 }' | sort -n >"$work/ratio"
awk '{ r[NR] = $1 } END { printf "with/without, round by round: median %.3f, lowest %.3f, highest %.3f\n", r[int((NR + 1) / 2)], r[1], r[NR] }' "$work/ratio"
sed 's/^kivo-sim: //' "$work/ring"

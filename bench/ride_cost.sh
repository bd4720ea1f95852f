#!/usr/bin/env bash
# Host time of the benchmark ride (an hour of virtual time) with some of kivo-sim's options against
# the same ride without them, the runs taken in turn so that both meet the same load; and the size
# of the file the options write, @OUT@ in them.
#   bench/ride_cost.sh [-k KIVO_SIM] [-i IMAGE] [-n RUNS] OPTION...
#   bench/ride_cost.sh --vcd @OUT@                 # the cost of tracing every signal
#   bench/ride_cost.sh -n 15 --record @OUT@        # the cost of recording the session
set -eu
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
sim=$root/build/host/kivo-sim image=$root/build/arm/kivo.elf runs=7
while [ $# -gt 1 ]; do
  case $1 in
    -k) sim=$2 ;;
    -i) image=$2 ;;
    -n) runs=$2 ;;
    *) break ;;
  esac
  shift 2
done
[ $# -gt 0 ] || { echo "usage: bench/ride_cost.sh [-k KIVO_SIM] [-i IMAGE] [-n RUNS] OPTION..." >&2; exit 2; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
options=("${@//@OUT@/$work/out}")
ride() {
  /usr/bin/time -f %e -o "$work/time" "$sim" --script "$root/bench/ride_hour.scenario" --until 3600s --quiet \
    "$@" "$image" >/dev/null 2>"$work/err" || { cat "$work/err"; exit 1; }
  cat "$work/time"
}
plain=() with=()
for _ in $(seq "$runs"); do
  plain+=("$(ride)")
  with+=("$(ride "${options[@]}")")
done
size=$(stat -c %s "$work/out" 2>/dev/null || echo -)
python3 - "$*" "$size" "${plain[*]}" "${with[*]}" <<'PY'
import statistics, sys
options, size = sys.argv[1], sys.argv[2]
plain, with_ = [float(t) for t in sys.argv[3].split()], [float(t) for t in sys.argv[4].split()]
print('ride_hour without %s: %s s (fastest %.2f s, median %.2f s)' %
      (options, ', '.join('%.2f' % t for t in plain), min(plain), statistics.median(plain)))
print('ride_hour with %s: %s s (fastest %.2f s, median %.2f s)%s' %
      (options, ', '.join('%.2f' % t for t in with_), min(with_), statistics.median(with_),
       '' if size == '-' else ', output %s B' % size))
print('host time with / without: fastest %.3f, median %.3f' %
      (min(with_) / min(plain), statistics.median(with_) / statistics.median(plain)))
PY

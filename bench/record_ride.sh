#!/usr/bin/env bash
# Host time of the benchmark ride (an hour of virtual time) recorded with --record, against the
# same ride without a recording, the runs taken in turn so that both meet the same load; and the
# recording's size.
#   bench/record_ride.sh [KIVO_SIM] [IMAGE] [RUNS]
set -eu
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
sim=${1:-$root/build/host/kivo-sim} image=${2:-$root/build/arm/kivo.elf} runs=${3:-7}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
ride() {
  /usr/bin/time -f %e -o "$work/time" "$sim" --script "$root/bench/ride_hour.scenario" --until 3600s --quiet \
    "$@" "$image" >/dev/null 2>"$work/err" || { cat "$work/err"; exit 1; }
  cat "$work/time"
}
plain=() recorded=()
for _ in $(seq "$runs"); do
  plain+=("$(ride)")
  recorded+=("$(ride --record "$work/ride.scenario")")
done
size=$(stat -c %s "$work/ride.scenario")
python3 - "$size" "${plain[*]}" "${recorded[*]}" <<'PY'
import statistics, sys
size, plain, recorded = int(sys.argv[1]), [float(t) for t in sys.argv[2].split()], [float(t) for t in sys.argv[3].split()]
print('ride_hour without --record: %s s (fastest %.2f s, median %.2f s)' %
      (', '.join('%.2f' % t for t in plain), min(plain), statistics.median(plain)))
print('ride_hour with --record:    %s s (fastest %.2f s, median %.2f s), recording %d B' %
      (', '.join('%.2f' % t for t in recorded), min(recorded), statistics.median(recorded), size))
print('host time with --record / without: fastest %.3f, median %.3f' %
      (min(recorded) / min(plain), statistics.median(recorded) / statistics.median(plain)))
PY

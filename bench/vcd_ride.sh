#!/usr/bin/env bash
# Host time of the benchmark ride (an hour of virtual time) with every signal traced to a VCD
# file, as a ratio to the same ride without a trace; three runs each, timed with /usr/bin/time.
#   bench/vcd_ride.sh [KIVO_SIM] [IMAGE] [RUNS]
set -eu
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
sim=${1:-$root/build/host/kivo-sim} image=${2:-$root/build/arm/kivo.elf} runs=${3:-3}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
ride() {
  /usr/bin/time -f %e -o "$work/time" "$sim" --script "$root/bench/ride_hour.scenario" --until 3600s --quiet \
    "$@" "$image" >/dev/null 2>"$work/err" || { cat "$work/err"; exit 1; }
  cat "$work/time"
}
plain=() traced=()
for _ in $(seq "$runs"); do
  plain+=("$(ride)")
  traced+=("$(ride --vcd "$work/ride.vcd")")
done
size=$(stat -c %s "$work/ride.vcd")
python3 - "$size" "${plain[*]}" "${traced[*]}" <<'PY'
import statistics, sys
size, plain, traced = int(sys.argv[1]), [float(t) for t in sys.argv[2].split()], [float(t) for t in sys.argv[3].split()]
print('ride_hour without --vcd: %s s (median %.2f s)' % (', '.join('%.2f' % t for t in plain), statistics.median(plain)))
print('ride_hour with --vcd:    %s s (median %.2f s), trace %.1f MB' %
      (', '.join('%.2f' % t for t in traced), statistics.median(traced), size / 1e6))
print('host time with --vcd / without: %.2f' % (statistics.median(traced) / statistics.median(plain)))
PY

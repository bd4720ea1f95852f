#!/usr/bin/env bash
# GDB round trip through kivo-sim's debugger port: stepi a second, from gdb-multiarch, and the
# port's own round trip without GDB (bench/rsp_round_trip.py).
#   bench/gdb_round_trip.sh [KIVO_SIM] [IMAGE] [STEPS]
set -eu
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
sim=${1:-$root/build/host/kivo-sim} image=${2:-$root/build/arm/kivo.elf} steps=${3:-5000}
err=$(mktemp)
"$sim" --gdb 0 "$image" 2>"$err" &
pid=$!
trap 'kill $pid 2>/dev/null; rm -f "$err"' EXIT
port=
for _ in $(seq 100); do
  port=$(grep -o 'debugger port 127\.0\.0\.1:[0-9]*' "$err" | grep -o '[0-9]*$') && break
  sleep 0.1
done
gdb-multiarch -batch -nx -ex "target remote 127.0.0.1:$port" -ex "break main" -ex continue \
  -ex "python
import time
t = time.monotonic()
for _ in range($steps):
    gdb.execute('stepi', to_string=True)
s = time.monotonic() - t
print('gdb round trip: %d stepi in %.2f s: %.0f stepi/s' % ($steps, s, $steps / s))" \
  -ex detach "$image" 2>&1 | grep 'round trip'
# The same port without GDB in between: what the protocol itself costs.
python3 "$root/bench/rsp_round_trip.py" "$sim" "$image" "$steps"

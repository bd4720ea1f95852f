#!/usr/bin/env bash
# The size of a recording of ten minutes of typical use, made by a script that uses the board as a
# person at the page does: a key every 3 s (held 150 ms), a push button held now and then, a new
# speed index every two minutes, and the clock dialog answered twice, typed a key at a time on a
# raw serial line (each byte its own input); then the same ten minutes with a key every second.
#   bench/record_size.sh [KIVO_SIM] [IMAGE]
set -eu
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
sim=${1:-$root/build/host/kivo-sim} image=${2:-$root/build/arm/kivo.elf}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
for every in 3 1; do
  python3 - "$every" >"$work/use.scenario" <<'PY'
import sys
every = int(sys.argv[1])
keys = '3' + '1F' * 5 + 'CEDCE0F1F'  # pages, settings and back, again and again
print('expect-uart "listo para rodar" within 2s')
t, n = 1000, 0
def at(ms):
    print('at %dms' % ms)
while t + every * 1000 < 590_000:
    t += every * 1000
    at(t)
    n += 1
    if n % 40 == 0:
        print('key 2 hold 150ms')  # the clock dialog: seven answers typed a key at a time
        s = t + 400
        for answer in ['5', '7', '21', '3', '8', '4', '30']:
            for ch in list(answer) + ['\\n']:
                s += 120
                at(s)
                print('serial "%s"' % ch)
            s += 250
        t = s
    elif n % 10 == 0:
        print('button %s hold 400ms' % ('right' if n % 20 else 'left'))
    elif n % 40 == 20:
        print('speed %d nowait' % (10 + n % 30))
    else:
        print('key %s hold 150ms' % keys[n % len(keys)])
at(600_000)
PY
  "$sim" --script "$work/use.scenario" --quiet --record "$work/recording.scenario" "$image" >/dev/null 2>"$work/err" ||
    { cat "$work/err"; exit 1; }
  inputs=$(grep -c -E '^(key|button|serial|speed|reset) |^reset$' "$work/recording.scenario")
  size=$(stat -c %s "$work/recording.scenario")
  gzipped=$(gzip -9c "$work/recording.scenario" | wc -c)
  echo "ten minutes, a key, button or speed every ${every} s: $inputs inputs, $size B ($((size / inputs)) B an input, $gzipped B gzipped)"
done

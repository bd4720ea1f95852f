#!/usr/bin/env bash
# Drives kivo-sim's debugger port with Debian's gdb-multiarch:
#   run_gdb.sh KIVO_SIM IMAGE SCRIPT.gdb [kivo-sim options...]
# kivo-sim starts with --gdb 0 and the options given; @PORT@ in the script becomes its port,
# @UART@ the file its UART output goes to and @ROOT@ the project's folder. The script's
# "# expect: REGEX" lines must match GDB's output, each on a later line than the one before; "# uart: REGEX" lines must match the UART
# output at the end of the run; "# sim: REGEX" lines kivo-sim's stderr; "# same-uart: OPTIONS"
# runs kivo-sim again without a debugger with those options and wants the same UART bytes.
# "# image: NAME.elf" runs that image (beside IMAGE) instead; "# status: N" is the exit status
# kivo-sim must end with (0 without it). "# replay: N REGEX" records the session (--record) and
# replays the recording without a debugger: the replay must end with status N and its stderr
# match REGEX, and a replay that passes must give the same UART bytes.
set -u
sim=$1 image=$2 script=$3
shift 3
other=$(sed -n 's/^# image: //p' "$script")
[ -n "$other" ] && image=$(dirname "$image")/$other
expected_status=$(sed -n 's/^# status: //p' "$script")
replay=$(sed -n 's/^# replay: //p' "$script")
work=$(mktemp -d)
pid=
cleanup() {
  [ -n "$pid" ] && kill "$pid" 2>/dev/null && wait "$pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
record=()
[ -n "$replay" ] && record=(--record "$work/recording.scenario")
fail() { echo "FAIL: $*"; echo "--- gdb:"; cat "$work/gdb.out"; echo "--- kivo-sim:"; cat "$work/sim.err"; exit 1; }

"$sim" --gdb 0 --uart-out "$work/uart" "${record[@]}" "$@" "$image" >"$work/sim.out" 2>"$work/sim.err" &
pid=$!
port=
for _ in $(seq 100); do
  port=$(grep -o 'debugger port 127\.0\.0\.1:[0-9]*' "$work/sim.err" | grep -o '[0-9]*$')
  [ -n "$port" ] && break
  sleep 0.1
done
touch "$work/gdb.out"
[ -n "$port" ] || fail "kivo-sim printed no debugger port"
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
sed -e "s/@PORT@/$port/g" -e "s|@UART@|$work/uart|g" -e "s|@ROOT@|$root|g" "$script" >"$work/script.gdb"
timeout 120 gdb-multiarch -batch -nx -x "$work/script.gdb" "$image" >"$work/gdb.out" 2>&1
# The run goes on to its end (--until) once the debugger has let go.
for _ in $(seq 600); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
kill -0 "$pid" 2>/dev/null && fail "kivo-sim still runs after the debugger let go"
wait "$pid"
status=$?
pid=
[ "$status" -eq "${expected_status:-0}" ] || fail "kivo-sim exited with $status, not ${expected_status:-0}"

line=0
while IFS= read -r pattern; do
  found=$(tail -n +"$((line + 1))" "$work/gdb.out" | grep -nE -m1 -- "$pattern" | cut -d: -f1)
  [ -n "$found" ] || fail "no line after line $line matches: $pattern"
  line=$((line + found))
done < <(sed -n 's/^# expect: //p' "$script")
while IFS= read -r pattern; do
  grep -qE -- "$pattern" "$work/uart" || fail "the UART output does not match: $pattern"
done < <(sed -n 's/^# uart: //p' "$script")
while IFS= read -r pattern; do
  grep -qE -- "$pattern" "$work/sim.err" || fail "kivo-sim's stderr does not match: $pattern"
done < <(sed -n 's/^# sim: //p' "$script")
while IFS= read -r options; do
  # shellcheck disable=SC2086
  "$sim" --uart-out "$work/plain" $options "$image" >/dev/null 2>&1 || fail "the run without debugger failed"
  cmp "$work/uart" "$work/plain" || fail "the UART output differs from the run without a debugger"
done < <(sed -n 's/^# same-uart: //p' "$script")
if [ -n "$replay" ]; then
  "$sim" --script "$work/recording.scenario" --uart-out "$work/replayed" "$image" >/dev/null 2>"$work/replay.err"
  replay_status=$?
  [ "$replay_status" -eq "${replay%% *}" ] ||
    { cat "$work/recording.scenario" "$work/replay.err"; fail "the replay exited with $replay_status, not ${replay%% *}"; }
  grep -qE -- "${replay#* }" "$work/replay.err" || { cat "$work/replay.err"; fail "the replay's stderr does not match: ${replay#* }"; }
  if [ "$replay_status" -eq 0 ]; then
    cmp "$work/uart" "$work/replayed" || fail "the replay's UART output differs from the session's"
  fi
fi
echo "PASS"

#!/usr/bin/env bash
# Setting the clock from a terminal program, with the command line the README gives for it, typed
# into under tmux as a person does:
#   terminal_clock.sh KIVO_SIM IMAGE picocom|minicom|screen|socat|socat-tcp|nc [raw|cooked] [record]
# The banner, sent before the program opens the line (most flush it when they open it), is on the
# screen; lines start at the left edge (the firmware's LF reaches the terminal as CR LF); Enter
# (CR, or LF from nc's cooked terminal) ends an answer; the time set is read back from the LCD
# through the page's API. On a cooked line (--serial-line cooked) the answers are typed with
# mistakes taken back by Backspace, Ctrl-H and Ctrl-U, and the screen must read as a session does:
# each prompt on its own line with the answer after it. With "record" the session is recorded
# (--record) and, after Ctrl-C, replayed: the same UART bytes and the same final screen.
set -u
sim=$1 image=$2 client=$3 mode=${4:-raw} record=${5:-}
work=$(mktemp -d)
sock=kivo-terminal-$$
pid=
cleanup() {
  tmux -L "$sock" kill-server 2>/dev/null
  [ -n "$pid" ] && kill -INT "$pid" 2>/dev/null && wait "$pid"
  rm -rf "$work"
}
trap cleanup EXIT
screen() { tmux -L "$sock" capture-pane -p -t kivo; }
fail() { echo "FAIL: $*"; echo "--- the terminal shows:"; screen; exit 1; }
# Waits up to 30 s (a loaded machine is slow) for a screen line that matches the regular expression.
wait_screen() {
  for _ in $(seq 300); do screen | grep -qE -- "$1" && return 0; sleep 0.1; done
  return 1
}
# Types the text a character at a time; <BSpace>, <C-h> and <C-u> in it are those keys.
type_slowly() {
  local text=$1 key
  while [ -n "$text" ]; do
    if [[ $text =~ ^\<([A-Za-z-]+)\> ]]; then
      key=${BASH_REMATCH[1]}
      text=${text:${#BASH_REMATCH[0]}}
      tmux -L "$sock" send-keys -t kivo "$key"
    else
      tmux -L "$sock" send-keys -t kivo -l "${text:0:1}"
      text=${text:1}
    fi
    sleep 0.08
  done
  tmux -L "$sock" send-keys -t kivo Enter
}

case $client in
  socat-tcp|nc) line=tcp:0 ;;
  *) line=pty ;;
esac
recording=()
[ "$record" = record ] && recording=(--record "$work/session.scenario" --uart-out "$work/live.txt" --lcd-out "$work/live.png")
"$sim" --serial "$line" --serial-line "$mode" --web 0 "${recording[@]}" "$image" 2>"$work/err" &
pid=$!
for _ in $(seq 100); do
  device=$(grep -o '/dev/pts/[0-9]*\|tcp 127\.0\.0\.1:[0-9]*' "$work/err" | grep -o '/dev/pts/[0-9]*\|[0-9]*$')
  page=$(grep -o 'http://127\.0\.0\.1:[0-9]*/' "$work/err")
  [ -n "$device" ] && [ -n "$page" ] && break
  sleep 0.1
done
[ -n "$device" ] && [ -n "$page" ] || { echo "FAIL: no serial line or page"; cat "$work/err"; exit 1; }
sleep 1  # the banner goes out while nobody has the line open

# The README's command lines, as a user types them.
case $client in
  picocom) command="picocom -q -b 115200 $device" ;;
  minicom) command="minicom -D $device -b 115200" ;;
  screen) command="screen $device 115200" ;;
  socat) command="socat -,raw,echo=0,escape=0x1d $device,raw,echo=0" ;;
  socat-tcp) command="socat -,raw,echo=0,escape=0x1d TCP:127.0.0.1:$device" ;;
  nc) command="nc 127.0.0.1 $device" ;;
  *) echo "FAIL: unknown terminal program $client"; exit 2 ;;
esac
# minicom and screen keep their settings under HOME; a scratch one keeps the user's untouched.
HOME=$work tmux -L "$sock" new-session -d -s kivo -x 100 -y 50 "$command"
wait_screen '^Kivo Firmware 0\.01 *$' || fail "no banner line at the left edge"
wait_screen 'listo para rodar' || fail "no start-up message"
# The keypad starts once the menu is drawn, a while after the credit line with the chip's cycles.
menu=
for _ in $(seq 150); do
  menu=$(curl -s -f "${page}api/lcd/text?x=177&y=104&size=1&n=13" | sed -n 's/.*"text":"\([^"]*\)".*/\1/p')
  [ "$menu" = Configuracion ] && break
  sleep 0.1
done
[ "$menu" = Configuracion ] || fail "no menu on the LCD"

for down in true false; do
  curl -s -f -X POST -H 'Content-Type: application/json' -d "{\"key\": \"2\", \"down\": $down}" "${page}api/key" >/dev/null
done
wait_screen 'Introduzca nueva fecha' || fail "no clock dialog"
if [ "$mode" = cooked ]; then
  answers=('Dia:/9<BSpace>5' 'Mes:/88<C-u>7' 'digitos\):/2x<C-h>1' 'semana:/3' 'Hora:/8' 'Minuto:/4' 'Segundo:/30')
else
  answers=('Dia:/5' 'Mes:/7' 'digitos\):/21' 'semana:/3' 'Hora:/8' 'Minuto:/4' 'Segundo:/30')
fi
for pair in "${answers[@]}"; do
  prompt=${pair%%/*} answer=${pair#*/}
  wait_screen "$prompt *\$" || fail "no prompt '$prompt'"
  type_slowly "$answer"
  sleep 0.2
done
if [ "$mode" = cooked ]; then
  for line in '  - Dia: 5' '  - Mes: 7' '  - An~o \(2 digitos\): 21' '  - Dia semana: 3' '  - Hora: 8' \
              '  - Minuto: 4' '  - Segundo: 30'; do
    wait_screen "^$line *\$" || fail "no line '$line' on the screen"
  done
fi

shown=
for _ in $(seq 50); do
  hour=$(curl -s -f "${page}api/lcd/text?x=38&y=64&size=2&n=2" | sed -n 's/.*"text":"\([^"]*\)".*/\1/p')
  minute=$(curl -s -f "${page}api/lcd/text?x=78&y=64&size=2&n=2" | sed -n 's/.*"text":"\([^"]*\)".*/\1/p')
  shown="$hour:$minute"
  [ "$shown" = "08:04" ] && break
  sleep 0.2
done
[ "$shown" = "08:04" ] || fail "the LCD shows $shown"
if [ "$record" = record ]; then
  kill -INT "$pid"
  wait "$pid" || fail "kivo-sim ended with $?: $(cat "$work/err")"
  pid=
  # A key at a time: each byte reached the line, and the recording, on its own.
  grep -q '^serial "3"$' "$work/session.scenario" && grep -q '^serial "\\n"$' "$work/session.scenario" ||
    fail "the typed keys are not in the recording one by one: $(cat "$work/session.scenario")"
  "$sim" --script "$work/session.scenario" --uart-out "$work/replay.txt" --lcd-out "$work/replay.png" "$image" \
    2>"$work/replay.err" || fail "the replay failed: $(cat "$work/replay.err")"
  cmp "$work/live.txt" "$work/replay.txt" || fail "the replay's UART bytes differ"
  cmp "$work/live.png" "$work/replay.png" || fail "the replay's final screen differs"
  echo "PASS: the clock set from $client, recorded and replayed to the same bytes"
  exit 0
fi
echo "PASS: the clock set from $client shows $shown"

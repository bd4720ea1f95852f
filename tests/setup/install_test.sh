#!/usr/bin/env bash
# The set-up on a machine that has none of its packages, with apt and npm stood in for: --run asks
# apt for what building and running the simulator needs and nothing of the tests' tools; without
# it everything is asked for, llvm-symbolizer's package too, and the browser tests' npm packages.
# apt's own output (thousands of lines of dpkg) stays in the log; the terminal gets a few lines of
# progress, and a failing apt the end of its log.
#   bash tests/setup/install_test.sh scripts/setup.sh
set -uo pipefail
setup=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "FAIL $*"; failures=$((failures + 1)); }

# A project folder of the set-up alone, and stand-ins for the programs it runs.
mkdir -p "$work/project/scripts" "$work/project/tests/web" "$work/bin"
cp "$setup" "$work/project/scripts/setup.sh"
echo '{}' >"$work/project/tests/web/package-lock.json"
cat >"$work/bin/dpkg-query" <<'STUB'
#!/bin/sh
exit 1
STUB
cat >"$work/bin/apt-get" <<'STUB'
#!/usr/bin/env bash
echo "$*" >>"$STUB_LOG/apt"
[ "$1" = update ] && { echo "Hit:1 http://mirror.example/debian bookworm InRelease"; exit 0; }
status=
for a in "$@"; do [ "$a" = APT::Status-Fd=3 ] && status=yes; done
for i in $(seq 2800); do echo "Unpacking package-$i (1.0) ..."; done
if [ -n "$status" ]; then
  for i in $(seq 0 5 100); do echo "dlstatus:1:$i:Retrieving file 1 of 813" >&3; done
  for i in $(seq 0 5 100); do echo "pmstatus:package-$i:$i:Setting up package-$i" >&3; done
fi
exit "${STUB_APT_STATUS:-0}"
STUB
for tool in sudo node npm; do
  printf '#!/bin/sh\necho "%s $*" >>"$STUB_LOG/%s"\n[ %s = sudo ] && exec "$@"\nexit 0\n' "$tool" "$tool" "$tool" >"$work/bin/$tool"
done
chmod +x "$work/bin"/*

# run NAME [setup's options]: setup's stderr in $work/NAME.err, what was asked of apt in $work/NAME/apt.
run() {
  local name=$1
  shift
  mkdir -p "$work/$name"
  rm -rf "$work/project/build"
  STUB_LOG="$work/$name" PATH="$work/bin:$PATH" bash "$work/project/scripts/setup.sh" "$@" \
    >"$work/$name.out" 2>"$work/$name.err"
}

run for_running --run || fail "--run: status $?: $(cat "$work/for_running.err")"
asked=$(grep '^install' "$work/for_running/apt" 2>/dev/null)
for p in gcc-arm-none-eabi libdynarmic-dev libcpp-httplib-dev nettle-dev cmake; do
  [[ " $asked " == *" $p "* ]] || fail "--run does not ask for $p: $asked"
done
for p in chromium qemu-system-arm gtkwave clang-tidy libgtest-dev gdb-multiarch nodejs; do
  [[ " $asked " == *" $p "* ]] && fail "--run asks for $p, which only the tests use"
done
[ -e "$work/for_running/npm" ] && fail "--run installs the browser tests' npm packages"
lines=$(cat "$work/for_running.out" "$work/for_running.err" | wc -l)
[ "$lines" -le 12 ] || fail "--run printed $lines lines: $(head -5 "$work/for_running.out" "$work/for_running.err")"
grep -q '^setup: installing [0-9]* packages' "$work/for_running.err" || fail "no line says what is installed"
grep -q '^setup: installing 100%' "$work/for_running.err" || fail "no progress to the end: $(cat "$work/for_running.err")"
kept=$(grep -c 'Unpacking package-' "$work/project/build/setup-apt.log" 2>/dev/null)
[ "${kept:-0}" -eq 2800 ] ||
  fail "apt's output is not all in build/setup-apt.log"

run everything || fail "the whole set-up: status $?: $(cat "$work/everything.err")"
asked=$(grep '^install' "$work/everything/apt" 2>/dev/null)
for p in gcc-arm-none-eabi chromium llvm libgtest-dev gdb-multiarch picocom tmux; do
  [[ " $asked " == *" $p "* ]] || fail "the whole set-up does not ask for $p: $asked"
done
grep -q 'npm ci' "$work/everything/npm" 2>/dev/null || fail "the browser tests' npm packages are not installed"

STUB_APT_STATUS=100 run broken --run && fail "a failing apt leaves the set-up successful"
grep -q 'Unpacking package-2800' "$work/broken.err" || fail "a failing apt does not show the end of its log: $(cat "$work/broken.err")"

exit $((failures > 0))

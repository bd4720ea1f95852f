#!/usr/bin/env bash
# Installs what the builds need on a Debian 12 machine, and nothing that is already there:
# Debian 12's packages through the machine's own apt sources, then the browser tests' npm
# packages. apt's own output goes to build/setup-apt.log; the terminal gets one progress line.
#
# --run installs only what building and running the simulator needs (the compilers and ARM cross
# tools, dynarmic, the virtual board's CPU engine, with the LLVM and Boost it builds on, and the
# libraries); without it, also what the tests, the static checks, the fuzzing and the benchmarks
# use (GoogleTest, clang and its tools, llvm-symbolizer for the sanitisers' reports, Chromium and
# Playwright, the terminal programs, gdb-multiarch, QEMU, sigrok, GTKWave).
#
# --mirror prints the Debian mirror those apt sources name (the one-line sources.list form and the
# deb822 .sources form, in KIVO_APT_SOURCES_DIR, default /etc/apt) and stops, failing when they
# name none; the installation itself does not need it.
#   bash scripts/setup.sh            # install what is missing for everything
#   bash scripts/setup.sh --run      # install what is missing to build and run the simulator
#   bash scripts/setup.sh --mirror   # print the Debian mirror of the apt sources, and stop
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
apt_sources=${KIVO_APT_SOURCES_DIR:-/etc/apt}

# The first enabled binary ("deb") source whose path ends in /debian: Debian's main archive on
# whatever mirror the machine uses, not its security archive nor a third party's.
debian_mirror() {
  local list_files=() deb822_files=()
  [ -f "$apt_sources/sources.list" ] && list_files+=("$apt_sources/sources.list")
  for f in "$apt_sources"/sources.list.d/*.list; do [ -f "$f" ] && list_files+=("$f"); done
  for f in "$apt_sources"/sources.list.d/*.sources; do [ -f "$f" ] && deb822_files+=("$f"); done
  local uri=""
  if [ ${#list_files[@]} -gt 0 ]; then
    uri=$(sed -e 's/#.*//' -e 's/\[[^]]*\]//' "${list_files[@]}" |
          awk '$1 == "deb" && $2 ~ /\/debian\/?$/ { print $2; exit }')
  fi
  if [ -z "$uri" ] && [ ${#deb822_files[@]} -gt 0 ]; then
    # One stanza a paragraph; a stanza counts when its Types include deb and it is not disabled.
    uri=$(awk '
      function stanza_end(  i) {
        if (!found && types ~ /(^|[ \t])deb([ \t]|$)/ && enabled != "no")
          for (i = 1; i <= n; i++) if (uris[i] ~ /\/debian\/?$/) { print uris[i]; found = 1; break }
        types = ""; enabled = ""; n = 0
      }
      FNR == 1 { stanza_end() }
      /^[ \t]*#/ { next }
      /^[ \t]*$/ { stanza_end(); next }
      { key = tolower($1); value = $0; sub(/^[^:]*:[ \t]*/, "", value) }
      key == "types:" { types = value }
      key == "uris:" { n = split(value, uris, /[ \t]+/) }
      key == "enabled:" { enabled = tolower(value) }
      END { stanza_end() }' "${deb822_files[@]}")
  fi
  if [ -z "$uri" ]; then
    echo "setup: the apt sources in $apt_sources (sources.list, sources.list.d/*.list, sources.list.d/*.sources)" \
         "name no Debian mirror; add the mirror this machine should use and run setup again" >&2
    return 1
  fi
  echo "$uri"
}

if [ "${1:-}" = "--mirror" ]; then
  debian_mirror
  exit
fi

sudo_cmd=()
[ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)

run_packages=(cmake ninja-build g++ gcc-arm-none-eabi libstdc++-arm-none-eabi-newlib binutils-arm-none-eabi
              libelf-dev libdynarmic-dev libpng-dev pkg-config libcpp-httplib-dev nlohmann-json3-dev nettle-dev)
test_packages=(clang clang-tidy cppcheck libclang-rt-14-dev llvm libgtest-dev libgmock-dev chromium expect socat
               curl picocom minicom screen netcat-openbsd tmux qemu-system-arm gdb-multiarch sigrok-cli gtkwave)
packages=("${run_packages[@]}")
[ "${1:-}" = "--run" ] || packages+=("${test_packages[@]}")
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ "${1:-}" != "--run" ]; then
  # Node and npm may come from elsewhere (a bundled npm); Debian's packages only when there is none.
  command -v node >/dev/null || missing+=(nodejs)
  command -v npm >/dev/null || missing+=(npm)
fi

# apt's status lines (APT::Status-Fd: "dlstatus:N:PERCENT:TEXT", "pmstatus:PACKAGE:PERCENT:TEXT")
# as one line that is rewritten on a terminal, and a line a quarter elsewhere (a log).
apt_progress() {
  local kind percent text phase offset shown=-1 step
  while IFS=: read -r kind _ percent text; do
    case $kind in
      dlstatus) phase="downloading" offset=0 ;;
      pmstatus) phase="installing" offset=4 ;;
      *) continue ;;
    esac
    percent=${percent%%.*}
    [[ $percent =~ ^[0-9]+$ ]] || continue
    if [ -t 2 ]; then
      printf '\r\033[Ksetup: %s %3d%% %.60s' "$phase" "$percent" "$text" >&2
    else
      step=$((percent / 25 + offset))
      if [ "$step" -gt "$shown" ]; then
        shown=$step
        echo "setup: $phase ${percent}%" >&2
      fi
    fi
  done
  [ -t 2 ] && printf '\r\033[K' >&2
  return 0
}

if [ ${#missing[@]} -gt 0 ]; then
  mkdir -p "$root/build"
  log="$root/build/setup-apt.log"
  : >"$log"
  echo "setup: installing ${#missing[@]} packages and what they need: ${missing[*]} (apt's output in $log)" >&2
  export DEBIAN_FRONTEND=noninteractive
  # Inside, apt's status goes to the pipe (descriptor 3) and everything else to the log.
  # shellcheck disable=SC2016
  apt_run='exec 3>&1 >>"$0" 2>&1; apt-get update -q && apt-get install -y -q --no-install-recommends -o APT::Status-Fd=3 "$@"'
  if ! "${sudo_cmd[@]}" env DEBIAN_FRONTEND=noninteractive bash -c "$apt_run" "$log" "${missing[@]}" | apt_progress; then
    echo "setup: apt could not install the packages; the end of its output ($log):" >&2
    tail -n 20 "$log" >&2
    exit 1
  fi
  echo "setup: the packages are installed" >&2
fi

# Playwright (the library only; it drives Debian's chromium) for the browser tests.
web_tests="$root/tests/web"
if [ "${1:-}" != "--run" ] && { [ ! -f "$web_tests/node_modules/.package-lock.json" ] ||
   [ "$web_tests/package-lock.json" -nt "$web_tests/node_modules/.package-lock.json" ]; }; then
  echo "setup: installing the browser tests' packages" >&2
  (cd "$web_tests" && npm ci --no-audit --no-fund --loglevel=error)
fi

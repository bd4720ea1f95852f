#!/usr/bin/env bash
# Installs what the two builds need on a Debian 12 machine, and nothing that is already there:
# Debian 12's packages through the machine's own apt sources (the compilers and ARM cross tools,
# dynarmic, the virtual board's CPU engine, with the LLVM and Boost it builds on, the libraries,
# the test and bench tools), then the browser tests' npm packages.
#
# --mirror prints the Debian mirror those apt sources name (the one-line sources.list form and the
# deb822 .sources form, in KIVO_APT_SOURCES_DIR, default /etc/apt) and stops, failing when they
# name none; the installation itself does not need it.
#   bash scripts/setup.sh            # install what is missing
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

packages=(cmake ninja-build g++ clang clang-tidy cppcheck libclang-rt-14-dev gcc-arm-none-eabi libstdc++-arm-none-eabi-newlib
          binutils-arm-none-eabi libelf-dev libdynarmic-dev libgtest-dev libgmock-dev libpng-dev pkg-config
          libcpp-httplib-dev nlohmann-json3-dev chromium expect socat curl picocom minicom screen netcat-openbsd
          tmux qemu-system-arm gdb-multiarch sigrok-cli gtkwave)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
# Node and npm may come from elsewhere (a bundled npm); Debian's packages only when there is none.
command -v node >/dev/null || missing+=(nodejs)
command -v npm >/dev/null || missing+=(npm)
if [ ${#missing[@]} -gt 0 ]; then
  echo "setup: installing ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  "${sudo_cmd[@]}" apt-get update -qq
  "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# Playwright (the library only; it drives Debian's chromium) for the browser tests.
web_tests="$root/tests/web"
if [ ! -f "$web_tests/node_modules/.package-lock.json" ] ||
   [ "$web_tests/package-lock.json" -nt "$web_tests/node_modules/.package-lock.json" ]; then
  echo "setup: installing the browser tests' packages"
  (cd "$web_tests" && npm ci --no-audit --no-fund --loglevel=error)
fi

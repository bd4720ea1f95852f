#!/usr/bin/env bash
# Installs what the two builds need on a Debian 12 machine, and nothing that is already there.
# Unicorn 2.1 (Debian 13's package) is unpacked into the build tree: Debian 12's 2.0.1 makes
# every guest store about twenty times slower, and the 2.1 package needs nothing newer than
# Debian 12's libc. The system's apt state is left as it is.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
prefix="$root/build/deps/unicorn"
sudo_cmd=()
[ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)

packages=(cmake ninja-build g++ clang clang-tidy cppcheck libclang-rt-14-dev gcc-arm-none-eabi libstdc++-arm-none-eabi-newlib
          binutils-arm-none-eabi libelf-dev libgtest-dev libgmock-dev libpng-dev pkg-config
          libcpp-httplib-dev nlohmann-json3-dev chromium expect socat curl picocom tmux)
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

if [ ! -f "$prefix/usr/include/unicorn/unicorn.h" ]; then
  echo "setup: fetching Unicorn 2.1 from Debian's packages into $prefix"
  apt_dir="$root/build/deps/apt"
  mkdir -p "$apt_dir/lists/partial" "$apt_dir/cache/archives/partial" "$prefix"
  uri=$(grep -h -m1 -E '^URIs:.*debian/?$' /etc/apt/sources.list.d/*.sources 2>/dev/null | awk '{print $2}' || true)
  [ -n "$uri" ] || uri=$(grep -h -m1 -E '^deb .*debian/? ' /etc/apt/sources.list 2>/dev/null | awk '{print $2}' || true)
  [ -n "$uri" ] || uri=http://deb.debian.org/debian
  cat > "$apt_dir/trixie.sources" <<SRC
Types: deb
URIs: $uri
Suites: trixie
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
SRC
  opts=(-o "Dir::Etc::sourcelist=$apt_dir/trixie.sources" -o Dir::Etc::sourceparts=-
        -o "Dir::State::Lists=$apt_dir/lists" -o "Dir::Cache=$apt_dir/cache"
        -o APT::Get::List-Cleanup=0)
  apt-get "${opts[@]}" update -qq
  (cd "$apt_dir" && apt-get "${opts[@]}" download libunicorn2t64 libunicorn-dev)
  for deb in "$apt_dir"/libunicorn*.deb; do dpkg -x "$deb" "$prefix"; done
fi

# Playwright (the library only; it drives Debian's chromium) for the browser tests.
web_tests="$root/tests/web"
if [ ! -f "$web_tests/node_modules/.package-lock.json" ] ||
   [ "$web_tests/package-lock.json" -nt "$web_tests/node_modules/.package-lock.json" ]; then
  echo "setup: installing the browser tests' packages"
  (cd "$web_tests" && npm ci --no-audit --no-fund --loglevel=error)
fi

#!/usr/bin/env bash
# The set-up takes the Debian mirror from the apt sources it is pointed at, in either form, and
# stops with a message naming the folder when they name none.
#   bash tests/setup/mirror_test.sh scripts/setup.sh
set -uo pipefail
setup=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0

# case NAME EXPECTED_OUTPUT, with the sources already written under $work/NAME
check() {
  local name=$1 expected=$2 out status
  out=$(KIVO_APT_SOURCES_DIR="$work/$name" bash "$setup" --mirror 2>&1)
  status=$?
  if [ "$expected" = FAIL ]; then
    if [ $status -eq 0 ] || [[ "$out" != *"apt sources in $work/$name"*"name no Debian mirror"* ]]; then
      echo "FAIL $name: expected the no-mirror message and a failure, got status $status: $out"
      failures=$((failures + 1))
    fi
  elif [ $status -ne 0 ] || [ "$out" != "$expected" ]; then
    echo "FAIL $name: expected $expected, got status $status: $out"
    failures=$((failures + 1))
  fi
}

mkdir -p "$work/empty/sources.list.d"
check empty FAIL

# Only third-party, security, disabled and source-only entries: no mirror.
mkdir -p "$work/none_fit/sources.list.d"
cat > "$work/none_fit/sources.list" <<'SRC'
# deb http://commented.example/debian bookworm main
deb-src http://source-only.example/debian bookworm main
deb http://security.example/debian-security bookworm-security main
SRC
cat > "$work/none_fit/sources.list.d/extra.sources" <<'SRC'
Types: deb
URIs: https://vendor.example/node_20.x
Suites: nodistro

Types: deb
URIs: http://disabled.example/debian
Suites: bookworm
Enabled: no

Types: deb-src
URIs: http://source-only.example/debian
Suites: bookworm
SRC
check none_fit FAIL

mkdir -p "$work/one_line/sources.list.d"
cat > "$work/one_line/sources.list" <<'SRC'
deb-src http://source-only.example/debian bookworm main
deb [arch=amd64 signed-by=/usr/share/keyrings/k.gpg] http://mirror.example/debian/ bookworm main
SRC
check one_line http://mirror.example/debian/

mkdir -p "$work/list_d/sources.list.d"
echo "deb http://vendor.example/apt stable main" > "$work/list_d/sources.list.d/vendor.list"
echo "deb http://mirror.example/pub/debian bookworm main" > "$work/list_d/sources.list.d/local.list"
check list_d http://mirror.example/pub/debian

mkdir -p "$work/deb822/sources.list.d"
cat > "$work/deb822/sources.list.d/debian.sources" <<'SRC'
Types: deb
# a comment inside the stanza
URIs: http://security.example/debian-security
Suites: bookworm-security

Types: deb
URIs: http://disabled.example/debian
Enabled: no

Types: deb-src deb
URIs: http://first.example/apt http://mirror.example/debian
Suites: bookworm bookworm-updates
SRC
check deb822 http://mirror.example/debian

exit $((failures > 0))

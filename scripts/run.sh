#!/usr/bin/env bash
# Builds everything and runs the bicycle computer on the virtual board, serial console on this
# terminal. Extra arguments go to kivo-sim (see build/host/kivo-sim --help).
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
bash "$root/scripts/build.sh" arm host >&2
if [ $# -eq 0 ]; then
  set -- --serial stdio
fi
exec "$root/build/host/kivo-sim" "$@"

#!/usr/bin/env bash
# Builds everything and runs the bicycle computer on the virtual board with its page at
# http://127.0.0.1:8040/. Extra arguments go to kivo-sim instead (see build/host/kivo-sim --help),
# for example --serial stdio for the serial console on this terminal.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
bash "$root/scripts/build.sh" arm host >&2
if [ $# -eq 0 ]; then
  set -- --web 8040
fi
exec "$root/build/host/kivo-sim" "$@"

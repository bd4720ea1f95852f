#!/usr/bin/env bash
# Installs what running needs (bash scripts/setup.sh --run), builds the bicycle computer's image
# and the simulator, and runs it on the virtual board with its page at http://127.0.0.1:8040/.
# Extra arguments go to kivo-sim instead (see build/host/kivo-sim --help), for example
# --serial stdio for the serial console on this terminal. KIVO_JOBS caps the parallel jobs.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"
bash scripts/setup.sh --run
jobs=${KIVO_JOBS:-$(nproc)}
{
  cmake --preset arm >/dev/null
  cmake --build --preset arm -j "$jobs" --target kivo.elf
  cmake --preset host >/dev/null
  cmake --build --preset host -j "$jobs" --target kivo-sim
} >&2
if [ $# -eq 0 ]; then
  set -- --web 8040
fi
exec "$root/build/host/kivo-sim" "$@"

#!/usr/bin/env bash
# Installs what is missing and builds the given presets (arm, host, asan, fuzz), each wholly or
# only the targets given after a colon (arm:kivo.elf host:kivo-sim). KIVO_JOBS caps the parallel
# jobs (default: one a processor).
#   bash scripts/build.sh arm asan
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"
bash scripts/setup.sh
jobs=${KIVO_JOBS:-$(nproc)}
for build in "$@"; do
  preset=${build%%:*}
  targets=()
  [ "$preset" = "$build" ] || targets=(--target "${build#*:}")
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j "$jobs" "${targets[@]}"
done

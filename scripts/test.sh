#!/usr/bin/env bash
# Builds the ARM images and the sanitised host build, runs every test, then the static checks.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
bash "$root/scripts/build.sh" arm asan
cd "$root"
ctest --preset asan
bash scripts/lint.sh
bash scripts/fuzz.sh 20

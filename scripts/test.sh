#!/usr/bin/env bash
# Builds the ARM images and the sanitised host build, then runs every test.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
bash "$root/scripts/build.sh" arm asan
cd "$root"
ctest --preset asan

#!/usr/bin/env bash
# The full soak: a day of riding with a random rider on the ARM image (the tests run a quarter hour).
#   bash scripts/soak.sh [HOURS]
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
bash "$root/scripts/build.sh" arm asan
KIVO_SOAK_HOURS=${1:-24} "$root/build/asan/kivo_system_tests" --gtest_filter='SoakTest.*'

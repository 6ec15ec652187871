#!/usr/bin/env bash
# Sets up and builds (scripts/setup.sh), then runs every registered test.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
build="${TARN_BUILD:-build}"
ctest --test-dir "$build" --output-on-failure -j "$(nproc)"

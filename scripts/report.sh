#!/usr/bin/env bash
# Sets up and builds (scripts/setup.sh), then scans the given folder trees as shares into a new
# scan database and prints its summary: scripts/report.sh [scan options] PATH...
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh >&2
build="${TARN_BUILD:-build}"
if [ $# -eq 0 ]; then
    exec "$build/tarnreport" scan --help
fi
exec "$build/tarnreport" scan "$@"

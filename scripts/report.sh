#!/usr/bin/env bash
# Sets up and builds (scripts/setup.sh), then scans the given folder trees as shares into a new
# scan database and prints its summary: scripts/report.sh [scan options] PATH...
# Paths are taken relative to the folder the command is run from.
set -euo pipefail
repo="$(cd "$(dirname "$0")/.." && pwd)"
"$repo/scripts/setup.sh" >&2
build="${TARN_BUILD:-build}"
case "$build" in /*) ;; *) build="$repo/$build" ;; esac
if [ $# -eq 0 ]; then
    exec "$build/tarnreport" scan --help
fi
exec "$build/tarnreport" scan "$@"

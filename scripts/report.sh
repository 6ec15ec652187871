#!/usr/bin/env bash
# Reports on folder trees: scripts/report.sh [scan options] [DIR...] (default: the current
# folder). Builds the tool the first time (installing what the build needs), then reuses that
# build; it rebuilds only when a source is newer than the program. A user who cannot write to
# the repository gets a build of their own under ~/.cache/tarnreport.
set -euo pipefail
repo="$(cd "$(dirname "$0")/.." && pwd)"
build="${TARN_BUILD:-$repo/build}"
case "$build" in /*) ;; *) build="$repo/$build" ;; esac

writable() { if [ -e "$1" ]; then [ -w "$1" ]; else writable "$(dirname "$1")"; fi; }

if [ ! -x "$build/tarnreport" ] && ! writable "$build"; then
    build="${XDG_CACHE_HOME:-$HOME/.cache}/tarnreport/build"
fi
if [ ! -x "$build/tarnreport" ]; then
    TARN_BUILD="$build" "$repo/scripts/setup.sh" >&2
elif writable "$build" && [ -n "$(find "$repo/src" "$repo/include" "$repo/platform" \
        "$repo/tools" "$repo/CMakeLists.txt" -newer "$build/tarnreport" -print -quit)" ]; then
    cmake --build "$build" -j "$(nproc)" --target tarnreport_tool >&2
fi

paths=0
for arg in "$@"; do
    case "$arg" in -*) ;; *) paths=1 ;; esac
done
if [ "$paths" -eq 0 ]; then
    set -- "$@" .
fi
exec "$build/tarnreport" scan "$@"

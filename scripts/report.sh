#!/usr/bin/env bash
# Reports on folder trees: scripts/report.sh [scan options] [DIR...] (default: the current
# folder). Builds the tool the first time (installing only what a report needs, building only
# the tool and its libraries), then reuses that build; it rebuilds only when a source is newer
# than the program. A user who cannot write to the repository gets a build of their own under
# ~/.cache/tarnreport.
set -euo pipefail
repo="$(cd "$(dirname "$0")/.." && pwd)"
build="${TARN_BUILD:-$repo/build}"
case "$build" in /*) ;; *) build="$repo/$build" ;; esac

writable() { if [ -e "$1" ]; then [ -w "$1" ]; else writable "$(dirname "$1")"; fi; }

if [ ! -x "$build/tarnreport" ] && ! writable "$build"; then
    build="${XDG_CACHE_HOME:-$HOME/.cache}/tarnreport/build"
fi
if [ ! -x "$build/tarnreport" ] || [ ! -f "$build/tarnreport.bash" ]; then
    TARN_BUILD="$build" "$repo/scripts/setup.sh" --report >&2
elif writable "$build" && [ -n "$(find "$repo/src" "$repo/include" "$repo/platform" \
        "$repo/tools" "$repo/CMakeLists.txt" -newer "$build/tarnreport" -print -quit)" ]; then
    cmake --build "$build" -j "$(nproc)" --target tarnreport_tool tarnddnsinfo \
        tarnreport_docs >&2
fi

# The options that take a value, from the tool's own definitions (its bash completion): a word
# after one of them is its value, every other word that is not an option is a PATH.
# shellcheck source=/dev/null
source "$build/tarnreport.bash"
valued=" ${_tarnreport_value_options[tarnreport]} ${_tarnreport_value_options[tarnreport scan]} "
paths=0
expect_value=0
for arg in "$@"; do
    if [ "$expect_value" -eq 1 ]; then
        expect_value=0
    elif [ "$arg" = "--" ]; then
        paths=1
    elif [[ "$arg" == -* ]]; then
        [[ "$valued" == *" $arg "* ]] && expect_value=1
    else
        paths=1
    fi
done
if [ "$paths" -eq 0 ]; then
    set -- "$@" .
fi
exec "$build/tarnreport" scan "$@"

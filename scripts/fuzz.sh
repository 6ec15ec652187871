#!/usr/bin/env bash
# Builds the fuzz targets with clang (build-fuzz/, or $TARN_FUZZ_BUILD) and runs each for
# $TARN_FUZZ_SECONDS (default 600), $TARN_FUZZ_JOBS (default 4) at a time, starting from the
# committed corpus. New inputs collect in $TARN_FUZZ_WORK/<target>/ (default /tmp/tarn-fuzz);
# a crash or a broken property leaves its input there as crash-* and the run fails. Usage:
# scripts/fuzz.sh [target...]   (names as in fuzz/, e.g. escapers_fuzz; default: all). Needs the
# Debian packages clang and libclang-rt-dev.
set -euo pipefail
cd "$(dirname "$0")/.."
build="${TARN_FUZZ_BUILD:-build-fuzz}"
seconds="${TARN_FUZZ_SECONDS:-600}"
jobs="${TARN_FUZZ_JOBS:-4}"
work="${TARN_FUZZ_WORK:-/tmp/tarn-fuzz}"

CC=clang CXX=clang++ cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DTARN_BUILD_FUZZ=ON -DTARN_BUILD_TESTS=OFF -DTARN_BUILD_BENCH=OFF
cmake --build "$build" -j "$(nproc)"

targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
    for source in fuzz/*_fuzz.cpp; do targets+=("$(basename "$source" .cpp)"); done
fi
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1:suppressions=$PWD/fuzz/ubsan.supp"
export ASAN_OPTIONS="detect_leaks=1:${ASAN_OPTIONS:-}"

run() {
    local target="$1" dir="$work/$1"
    # A table file needs room for its pages; the texts fit the default.
    local length=4096
    [ "$target" = table_open_fuzz ] && length=65536
    mkdir -p "$dir"
    (cd "$dir" && "$OLDPWD/$build/fuzz/$target" -max_total_time="$seconds" -max_len="$length" \
        -print_final_stats=1 "$dir" "$OLDPWD/fuzz/corpus/$target" >"$dir/log" 2>&1)
}

failed=0
running=0
for target in "${targets[@]}"; do
    run "$target" &
    running=$((running + 1))
    if [ "$running" -ge "$jobs" ]; then
        wait -n || failed=1
        running=$((running - 1))
    fi
done
while [ "$running" -gt 0 ]; do
    wait -n || failed=1
    running=$((running - 1))
done
for target in "${targets[@]}"; do
    echo "$target: $(grep -E '^#[0-9]+.*DONE' "$work/$target/log" | tail -1)"
    grep -E 'stat::number_of_executed_units' "$work/$target/log" || true
    ls "$work/$target"/crash-* "$work/$target"/leak-* 2>/dev/null || true
done
exit "$failed"

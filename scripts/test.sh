#!/usr/bin/env bash
# Sets up and builds (scripts/setup.sh), then runs every registered test. Then builds the tests
# a second time under ThreadSanitizer (in build-tsan/, or $TARN_TSAN_BUILD) and runs them again:
# the table layer, the walker's and the hashing threads are checked for data races.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
build="${TARN_BUILD:-build}"
ctest --test-dir "$build" --output-on-failure -j "$(nproc)"

tsan="${TARN_TSAN_BUILD:-build-tsan}"
sanitize=-fsanitize=thread
cmake -S . -B "$tsan" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTARN_BUILD_BENCH=OFF \
    -DCMAKE_C_FLAGS="$sanitize" -DCMAKE_CXX_FLAGS="$sanitize" \
    -DCMAKE_EXE_LINKER_FLAGS="$sanitize" -DCMAKE_SHARED_LINKER_FLAGS="$sanitize"
cmake --build "$tsan" -j "$(nproc)"
TSAN_OPTIONS="halt_on_error=1 ${TSAN_OPTIONS:-}" \
    ctest --test-dir "$tsan" --output-on-failure -j "$(nproc)"

#!/usr/bin/env bash
# Sets up and builds (scripts/setup.sh), then runs every registered test. Then builds the tests
# twice more and runs them again: under AddressSanitizer and UndefinedBehaviorSanitizer with
# leak checking (in build-asan/, or $TARN_ASAN_BUILD), where any memory error, leak or undefined
# behaviour fails the test that met it, and under ThreadSanitizer (in build-tsan/, or
# $TARN_TSAN_BUILD), where the table layer, the walker's and the hashing threads are checked for
# data races.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
build="${TARN_BUILD:-build}"
ctest --test-dir "$build" --output-on-failure -j "$(nproc)"

# Configures and builds a second build folder with the sanitizer flags given. GCC's
# maybe-uninitialized analysis misfires on instrumented code (in libstdc++'s <regex>), so that
# warning is left to the normal build.
sanitized_build() {
    local folder="$1" sanitize="$2"
    cmake -S . -B "$folder" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTARN_BUILD_BENCH=OFF \
        -DTARN_TEST_SEAMS=ON \
        -DCMAKE_C_FLAGS="$sanitize" -DCMAKE_CXX_FLAGS="$sanitize -Wno-maybe-uninitialized" \
        -DCMAKE_EXE_LINKER_FLAGS="$sanitize" -DCMAKE_SHARED_LINKER_FLAGS="$sanitize"
    cmake --build "$folder" -j "$(nproc)"
}

asan="${TARN_ASAN_BUILD:-build-asan}"
sanitized_build "$asan" \
    "-fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer"
ASAN_OPTIONS="detect_leaks=1:detect_stack_use_after_return=1:check_initialization_order=1:${ASAN_OPTIONS:-}" \
UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1:${UBSAN_OPTIONS:-}" \
    ctest --test-dir "$asan" --output-on-failure -j "$(nproc)"

tsan="${TARN_TSAN_BUILD:-build-tsan}"
sanitized_build "$tsan" -fsanitize=thread
TSAN_OPTIONS="halt_on_error=1 ${TSAN_OPTIONS:-}" \
    ctest --test-dir "$tsan" --output-on-failure -j "$(nproc)"

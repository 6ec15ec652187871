#!/usr/bin/env bash
# Sets up and builds (scripts/setup.sh), then runs every registered test. Then builds the tests
# a second time under AddressSanitizer and UndefinedBehaviorSanitizer with leak checking (in
# build-asan/, or $TARN_ASAN_BUILD) and runs them again: any memory error, leak or undefined
# behaviour fails the test that met it.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
build="${TARN_BUILD:-build}"
ctest --test-dir "$build" --output-on-failure -j "$(nproc)"

asan="${TARN_ASAN_BUILD:-build-asan}"
sanitize="-fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer"
cmake -S . -B "$asan" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTARN_BUILD_BENCH=OFF \
    -DCMAKE_C_FLAGS="$sanitize" -DCMAKE_CXX_FLAGS="$sanitize" \
    -DCMAKE_EXE_LINKER_FLAGS="$sanitize" -DCMAKE_SHARED_LINKER_FLAGS="$sanitize"
cmake --build "$asan" -j "$(nproc)"
ASAN_OPTIONS="detect_leaks=1:detect_stack_use_after_return=1:check_initialization_order=1:${ASAN_OPTIONS:-}" \
UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1:${UBSAN_OPTIONS:-}" \
LSAN_OPTIONS="suppressions=$PWD/tests/lsan.supp:${LSAN_OPTIONS:-}" \
    ctest --test-dir "$asan" --output-on-failure -j "$(nproc)"

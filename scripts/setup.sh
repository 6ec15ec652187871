#!/usr/bin/env bash
# Installs what the build needs on a Debian machine (only what is missing), then configures
# and builds into build/ (or $TARN_BUILD). Usage:
#   scripts/setup.sh            everything: the tool, the tests, the benchmarks (what
#                               scripts/test.sh runs), with what the tests need installed
#   scripts/setup.sh --report   only the tool, its libraries and its manual page, with only
#                               what a report needs installed (what scripts/report.sh runs)
set -euo pipefail
cd "$(dirname "$0")/.."
report_only=0
[ "${1:-}" = "--report" ] && report_only=1

# What the tool needs to build and to make a report (Chart.js draws the page's charts; xxHash
# checksums the files of every run for its manifest).
report_packages=(build-essential cmake ninja-build pkg-config liblmdb-dev rapidjson-dev
                 libjsoncpp-dev libsqlite3-dev sqlite3 zip libcli11-dev libcurl4-openssl-dev
                 zlib1g-dev libjs-chart.js libxxhash-dev)
# What the tests and benchmarks need beside it: GoogleTest and Google Benchmark, mdb_dump and
# unzip to look into a run, a ClickHouse server for the fleet, chromium and Node for the page's
# script, jdupes to compare the duplicate groups with.
test_packages=(libgtest-dev libgmock-dev libbenchmark-dev lmdb-utils unzip clickhouse-server
               clickhouse-client chromium nodejs jdupes)

packages=("${report_packages[@]}")
[ "$report_only" -eq 1 ] || packages+=("${test_packages[@]}")
missing=()
for package in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed' ||
        missing+=("$package")
done
if [ ${#missing[@]} -gt 0 ]; then
    echo "installing: ${missing[*]}"
    sudo=""
    [ "$(id -u)" -eq 0 ] || sudo="sudo"
    $sudo apt-get update -qq
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq "${missing[@]}"
fi

build="${TARN_BUILD:-build}"
if [ "$report_only" -eq 1 ]; then
    # A build folder configured already keeps its tests and build type; a new one gets a
    # Release build without tests.
    tests=OFF
    type="${TARN_BUILD_TYPE:-Release}"
    if [ -f "$build/CMakeCache.txt" ]; then
        grep -qs '^TARN_BUILD_TESTS:BOOL=ON' "$build/CMakeCache.txt" && tests=ON
        [ -n "${TARN_BUILD_TYPE:-}" ] ||
            type="$(sed -n 's/^CMAKE_BUILD_TYPE:[A-Z]*=//p' "$build/CMakeCache.txt")"
    fi
    cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE="${type:-Release}" \
        -DTARN_BUILD_TESTS="$tests" -DTARN_BUILD_BENCH="$tests"
    cmake --build "$build" -j "$(nproc)" --target tarnreport_tool tarnddnsinfo tarnreport_docs
else
    cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE="${TARN_BUILD_TYPE:-RelWithDebInfo}" \
        -DTARN_BUILD_TESTS=ON -DTARN_BUILD_BENCH=ON
    cmake --build "$build" -j "$(nproc)"
fi

#!/usr/bin/env bash
# Installs what the build needs on a Debian machine (only what is missing), then configures
# and builds everything into build/ (or $TARN_BUILD).
set -euo pipefail
cd "$(dirname "$0")/.."

packages=(build-essential cmake ninja-build pkg-config libgtest-dev libgmock-dev
          libbenchmark-dev liblmdb-dev lmdb-utils rapidjson-dev libjsoncpp-dev libsqlite3-dev
          sqlite3 zip unzip libcli11-dev libcurl4-openssl-dev zlib1g-dev clickhouse-server
          clickhouse-client chromium libjs-chart.js nodejs)
# The duplicate tests compare the groups with jdupes'.
packages+=(jdupes)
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
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE="${TARN_BUILD_TYPE:-RelWithDebInfo}"
cmake --build "$build" -j "$(nproc)"

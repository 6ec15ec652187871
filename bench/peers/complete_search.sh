#!/usr/bin/env bash
# The complete duplicate search against jdupes and rdfind on one generated tree (warm cache,
# whole processes): FILES files of which DUPLICATES are copies in groups (pairs, groups of 3 to
# 300). The tools run in turn, pair by pair (tarnreport, jdupes, tarnreport, rdfind, ...), so
# that a machine whose speed drifts still gives fair ratios. Prints each tool's median wall
# time, peak memory (/usr/bin/time's maximum resident set size) and the median ratio of
# tarnreport's time to the peer's in the same pair. Installs jdupes, rdfind and time from
# Debian when they are missing. The tree is removed at the end.
#
# usage: bench/peers/complete_search.sh [FILES] [DUPLICATES]   (default 1000000 300000)
# environment: RUNS (pairs per peer, default 3), TREES (where the tree is made, default
#   ${TMPDIR:-/tmp}), TARN_BUILD (build folder, default build)
set -euo pipefail
repo="$(cd "$(dirname "$0")/../.." && pwd)"
build="${TARN_BUILD:-build}"
[[ "$build" == /* ]] || build="$repo/$build"
tool="$build/tarnreport"
files="${1:-1000000}"
duplicates="${2:-300000}"
runs="${RUNS:-3}"
trees="${TREES:-${TMPDIR:-/tmp}}"

install_peers() {
    local packages=(time jdupes rdfind python3)
    local missing=()
    for package in "${packages[@]}"; do
        dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed' ||
            missing+=("$package")
    done
    [ ${#missing[@]} -eq 0 ] && return
    echo "installing: ${missing[*]}" >&2
    local sudo=""
    [ "$(id -u)" -eq 0 ] || sudo="sudo"
    $sudo apt-get update -qq
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq "${missing[@]}" >/dev/null
}

[ -x "$tool" ] || { echo "build tarnreport first (scripts/setup.sh)" >&2; exit 1; }
install_peers
work="$(mktemp -d "$trees/tarn-complete-XXXXXX")"
trap 'rm -rf "$work"' EXIT
tree="$work/tree"
db="$work/root"

# One timed run: "wall_seconds peak_kib"; a command that fails ends the comparison.
timed() {
    local report="$work/time.txt" start end
    start=$(date +%s%N)
    if ! /usr/bin/time -f '%M' -o "$report" "$@" >/dev/null 2>"$work/stderr.txt"; then
        echo "failed: $*" >&2
        tail -5 "$work/stderr.txt" >&2
        exit 1
    fi
    end=$(date +%s%N)
    echo "$(awk -v a="$start" -v b="$end" 'BEGIN {printf "%.3f", (b - a) / 1e9}') $(tail -1 "$report")"
}

median() {
    sort -g | awk '{v[NR] = $1} END {print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2}'
}

# The complete search as a user runs it: every group, no hash cache from an earlier run.
ours() {
    rm -rf "$db"
    timed "$tool" --root "$db" scan --any-name --all-duplicates --no-hash-cache --top 1 "$tree"
}

echo "generating $files files ($duplicates in duplicate groups) under $tree" >&2
python3 "$repo/bench/peers/make_complete_tree.py" "$tree" "$files" "$duplicates"
sync
find "$tree" -type f >/dev/null

ourWalls=() ourPeaks=()
report() {
    local label="$1"
    shift
    local walls=() peaks=() ratios=()
    for ((i = 0; i < runs; i++)); do
        local mine theirs myWall myPeak wall peak
        mine=$(ours)
        theirs=$(timed "$@")
        read -r myWall myPeak <<<"$mine"
        read -r wall peak <<<"$theirs"
        ourWalls+=("$myWall")
        ourPeaks+=("$myPeak")
        walls+=("$wall")
        peaks+=("$peak")
        ratios+=("$(awk -v a="$myWall" -v b="$wall" 'BEGIN {printf "%.3f", a / b}')")
    done
    printf '| %-44s | %8.2f | %9.0f | %12.2f |\n' "$label" \
        "$(printf '%s\n' "${walls[@]}" | median)" \
        "$(printf '%s\n' "${peaks[@]}" | median | awk '{print $1 / 1024}')" \
        "$(printf '%s\n' "${ratios[@]}" | median)"
}

echo
echo "$files files, $duplicates in groups, $(nproc) cores, load $(cut -d' ' -f1-3 /proc/loadavg)"
echo "medians of $runs pairs; the ratio is tarnreport's wall time over the peer's in each pair"
echo
printf '| %-44s | %8s | %9s | %12s |\n' tool "wall s" "peak MiB" "tarnreport/x"
printf '|%s|%s|%s|%s|\n' "$(printf -- '-%.0s' {1..46})" ---------- ----------- --------------
report "jdupes -r -z -q" jdupes -r -z -q "$tree"
report "rdfind -dryrun true" rdfind -dryrun true -outputname "$work/rdfind.txt" "$tree"
printf '| %-44s | %8.2f | %9.0f | %12s |\n' "tarnreport scan --any-name --all-duplicates" \
    "$(printf '%s\n' "${ourWalls[@]}" | median)" \
    "$(printf '%s\n' "${ourPeaks[@]}" | median | awk '{print $1 / 1024}')" "1"

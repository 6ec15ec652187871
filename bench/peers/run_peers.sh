#!/usr/bin/env bash
# Compares tarnreport with its peers on generated trees, warm cache, whole processes.
#
# For each tree size: generates the tree (bench/peers/make_tree.py), then runs every tool in
# turn with find -printf '%s %U %T@ %A@ %p\n' of the same tree, pair by pair (find, tool, find,
# tool, ...), so that a machine whose speed drifts (other jobs) still gives a fair ratio. Prints
# for each tool the median wall time, the median of the per-pair ratios to find, and the
# median peak memory (/usr/bin/time's maximum resident set size). Installs the peers from
# Debian when they are missing. The trees are removed at the end.
#
# usage: bench/peers/run_peers.sh [FILES...]      (default: 200000 1000000)
# environment: RUNS (pairs per tool, default 5), DUP_RUNS (for jdupes, rdfind and the
#   duplicate searches, default 3), TREES (where trees are made, default ${TMPDIR:-/tmp}),
#   TARN_BUILD (build folder, absolute or below the repository, default build), ONLY (a regular expression of tool labels).
set -euo pipefail
repo="$(cd "$(dirname "$0")/../.." && pwd)"
build="${TARN_BUILD:-build}"
[[ "$build" == /* ]] || build="$repo/$build"
tool="$build/tarnreport"
runs="${RUNS:-5}"
dupRuns="${DUP_RUNS:-3}"
trees="${TREES:-${TMPDIR:-/tmp}}"
only="${ONLY:-.}"
sizes=("$@")
[ ${#sizes[@]} -gt 0 ] || sizes=(200000 1000000)

install_peers() {
    local packages=(findutils coreutils time ncdu gdu duc jdupes rdfind python3)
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
work="$(mktemp -d "$trees/tarn-peers-XXXXXX")"
trap 'rm -rf "$work"' EXIT

# One timed run: "wall_seconds peak_kib" on stdout; the command's output is dropped. The wall
# time is read around /usr/bin/time, whose own is in hundredths. A command that fails makes the
# whole comparison fail: a figure of a failed run means nothing.
timed() {
    local report="$work/time.txt" start end
    start=$(date +%s%N)
    if ! /usr/bin/time -f '%M' -o "$report" "$@" >/dev/null 2>"$work/stderr.txt"; then
        echo "failed: $*" >&2
        tail -5 "$work/stderr.txt" >&2
        exit 1
    fi
    end=$(date +%s%N)
    echo "$(awk -v a="$start" -v b="$end" 'BEGIN {printf "%.4f", (b - a) / 1e9}') $(tail -1 "$report")"
}

median() {
    sort -g | awk '{v[NR] = $1} END {print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2}'
}

# compare LABEL PAIRS PREPARE COMMAND...: PREPARE (a shell snippet) runs untimed before each
# run of COMMAND, to remove what the last run wrote.
compare() {
    local label="$1" pairs="$2" prepare="$3"
    shift 3
    [[ "$label" =~ $only ]] || return 0
    local walls=() ratios=() peaks=()
    for ((i = 0; i < pairs; i++)); do
        local found measured find_wall tool_wall peak
        found=$(timed find "$tree" -printf '%s %U %T@ %A@ %p\n')
        bash -c "$prepare"
        measured=$(timed "$@")
        read -r find_wall _ <<<"$found"
        read -r tool_wall peak <<<"$measured"
        walls+=("$tool_wall")
        peaks+=("$peak")
        ratios+=("$(awk -v a="$tool_wall" -v b="$find_wall" 'BEGIN {printf "%.4f", a / b}')")
    done
    printf '| %-44s | %8.3f | %6.3f | %9.0f |\n' "$label" \
        "$(printf '%s\n' "${walls[@]}" | median)" "$(printf '%s\n' "${ratios[@]}" | median)" \
        "$(printf '%s\n' "${peaks[@]}" | median | awk '{print $1 / 1024}')"
}

for files in "${sizes[@]}"; do
    tree="$work/tree-$files"
    echo "generating $files files under $tree" >&2
    python3 "$repo/bench/peers/make_tree.py" "$tree" "$files"
    # The new tree's pages are written back before anything is timed.
    sync
    db="$work/root"  # the tool's root: its configuration, shares and reports
    # Warm the cache, and the find figure of the table's first row.
    find "$tree" -printf '%s %U %T@ %A@ %p\n' >/dev/null
    echo
    echo "$files files, $(nproc) cores; wall s and peak MiB are medians of the tool's runs, the"
    echo "ratio the median of each run's ratio to the find run just before it"
    echo
    printf '| %-44s | %8s | %6s | %9s |\n' tool "wall s" "/find" "peak MiB"
    printf '|%s|%s|%s|%s|\n' "$(printf -- '-%.0s' {1..46})" ---------- -------- -----------
    compare "find -printf" "$runs" "" find "$tree" -printf '%s %U %T@ %A@ %p\n'
    compare "du -s" "$runs" "" du -s "$tree"
    compare "ncdu -0 -x -e -o" "$runs" "" ncdu -0 -x -e -o "$work/ncdu.json" "$tree"
    compare "gdu -npc ($(nproc) threads)" "$runs" "" gdu -npc "$tree"
    compare "gdu -npc -m 1" "$runs" "" gdu -npc -m 1 "$tree"
    compare "duc index (fresh database)" "$runs" "rm -f $work/duc.db" \
        duc index -q -d "$work/duc.db" "$tree"
    compare "tarnreport scan --no-duplicates" "$runs" "rm -rf $db" \
        "$tool" --root "$db" scan --no-duplicates --top 0 "$tree"
    compare "tarnreport scan --no-duplicates --threads 1" "$runs" "rm -rf $db" \
        "$tool" --root "$db" scan --no-duplicates --top 0 --threads 1 "$tree"
    compare "tarnreport scan --sampled" "$dupRuns" "rm -rf $db" \
        "$tool" --root "$db" scan --sampled --top 0 "$tree"
    compare "tarnreport scan (full pass)" "$dupRuns" "rm -rf $db" \
        "$tool" --root "$db" scan --top 0 "$tree"
    compare "tarnreport scan (full pass) --threads 1" "$dupRuns" "rm -rf $db" \
        "$tool" --root "$db" scan --top 0 --threads 1 "$tree"
    compare "jdupes -r -q" "$dupRuns" "" jdupes -r -q "$tree"
    compare "rdfind -dryrun true" "$dupRuns" "" \
        rdfind -dryrun true -outputname "$work/rdfind.txt" "$tree"
    rm -rf "$tree" "$db" "$work/duc.db" "$work/ncdu.json" "$work/rdfind.txt"
done

#!/usr/bin/env bash
# Compares tarnreport with its peers on trees of several sizes, warm cache, whole processes.
#
# Each argument is a tree: a number of files, for a tree this script generates
# (bench/peers/make_tree.py) and removes at the end, or an existing folder, which is only read.
# For each tree it runs every tool in turn with find -printf '%s %U %T@ %A@ %p\n' of the same
# tree, pair by pair (find, tool, find, tool, ...), so that a machine whose speed drifts (other
# jobs) still gives a fair ratio. Prints for each tool the median wall time, the median of the
# per-pair ratios to find, the median peak memory (/usr/bin/time's maximum resident set size)
# and the median load (the 1-minute load average before each run). Then:
#   - the duplicate search's cost: the full pass against the plain scan, run pair by pair too;
#   - the fixed cost, for a tree under 1,000 files: a run's wall time beside the two one-second
#     pauses that every run's status updates make;
#   - the slope between each tree and the next larger one: the difference of the median wall
#     times per million files more, (T(3M) - T(1M)) / 2 for trees of 1M and 3M files.
# The floor is the tool's parallel walk alone (bench/walk_floor, one thread per processor):
# what a scan costs before it collects anything. Installs the peers from Debian when missing.
#
# usage: bench/peers/run_peers.sh [FILES|FOLDER...]     (default: 10 1000000 3000000)
# environment: RUNS (pairs per tool, default 5), DUP_RUNS (for jdupes, rdfind and the
#   duplicate searches, default 3), TREES (where trees and the tool's root are made, default
#   ${TMPDIR:-/tmp}), TARN_BUILD (build folder, absolute or below the repository, default
#   build), ONLY (a regular expression of tool labels, for example 'find|du -s|gdu -npc \(|floor|tarnreport scan').
set -euo pipefail
repo="$(cd "$(dirname "$0")/../.." && pwd)"
build="${TARN_BUILD:-build}"
[[ "$build" == /* ]] || build="$repo/$build"
tool="$build/tarnreport"
floor="$build/bench/walk_floor"
runs="${RUNS:-5}"
dupRuns="${DUP_RUNS:-3}"
trees="${TREES:-${TMPDIR:-/tmp}}"
only="${ONLY:-.}"
sizes=("$@")
[ ${#sizes[@]} -gt 0 ] || sizes=(10 1000000 3000000)
# The status updates' pauses that every run of the tool waits, whatever the tree.
pauses=2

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
[ -x "$floor" ] || echo "note: no $floor (a build with benchmarks); the floor row is left out" >&2
install_peers
work="$(mktemp -d "$trees/tarn-peers-XXXXXX")"
trap 'rm -rf "$work"' EXIT

load() {
    cut -d' ' -f1 /proc/loadavg
}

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

medianOf() {
    printf '%s\n' "$@" | median
}

ratio() {
    awk -v a="$1" -v b="$2" 'BEGIN {printf "%.4f", a / b}'
}

# The median wall time of each tool on each tree, by "label|files", for the slopes.
declare -A medianWall=()
labels=()

# compare LABEL PAIRS PREPARE COMMAND...: PREPARE (a shell snippet) runs untimed before each
# run of COMMAND, to remove what the last run wrote.
compare() {
    local label="$1" pairs="$2" prepare="$3"
    shift 3
    [[ "$label" =~ $only ]] || return 0
    local walls=() ratios=() peaks=() loads=()
    for ((i = 0; i < pairs; i++)); do
        local found measured find_wall tool_wall peak
        found=$(timed find "$tree" -printf '%s %U %T@ %A@ %p\n')
        bash -c "$prepare"
        loads+=("$(load)")
        measured=$(timed "$@")
        read -r find_wall _ <<<"$found"
        read -r tool_wall peak <<<"$measured"
        walls+=("$tool_wall")
        peaks+=("$peak")
        ratios+=("$(ratio "$tool_wall" "$find_wall")")
    done
    local wall
    wall="$(medianOf "${walls[@]}")"
    medianWall["$label|$files"]="$wall"
    [[ " ${labels[*]} " == *" $label "* ]] || labels+=("$label")
    printf '| %-44s | %8.3f | %7.3f | %9.0f | %5.1f |\n' "$label" "$wall" \
        "$(medianOf "${ratios[@]}")" "$(medianOf "${peaks[@]}" | awk '{print $1 / 1024}')" \
        "$(medianOf "${loads[@]}")"
}

# The duplicate search's own cost: the full pass and the plain scan, pair by pair.
compare_duplicate_search() {
    [[ "tarnreport scan (full pass)" =~ $only ]] || return 0
    local ratios=() loads=()
    for ((i = 0; i < dupRuns; i++)); do
        local plain full
        rm -rf "$db"
        loads+=("$(load)")
        read -r plain _ <<<"$(timed "$tool" --root "$db" scan --no-duplicates --top 0 "$tree")"
        rm -rf "$db"
        read -r full _ <<<"$(timed "$tool" --root "$db" scan --top 0 "$tree")"
        ratios+=("$(ratio "$full" "$plain")")
    done
    rm -rf "$db"
    printf 'duplicate search: the full pass takes %.3f x the plain scan (median of %d pairs, load %.1f)\n' \
        "$(medianOf "${ratios[@]}")" "$dupRuns" "$(medianOf "${loads[@]}")"
}

# The fixed cost of the tool's rows on a small tree: their wall time beside the pauses.
print_fixed_cost() {
    local label wall
    for label in "${labels[@]}"; do
        [[ "$label" == tarnreport* ]] || continue
        wall="${medianWall["$label|$files"]:-}"
        [ -n "$wall" ] || continue
        printf 'fixed cost of %s: %.3f s beside the %d s of pauses\n' "$label" \
            "$(awk -v w="$wall" -v p="$pauses" 'BEGIN {print w - p}')" "$pauses"
    done
}

# Seconds per million files more, between each tree and the next larger one.
print_slopes() {
    local count=${#measuredFiles[@]}
    [ "$count" -ge 2 ] || return 0
    echo
    echo "slope, s per million files: (T(larger) - T(smaller)) / (millions of files more);"
    echo "none between trees on different file systems"
    echo
    local header="| tool" rule="|---"
    for ((k = 1; k < count; k++)); do
        header+=" | ${measuredNames[k - 1]} to ${measuredNames[k]}"
        rule+="|---"
    done
    echo "$header |"
    echo "$rule|"
    local label
    for label in "${labels[@]}"; do
        local row="| $label"
        for ((k = 1; k < count; k++)); do
            local small="${measuredFiles[k - 1]}" large="${measuredFiles[k]}"
            local a="${medianWall["$label|$small"]:-}" b="${medianWall["$label|$large"]:-}"
            if [ -n "$a" ] && [ -n "$b" ] && [ "$large" -gt "$small" ] &&
                [ "${measuredDevices[k - 1]}" = "${measuredDevices[k]}" ]; then
                row+=" | $(awk -v a="$a" -v b="$b" -v n="$((large - small))" \
                    'BEGIN {printf "%.3f", (b - a) / (n / 1e6)}')"
            else
                row+=" | -"
            fi
        done
        echo "$row |"
    done
}

sizeName() {
    awk -v n="$1" 'BEGIN {
        if (n >= 1e6 && n % 1e5 == 0) printf "%gM", n / 1e6
        else if (n >= 1e6) printf "%.2fM", n / 1e6
        else printf "%d", n }'
}

measuredFiles=()
measuredNames=()
measuredDevices=()
for argument in "${sizes[@]}"; do
    generated=0
    if [[ "$argument" =~ ^[0-9]+$ ]]; then
        tree="$work/tree-$argument"
        echo "generating $argument files under $tree" >&2
        python3 "$repo/bench/peers/make_tree.py" "$tree" "$argument" >&2
        generated=1
        # The new tree's pages are written back before anything is timed.
        sync
    elif [ -d "$argument" ]; then
        tree="$(cd "$argument" && pwd)"
    else
        echo "neither a number of files nor a folder: $argument" >&2
        exit 2
    fi
    # Warms the cache and counts the tree's files, which name the tree in the tables.
    files=$(find "$tree" -type f -printf 'f' | wc -c)
    measuredFiles+=("$files")
    measuredNames+=("$(sizeName "$files")")
    measuredDevices+=("$(stat -c %d "$tree")")
    db="$work/root"  # the tool's root: its configuration, shares and reports
    echo
    echo "$files files under $tree ($(stat -f -c %T "$tree")), $(nproc) cores; wall s, peak MiB and load are medians of"
    echo "the tool's runs, the ratio the median of each run's ratio to the find run just before it"
    echo
    printf '| %-44s | %8s | %7s | %9s | %5s |\n' tool "wall s" "/find" "peak MiB" load
    printf '|%s|%s|%s|%s|%s|\n' "$(printf -- '-%.0s' {1..46})" ---------- --------- ----------- -------
    compare "find -printf" "$runs" "" find "$tree" -printf '%s %U %T@ %A@ %p\n'
    compare "du -s" "$runs" "" du -s "$tree"
    compare "ncdu -0 -x -e -o" "$runs" "" ncdu -0 -x -e -o "$work/ncdu.json" "$tree"
    compare "gdu -npc ($(nproc) threads)" "$runs" "" gdu -npc "$tree"
    compare "gdu -npc -m 1" "$runs" "" gdu -npc -m 1 "$tree"
    compare "duc index (fresh database)" "$runs" "rm -f $work/duc.db" \
        duc index -q -d "$work/duc.db" "$tree"
    [ -x "$floor" ] && compare "walk alone, the floor ($(nproc) threads)" "$runs" "" "$floor" "$tree"
    compare "tarnreport scan --no-duplicates" "$runs" "rm -rf $db" \
        "$tool" --root "$db" scan --no-duplicates --top 0 "$tree"
    # A run again on the same root, as every run after the first: its settings are there.
    compare "tarnreport scan --no-duplicates (root kept)" "$runs" "" \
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
    echo
    compare_duplicate_search
    [ "$files" -ge 1000 ] || print_fixed_cost
    rm -rf "$db" "$work/duc.db" "$work/ncdu.json" "$work/rdfind.txt"
    [ "$generated" -eq 0 ] || rm -rf "$tree"
done
print_slopes

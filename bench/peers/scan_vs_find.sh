#!/usr/bin/env bash
# Times a whole scan (walk, scan database, no duplicate search) against the metadata walk of
# find on the same generated tree, warm cache, with hyperfine.
# usage: bench/peers/scan_vs_find.sh [FILES] [FOLDERS]   (default 1000000 files, 50000 folders)
set -euo pipefail
repo="$(cd "$(dirname "$0")/../.." && pwd)"
files="${1:-1000000}"
folders="${2:-50000}"
tool="$repo/${TARN_BUILD:-build}/tarnreport"
work="$(mktemp -d /tmp/tarn-peer-XXXXXX)"
trap 'rm -rf "$work"' EXIT
command -v hyperfine >/dev/null || { echo "needs hyperfine (apt-get install hyperfine)" >&2; exit 1; }
echo "generating $files files in $folders folders" >&2
python3 "$repo/bench/peers/make_tree.py" "$work/tree" "$files" "$folders"
hyperfine --warmup 1 --runs 5 \
    --prepare "rm -rf $work/db" \
    "find $work/tree -printf '%s %U %T@ %A@ %p\n' >/dev/null" \
    "$tool scan --no-duplicates --top 0 --out $work/db $work/tree"

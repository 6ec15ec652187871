#!/usr/bin/env bash
# Times duplicate confirmation by whole content against jdupes on a generated tree (warm cache,
# hyperfine), checks that both find the same groups, and measures the floor: reading every byte
# of the tree once on all cores (one cat per core).
# usage: bench/peers/full_pass_vs_jdupes.sh [FILES]   (default 100000 files, about 5 GB)
set -euo pipefail
repo="$(cd "$(dirname "$0")/../.." && pwd)"
files="${1:-100000}"
tool="$repo/${TARN_BUILD:-build}/tarnreport"
work="$(mktemp -d /tmp/tarn-dup-peer-XXXXXX)"
trap 'rm -rf "$work"' EXIT
for program in hyperfine jdupes; do
    command -v "$program" >/dev/null || { echo "needs $program (apt-get install $program)" >&2; exit 1; }
done
echo "generating $files files" >&2
python3 "$repo/bench/peers/make_dup_tree.py" "$work/tree" "$files"
find "$work/tree" -type f -print0 | xargs -0 cat >/dev/null

# Names may differ, as for jdupes; the groups are printed in full. Each group becomes one line
# of the files it names (a hard-linked file may appear under either of its names).
scan="$tool --root $work/db scan --full --any-name --limit 5000 --top 5000 $work/tree"
normalize='
import os, re, sys
groups, group, listing = [], None, sys.argv[1] == "tarnreport"
for line in sys.stdin.read().split("\n"):
    if listing:
        if line.startswith("duplicates:"): group = []
        elif group is not None and re.match(r"^  [0-9]+ x ", line):
            if group: groups.append(group)
            group = []
        elif group is not None and line.startswith("      /"): group.append(line.strip())
    elif line: group = (group or []) + [line]
    elif group: groups.append(group); group = None
if group: groups.append(group)
def file(path):
    status = os.stat(path)
    return f"{status.st_dev}:{status.st_ino}"
print("\n".join(sorted("|".join(sorted(file(p) for p in g)) for g in groups)))
'
$scan 2>/dev/null | python3 -c "$normalize" tarnreport >"$work/tarnreport.groups"
jdupes -r -q "$work/tree" | python3 -c "$normalize" jdupes >"$work/jdupes.groups"
if cmp -s "$work/tarnreport.groups" "$work/jdupes.groups"; then
    echo "same groups: $(wc -l <"$work/jdupes.groups")"
else
    echo "groups differ: tarnreport $(wc -l <"$work/tarnreport.groups"), jdupes $(wc -l <"$work/jdupes.groups")"
fi

hyperfine --warmup 1 --runs "${RUNS:-5}" --prepare "rm -rf $work/db" \
    "jdupes -r -q $work/tree >/dev/null" \
    "$scan >/dev/null 2>&1" \
    "$tool --root $work/db scan --any-name --limit 5000 --top 0 $work/tree >/dev/null 2>&1" \
    "find $work/tree -type f -print0 | xargs -0 -P $(nproc) -n $(( files / $(nproc) + 1 )) cat >/dev/null"

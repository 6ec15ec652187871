#!/usr/bin/env bash
# The hash cache's gain: two default runs (whole-content confirmation) over one unchanged tree of
# FILES files (default 100,000 files, about 5 GB, some 1,500 groups), the tree's pages dropped
# from the page cache before each. Prints for each run the wall time and what the whole process
# read (rchar and read_bytes of /proc/<pid>/io, read just before it is reaped), the ratios of
# the second run to the first, and whether both found the same groups.
# usage: bench/peers/hash_cache_rerun.sh [FILES]
set -euo pipefail
repo="$(cd "$(dirname "$0")/../.." && pwd)"
files="${1:-100000}"
tool="$repo/${TARN_BUILD:-build}/tarnreport"
work="$(mktemp -d /tmp/tarn-hash-cache-XXXXXX)"
trap 'rm -rf "$work"' EXIT
echo "generating $files files" >&2
python3 "$repo/bench/peers/make_dup_tree.py" "$work/tree" "$files"
# The cache keeps no hash of a file changed within the second before it was hashed.
sleep 2
echo "load before: $(cut -d' ' -f1-3 /proc/loadavg)"
python3 - "$tool" "$work" <<'PY'
import json, os, subprocess, sys, time
tool, work = sys.argv[1], sys.argv[2]
tree, root = os.path.join(work, "tree"), os.path.join(work, "root")

def drop_tree_pages():
    # Only this tree's pages: the rest of the machine's page cache stays as it is.
    for folder, _, names in os.walk(tree):
        for name in names:
            fd = os.open(os.path.join(folder, name), os.O_RDONLY)
            os.posix_fadvise(fd, 0, 0, os.POSIX_FADV_DONTNEED)
            os.close(fd)

def measured_run():
    drop_tree_pages()
    start = time.monotonic()
    child = subprocess.Popen([tool, "--root", root, "scan", "--any-name", "--limit", "5000", tree],
                             stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.waitid(os.P_PID, child.pid, os.WEXITED | os.WNOWAIT)
    seconds = time.monotonic() - start
    io = dict(line.split(": ") for line in open(f"/proc/{child.pid}/io").read().splitlines())
    status = child.wait()
    assert status == 0, f"scan exited {status}"
    show = subprocess.run([tool, "--root", root, "show", "--duplicates", "--json"],
                          capture_output=True, check=True, text=True)
    groups = sorted(sorted(f["path"] for f in g["files"])
                    for g in json.loads(show.stdout)["duplicates"]["list"])
    return seconds, int(io["rchar"]), int(io["read_bytes"]), groups

first = measured_run()
second = measured_run()
for name, run in (("first", first), ("second", second)):
    print(f"{name:6} run: {run[0]:7.2f} s  rchar {run[1]:>14,}  read_bytes {run[2]:>14,}  "
          f"groups {len(run[3]):,}")
print(f"second/first: time {second[0] / first[0]:.3f}  rchar {second[1] / max(first[1], 1):.4f}  "
      f"read_bytes {second[2] / max(first[2], 1):.4f}")
print("same groups" if first[3] == second[3] else "GROUPS DIFFER")
PY
echo "load after: $(cut -d' ' -f1-3 /proc/loadavg)"

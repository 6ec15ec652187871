#!/usr/bin/env python3
"""Generates a tree for the peer comparisons: FILES files, 1 to 39 a folder, folders nested
three levels deep, sizes 0 to 128 KiB, 25 owners (uids 2000-2024 when run as root), and a
share of exact copies (same name, size and content in another folder) and same-size variants
(same name and size, content differing a quarter of the way in).

Most files hold only their own number at the start and are sparse beyond it (their size set
by truncation), so that a tree of millions of files takes little disk and little time to make
while no two of them are equal; the copies and variants hold real bytes, as a duplicate search
must read them. Fixed seed: the same arguments give the same tree.

With --clone, the copies and variants share the blocks of one source file each (FICLONE, on a
file system with reflinks such as XFS), a variant owning only the block it changes: the same
tree in a fraction of the disk, for trees of ten million files.

usage: make_tree.py DIR FILES [JOBS] [--clone]
"""
import fcntl
import os
import random
import sys
from multiprocessing import Pool

OWNERS = 25
FIRST_UID = 2000
COPY_SHARE = 0.04     # files that are copies of an earlier file
VARIANT_SHARE = 0.01  # files that differ from an earlier one a quarter of the way in
EXTENSIONS = ["jpg", "mp4", "txt", "bin", "zip", "docx", "pdf", "mp3", "c", "html", ""]
CHUNK_FOLDERS = 2000
SOURCES = 1000
FICLONE = 0x40049409


def folder_plan(files, rng):
    """File counts per folder (1 to 39) until FILES are placed."""
    counts = []
    left = files
    while left > 0:
        n = min(left, rng.randint(1, 39))
        counts.append(n)
        left -= n
    return counts


def folder_path(root, index, fanout):
    a, b, c = index // (fanout * fanout), (index // fanout) % fanout, index % fanout
    return os.path.join(root, f"a{a}", f"b{b}", f"c{c}")


def content_of(seed, size):
    return random.Random(seed).randbytes(size)


def source_path(root, source):
    """Where --clone keeps a source's bytes: beside the tree, so that a walk of it never sees them."""
    return os.path.join(root.rstrip("/") + ".sources", f"{source}.dat")


def make_sources(root):
    os.makedirs(os.path.dirname(source_path(root, 0)), exist_ok=True)
    for source in range(SOURCES):
        size = random.Random(source).randint(1, 128 * 1024)
        with open(source_path(root, source), "wb") as out:
            out.write(content_of(source, size))


def write_copy(path, source, size, variant, clone_root):
    if clone_root is None:
        data = bytearray(content_of(source, size))
        if variant:
            data[size // 4] ^= 0xFF
        with open(path, "wb") as out:
            out.write(data)
        return
    with open(source_path(clone_root, source), "rb") as src, open(path, "wb") as out:
        fcntl.ioctl(out.fileno(), FICLONE, src.fileno())
        if variant:
            src.seek(size // 4)
            out.seek(size // 4)
            out.write(bytes([src.read(1)[0] ^ 0xFF]))


def make_chunk(args):
    root, fanout, start, counts, first_file, seed, clone = args
    clone_root = root if clone else None
    rng = random.Random(seed)
    chown = os.geteuid() == 0
    file_id = first_file
    for offset, count in enumerate(counts):
        folder = folder_path(root, start + offset, fanout)
        os.makedirs(folder, exist_ok=True)
        for _ in range(count):
            roll = rng.random()
            if roll < COPY_SHARE + VARIANT_SHARE and file_id > 1000:
                # A copy or variant of an earlier file: the same name, size and seed.
                source = rng.randrange(SOURCES)
                size = random.Random(source).randint(1, 128 * 1024)
                name = f"shared{source}.dat"
                path = os.path.join(folder, name)
                if os.path.exists(path):
                    path = os.path.join(folder, f"f{file_id}-{name}")
                write_copy(path, source, size, roll >= COPY_SHARE, clone_root)
            else:
                ext = rng.choice(EXTENSIONS)
                name = f"f{file_id}.{ext}" if ext else f"f{file_id}"
                path = os.path.join(folder, name)
                size = rng.randint(0, 128 * 1024)
                fd = os.open(path, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o644)
                if size > 0:
                    os.write(fd, f"{file_id}\n".encode()[:size])
                    os.ftruncate(fd, size)
                os.close(fd)
            if chown:
                uid = FIRST_UID + rng.randrange(OWNERS)
                os.chown(path, uid, uid)
            file_id += 1
    return file_id - first_file


def main():
    clone = "--clone" in sys.argv
    args = [a for a in sys.argv[1:] if a != "--clone"]
    root, files = args[0], int(args[1])
    jobs = int(args[2]) if len(args) > 2 else os.cpu_count()
    if clone:
        make_sources(root)
    rng = random.Random(42)
    counts = folder_plan(files, rng)
    fanout = max(2, round(len(counts) ** (1 / 3)) + 1)
    tasks = []
    first_file = 0
    for start in range(0, len(counts), CHUNK_FOLDERS):
        chunk = counts[start:start + CHUNK_FOLDERS]
        tasks.append((root, fanout, start, chunk, first_file, 1000 + start, clone))
        first_file += sum(chunk)
    with Pool(jobs) as pool:
        made = sum(pool.map(make_chunk, tasks))
    print(f"{made} files in {len(counts)} folders under {root}", file=sys.stderr)


if __name__ == "__main__":
    main()

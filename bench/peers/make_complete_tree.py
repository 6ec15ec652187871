#!/usr/bin/env python3
"""Generates a tree for the complete duplicate search: FILES files of 1 byte to 4 KiB in 1,000
folders, every name distinct, from a fixed seed, of which DUPLICATES are copies in groups: half
of them in pairs, the rest in groups of 3 to 300 files (many small, a few large).

usage: make_complete_tree.py DIR [FILES] [DUPLICATES]   (default 1000000 300000)
"""
import os
import random
import sys


def main():
    root = sys.argv[1]
    files = int(sys.argv[2]) if len(sys.argv) > 2 else 1000000
    duplicates = int(sys.argv[3]) if len(sys.argv) > 3 else 300000
    rng = random.Random(28)
    folders = [os.path.join(root, f"a{i // 100}", f"b{i % 100}") for i in range(1000)]
    for folder in folders:
        os.makedirs(folder, exist_ok=True)
    counter = 0

    def write(content):
        nonlocal counter
        counter += 1
        path = os.path.join(folders[counter % len(folders)], f"f{counter:08d}")
        with open(path, "wb") as out:
            out.write(content)

    def content():
        # A distinct prefix keeps contents apart; the size comes from the random stream.
        return counter.to_bytes(8, "little") + rng.randbytes(rng.randrange(0, 4089))

    written = 0
    while written + 2 <= duplicates // 2:
        data = content()
        write(data)
        write(data)
        written += 2
    while written < duplicates:
        size = 300 if rng.random() < 0.01 else rng.randrange(3, 12)
        size = min(size, duplicates - written)
        if size < 2:
            break
        data = content()
        for _ in range(size):
            write(data)
        written += size
    while counter < files:
        write(content())


if __name__ == "__main__":
    main()

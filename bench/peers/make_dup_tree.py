#!/usr/bin/env python3
"""Generates a tree for the duplicate finders: FILES files of 1 byte to 100 KiB in 1,000
folders, every name distinct, from a fixed seed. Among them 1.5% copied contents (3 in 1,000
copied twice), 1% near misses (a copy with one byte changed, inside or outside the sampled
blocks) and 1 in 1,000 hard links, which are no copies. With the default 100,000 files that is
about 5 GB and 3,300 files in duplicate groups; with the near misses that the sampled blocks do
not tell apart, the groups of the sample pass stay under the 5,000 files that a scan reports.

usage: make_dup_tree.py DIR [FILES]
"""
import os
import random
import sys


def main():
    root = sys.argv[1]
    files = int(sys.argv[2]) if len(sys.argv) > 2 else 100000
    rng = random.Random(19)
    folders = [os.path.join(root, f"a{i // 100}", f"b{i % 100}") for i in range(1000)]
    for folder in folders:
        os.makedirs(folder, exist_ok=True)
    counter = 0

    def new_path():
        nonlocal counter
        counter += 1
        return os.path.join(rng.choice(folders), f"f{counter:07d}.{rng.choice(['jpg', 'bin', 'doc'])}")

    copies, twice, near, links = files * 3 // 200, files * 3 // 1000, files // 100, files // 1000
    originals = []
    for _ in range(files - copies - twice - near - links):
        path = new_path()
        with open(path, "wb") as out:
            out.write(rng.randbytes(rng.randint(1, 100 * 1024)))
        originals.append(path)
    picked = rng.sample(originals, copies + near + links)
    for index, source in enumerate(picked):
        with open(source, "rb") as original:
            content = original.read()
        if index < copies:
            for _ in range(2 if index < twice else 1):
                with open(new_path(), "wb") as out:
                    out.write(content)
        elif index < copies + near:
            changed = bytearray(content)
            offset = rng.randrange(len(changed))
            changed[offset] ^= 0x5A
            with open(new_path(), "wb") as out:
                out.write(changed)
        else:
            os.link(source, new_path())


if __name__ == "__main__":
    main()

#!/usr/bin/env python3
"""Generates a test tree for the peer comparisons: FILES files spread over FOLDERS folders
(nested three levels), sizes drawn from a fixed seed, a share of duplicated contents.

usage: make_tree.py DIR FILES FOLDERS
"""
import os
import random
import sys


def main():
    root, files, folders = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
    rng = random.Random(42)
    fanout = max(2, round(folders ** (1 / 3)))
    paths = []
    for i in range(folders):
        a, b, c = i // (fanout * fanout), (i // fanout) % fanout, i % fanout
        path = os.path.join(root, f"a{a}", f"b{b}", f"c{c}")
        os.makedirs(path, exist_ok=True)
        paths.append(path)
    contents = [os.urandom(rng.randint(0, 64 * 1024)) for _ in range(64)]
    for i in range(files):
        folder = paths[i % folders]
        name = f"file{i}.{rng.choice(['jpg', 'mp4', 'txt', 'bin', 'zip', 'docx'])}"
        with open(os.path.join(folder, name), "wb") as out:
            if rng.random() < 0.1:
                out.write(rng.choice(contents))
            else:
                out.write(b"x" * rng.randint(0, 8192))


if __name__ == "__main__":
    main()

#!/usr/bin/env python3
"""Distance between two solutions of one model: the solved unknowns (normal
derivatives where input.dat gives the potential, potentials where it gives
the normal derivative) of A against those of B, each kind relative to the
largest value of that kind in B: rms and worst.

Either file may be the program's "output.dat" (two heading lines) or a
dense tool's "dense.dat".

Usage: bench/solution_distance.py A B [INPUT_DAT]   (default: ./input.dat)
e.g. the program against the independent dense solve of the same elements:
  build/bench/dense_solve_tool --quadrature && bench/solution_distance.py output.dat dense.dat
"""

import math
import sys


def read(path):
    rows = []
    for line in open(path).read().splitlines():
        f = line.split()
        if len(f) == 3 and f[0].isdigit():
            rows.append((float(f[1].replace("D", "E")), float(f[2].replace("D", "E"))))
    return rows


def types(path):
    lines = open(path).read().splitlines()
    nelem = int(lines[1].split()[0])
    return [int(line.split()[4]) for line in lines[-nelem:]]


def main():
    if len(sys.argv) < 3:
        sys.exit(__doc__)
    a, b = read(sys.argv[1]), read(sys.argv[2])
    kind = types(sys.argv[3] if len(sys.argv) > 3 else "input.dat")
    if not len(a) == len(b) == len(kind):
        sys.exit("solution_distance.py: the files hold different numbers of elements")
    for col, name, given in ((1, "normal derivative", 1), (0, "potential", 2)):
        idx = [i for i, t in enumerate(kind) if t == given]
        if not idx:
            continue
        big = max(abs(b[i][col]) for i in idx)
        diff = [abs(a[i][col] - b[i][col]) / big for i in idx]
        rms = math.sqrt(sum(d * d for d in diff) / len(diff))
        print(f"{name} ({len(idx)} elements): rms {rms:.2e}, worst {max(diff):.2e}")


if __name__ == "__main__":
    main()

#!/usr/bin/env python3
"""Compares a run of the sphere example with its exact solution.

Usage: examples/sphere/check.py RUN_FOLDER

Reads RUN_FOLDER/input.dat (nodes and elements) and RUN_FOLDER/output.dat
(potential and normal derivative per element) and prints the worst error of
the normal derivative against

    q_i = -((c_i - x0) . n_i) / |c_i - x0|^3,   x0 = (1.0, 0.75, 0.5),

c_i the centroid and n_i the unit normal (P2 - P1) x (P3 - P1) of element i,
absolute and relative to the largest |q_i|, and the worst change of the given
potential (which the program must hand back unchanged).
Exits 1 when the files do not match the model.
"""

import math
import sys

X0 = (1.0, 0.75, 0.5)


def read_model(path):
    with open(path) as f:
        lines = f.read().splitlines()
    nelem, nnode = (int(v) for v in lines[1].replace(",", " ").split()[:2])
    # Line 4 is the nodes' heading; the node table may spread over lines.
    values = []
    row = 4
    while len(values) < 4 * nnode:
        values += lines[row].replace(",", " ").split()
        row += 1
    xyz = {}
    for k in range(nnode):
        num = int(values[4 * k])
        xyz[num] = tuple(float(v) for v in values[4 * k + 1:4 * k + 4])
    row += 1  # the elements' heading
    elements = []
    for line in lines[row:row + nelem]:
        f = line.replace(",", " ").split()
        elements.append(((int(f[1]), int(f[2]), int(f[3])), int(f[4]), float(f[5])))
    return xyz, elements


def exact_flux(xyz, nodes):
    p1, p2, p3 = (xyz[k] for k in nodes)
    c = tuple((p1[j] + p2[j] + p3[j]) / 3.0 for j in range(3))
    a = tuple(p2[j] - p1[j] for j in range(3))
    b = tuple(p3[j] - p1[j] for j in range(3))
    n = (a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0])
    length = math.sqrt(sum(v * v for v in n))
    d = tuple(c[j] - X0[j] for j in range(3))
    r = math.sqrt(sum(v * v for v in d))
    return -sum(d[j] * n[j] for j in range(3)) / length / r ** 3


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    folder = sys.argv[1]
    xyz, elements = read_model(folder + "/input.dat")
    with open(folder + "/output.dat") as f:
        rows = f.read().splitlines()[2:]
    if len(rows) != len(elements):
        print(f"output.dat has {len(rows)} element lines, the model {len(elements)} elements")
        sys.exit(1)
    worst_q = worst_u = qmax = 0.0
    for (nodes, _, given), row in zip(elements, rows):
        _, u, q = row.split()
        q_exact = exact_flux(xyz, nodes)
        worst_q = max(worst_q, abs(float(q) - q_exact))
        worst_u = max(worst_u, abs(float(u) - given))
        qmax = max(qmax, abs(q_exact))
    print(f"Normal derivative, worst error against the exact solution: {worst_q:.3e}"
          f" ({worst_q / qmax:.3e} of the largest |q| = {qmax:.4f})")
    print(f"Potential, worst change of the given value: {worst_u:.3e}")


if __name__ == "__main__":
    main()

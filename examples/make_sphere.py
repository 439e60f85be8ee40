#!/usr/bin/env python3
"""Writes input.dat and input.fmm of an interior Dirichlet problem on an
icosphere of radius 0.5 centred at the origin, the model of examples/sphere/.

The potential given on every element is u = 1/|x - x0| at its collocation
point (the centroid), with the source x0 = (1.0, 0.75, 0.5) outside the
sphere, so u is harmonic inside and the exact normal derivative is known
(see examples/sphere/README.md).  Normals point outward: each triangle's nodes run
counter-clockwise seen from outside.

Usage: examples/make_sphere.py [LEVEL [FOLDER]]

LEVEL: refinements of the icosahedron, 20 * 4**LEVEL triangles (default 4:
5120 triangles, the bundled example).  FOLDER: where the two files go
(default: the current folder); it is created when missing, and files of
those names in it are replaced.
"""

import math
import os
import sys

RADIUS = 0.5
X0 = (1.0, 0.75, 0.5)


def icosphere(level):
    t = (1.0 + math.sqrt(5.0)) / 2.0
    verts = [(-1, t, 0), (1, t, 0), (-1, -t, 0), (1, -t, 0), (0, -1, t), (0, 1, t),
             (0, -1, -t), (0, 1, -t), (t, 0, -1), (t, 0, 1), (-t, 0, -1), (-t, 0, 1)]
    faces = [(0, 11, 5), (0, 5, 1), (0, 1, 7), (0, 7, 10), (0, 10, 11),
             (1, 5, 9), (5, 11, 4), (11, 10, 2), (10, 7, 6), (7, 1, 8),
             (3, 9, 4), (3, 4, 2), (3, 2, 6), (3, 6, 8), (3, 8, 9),
             (4, 9, 5), (2, 4, 11), (6, 2, 10), (8, 6, 7), (9, 8, 1)]

    def unit(p):
        r = math.sqrt(p[0] ** 2 + p[1] ** 2 + p[2] ** 2)
        return (p[0] / r, p[1] / r, p[2] / r)

    verts = [unit(v) for v in verts]
    for _ in range(level):
        mid = {}

        def midpoint(a, b):
            key = (min(a, b), max(a, b))
            if key not in mid:
                pa, pb = verts[a], verts[b]
                verts.append(unit(((pa[0] + pb[0]) / 2, (pa[1] + pb[1]) / 2, (pa[2] + pb[2]) / 2)))
                mid[key] = len(verts) - 1
            return mid[key]

        refined = []
        for a, b, c in faces:
            ab, bc, ca = midpoint(a, b), midpoint(b, c), midpoint(c, a)
            refined += [(a, ab, ca), (b, bc, ab), (c, ca, bc), (ab, bc, ca)]
        faces = refined
    return [tuple(RADIUS * c for c in v) for v in verts], faces


def potential(p):
    return 1.0 / math.dist(p, X0)


def main():
    if len(sys.argv) > 3:
        sys.exit(__doc__)
    level = int(sys.argv[1]) if len(sys.argv) > 1 else 4
    folder = sys.argv[2] if len(sys.argv) > 2 else "."
    xyz, tri = icosphere(level)
    os.makedirs(folder, exist_ok=True)

    lines = ["Sphere r = 0.5, interior Dirichlet problem, u = 1/|x - x0|, x0 = (1, 0.75, 0.5)",
             f"{len(tri)} {len(xyz)} 0",
             "1.0 0.0",
             "Nodes: number, x, y, z"]
    for k, (x, y, z) in enumerate(xyz, start=1):
        lines.append(f"{k} {x:.16e} {y:.16e} {z:.16e}")
    lines.append("Elements: number, three nodes, boundary-condition type, given value")
    for i, (a, b, c) in enumerate(tri, start=1):
        centroid = tuple((xyz[a][j] + xyz[b][j] + xyz[c][j]) / 3.0 for j in range(3))
        lines.append(f"{i} {a + 1} {b + 1} {c + 1} 1 {potential(centroid):.16e}")
    with open(os.path.join(folder, "input.dat"), "w") as f:
        f.write("\n".join(lines) + "\n")

    with open(os.path.join(folder, "input.fmm"), "w") as f:
        # Each record is read up to its fifth value; the rest of its line is skipped.
        f.write("50 10 12 17 1.0e-6          maxl maxlev p nout tol\n")
        f.write("100 100000 100000 50 1      maxia maxcell maxleaf mkryl ireuse\n")
    print(f"{len(tri)} triangles: {os.path.join(folder, 'input.dat')} and {os.path.join(folder, 'input.fmm')}")


if __name__ == "__main__":
    main()

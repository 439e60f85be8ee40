#!/usr/bin/env python3
"""Writes input.dat and input.fmm of a generated model into a folder.

Models for benchmarks and for comparing the output of two builds: closed
bodies meshed in code, with a harmonic potential u = 1/|x - x0| (x0 outside
the body) given as the potential, the normal derivative, or half and half.

Usage:
  bench/make_model.py FOLDER [--shape sphere|ellipsoid|spheroid|box|plate] [--level L]
                             [--axes A B C] [--rings N] [--box LX LY LZ N]
                             [--bc dirichlet|neumann|mixed|top]
                             [--alpha A] [--beta B] [--flip]
                             [--maxl 50] [--maxlev 10] [--p 12] [--nout 17] [--tol 1e-6]
                             [--maxia 100] [--maxcell 1000000] [--maxleaf 1000000]
                             [--mkryl 50] [--ireuse 1]

sphere: icosphere of radius 0.5 refined L times (20 * 4^L triangles);
ellipsoid: the same scaled by A, B, C along x, y, z (e.g. 3 1 1 gives slabs at
the root, 1 1 0.2 a grid, 1 1 1 octants); spheroid: the ellipsoid of
revolution of the same semi-axes (A = B) meshed in N rings of near-equal
triangles from pole to pole, without the icosphere's symmetries (e.g.
--axes 4 4 1 --rings 41: 4504 triangles); box: [0,LX] x [0,LY] x [0,LZ]
with N squares per unit length; plate: the open plate [0,LX] x [0,LY] in the
plane z = 0 (LZ unused), N squares per unit length, normals +z (use it with
--alpha 0 --beta 1).  Normals point outward (interior problem); --flip
turns them inward (exterior problem).  --bc mixed gives the potential where
the centroid has z >= 0; top gives it on the elements whose normal points
up (+z), the normal derivative elsewhere.
"""

import argparse
import math
import os
import sys

# The bundled example's icosphere (radius 0.5), so that both make the same mesh.
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "examples"))
from make_sphere import icosphere  # noqa: E402

X0 = (1.0, 0.75, 0.5)


def box(lx, ly, lz, per_unit):
    """Closed box surface, outward normals, each square cut in two."""
    index = {}
    verts = []
    faces = []

    def node(p):
        key = tuple(round(c * 1e9) for c in p)
        if key not in index:
            index[key] = len(verts)
            verts.append(p)
        return index[key]

    def face(origin, u, v, nu, nv):
        for i in range(nu):
            for j in range(nv):
                def at(a, b):
                    return tuple(origin[k] + u[k] * a / nu + v[k] * b / nv for k in range(3))
                n00, n10 = node(at(i, j)), node(at(i + 1, j))
                n11, n01 = node(at(i + 1, j + 1)), node(at(i, j + 1))
                faces.append((n00, n10, n11))
                faces.append((n00, n11, n01))

    n = [max(1, round(per_unit * e)) for e in (lx, ly, lz)]
    # u x v points outward on every face.
    face((0, 0, 0), (0, ly, 0), (lx, 0, 0), n[1], n[0])    # z = 0
    face((0, 0, lz), (lx, 0, 0), (0, ly, 0), n[0], n[1])   # z = lz
    face((0, 0, 0), (lx, 0, 0), (0, 0, lz), n[0], n[2])    # y = 0
    face((0, ly, 0), (0, 0, lz), (lx, 0, 0), n[2], n[0])   # y = ly
    face((0, 0, 0), (0, 0, lz), (0, ly, 0), n[2], n[1])    # x = 0
    face((lx, 0, 0), (0, ly, 0), (0, 0, lz), n[1], n[2])   # x = lx
    return verts, faces


def plate(lx, ly, per_unit):
    """Open plate in z = 0, normal +z, each square cut in two."""
    nx, ny = max(1, round(per_unit * lx)), max(1, round(per_unit * ly))
    verts = [(lx * i / nx, ly * j / ny, 0.0) for i in range(nx + 1) for j in range(ny + 1)]
    faces = []
    for i in range(nx):
        for j in range(ny):
            n00, n10 = i * (ny + 1) + j, (i + 1) * (ny + 1) + j
            faces.append((n00, n10, n10 + 1))
            faces.append((n00, n10 + 1, n00 + 1))
    return verts, faces


def spheroid(a, c, rings):
    """Spheroid of equatorial semi-axis a and polar semi-axis c: a pole at
    each end and rings - 1 rings of nodes between, equally spaced along the
    meridian, each with as many nodes as its circumference holds at the
    spacing of equilateral triangles; neighbouring rings are zipped
    together in angle order.  Every other ring is turned by half a spacing."""
    steps = 4000
    ts = [math.pi * k / steps for k in range(steps + 1)]
    speed = [math.hypot(a * math.cos(t), c * math.sin(t)) for t in ts]
    arc = [0.0]
    for k in range(steps):
        arc.append(arc[-1] + 0.5 * (speed[k] + speed[k + 1]) * (ts[k + 1] - ts[k]))
    step = arc[-1] / rings
    spacing = 2 * step / math.sqrt(3)
    verts = [(0.0, 0.0, c)]
    ring_nodes = [[0]]
    k = 0
    for r in range(1, rings):
        want = r * step
        while arc[k + 1] < want:
            k += 1
        t = ts[k] + (ts[k + 1] - ts[k]) * (want - arc[k]) / (arc[k + 1] - arc[k])
        rho, z = a * math.sin(t), c * math.cos(t)
        n = max(3, round(2 * math.pi * rho / spacing))
        turn = 0.5 * (r % 2)
        ring_nodes.append(list(range(len(verts), len(verts) + n)))
        verts += [(rho * math.cos(2 * math.pi * (i + turn) / n), rho * math.sin(2 * math.pi * (i + turn) / n), z)
                  for i in range(n)]
    ring_nodes.append([len(verts)])
    verts.append((0.0, 0.0, -c))

    def angle(v):
        return math.atan2(verts[v][1], verts[v][0]) % (2 * math.pi) if verts[v][0] or verts[v][1] else 0.0

    faces = []
    for top, bottom in zip(ring_nodes, ring_nodes[1:]):
        top = sorted(top, key=angle)
        bottom = sorted(bottom, key=angle)
        # A ring of n nodes advances n times, a pole never.
        nt = len(top) if len(top) > 1 else 0
        nb = len(bottom) if len(bottom) > 1 else 0
        i = j = 0
        for _ in range(nt + nb):
            a0, b0 = top[i % len(top)], bottom[j % len(bottom)]
            next_top = angle(top[(i + 1) % len(top)]) + (2 * math.pi if i + 1 >= len(top) else 0)
            next_bottom = angle(bottom[(j + 1) % len(bottom)]) + (2 * math.pi if j + 1 >= len(bottom) else 0)
            if i < nt and (j >= nb or next_top <= next_bottom):
                faces.append((a0, top[(i + 1) % len(top)], b0))
                i += 1
            else:
                faces.append((a0, bottom[(j + 1) % len(bottom)], b0))
                j += 1
    # Outward normals: the body is convex about the origin.
    out = []
    for p, q, w in faces:
        u = [verts[q][m] - verts[p][m] for m in range(3)]
        v = [verts[w][m] - verts[p][m] for m in range(3)]
        nrm = (u[1] * v[2] - u[2] * v[1], u[2] * v[0] - u[0] * v[2], u[0] * v[1] - u[1] * v[0])
        cen = [(verts[p][m] + verts[q][m] + verts[w][m]) / 3 for m in range(3)]
        out.append((p, q, w) if sum(nrm[m] * cen[m] for m in range(3)) > 0 else (p, w, q))
    return verts, out


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("folder")
    ap.add_argument("--shape", default="sphere", choices=["sphere", "ellipsoid", "spheroid", "box", "plate"])
    ap.add_argument("--level", type=int, default=4)
    ap.add_argument("--axes", type=float, nargs=3, default=(1.0, 1.0, 1.0))
    ap.add_argument("--rings", type=int, default=40)
    ap.add_argument("--box", type=float, nargs=4, default=(1.0, 1.0, 1.0, 8))
    ap.add_argument("--bc", default="mixed", choices=["dirichlet", "neumann", "mixed", "top"])
    ap.add_argument("--alpha", type=float, default=1.0)
    ap.add_argument("--beta", type=float, default=0.0)
    ap.add_argument("--flip", action="store_true")
    for name, default in [("maxl", 50), ("maxlev", 10), ("p", 12), ("nout", 17), ("maxia", 100),
                          ("maxcell", 1000000), ("maxleaf", 1000000), ("mkryl", 50), ("ireuse", 1)]:
        ap.add_argument("--" + name, type=int, default=default)
    ap.add_argument("--tol", default="1.0e-6")
    a = ap.parse_args()

    if a.shape == "box":
        lx, ly, lz, n = a.box
        xyz, tri = box(lx, ly, lz, n)
        xyz = [(x - lx / 2, y - ly / 2, z - lz / 2) for x, y, z in xyz]
    elif a.shape == "plate":
        lx, ly, _, n = a.box
        xyz, tri = plate(lx, ly, n)
        xyz = [(x - lx / 2, y - ly / 2, z) for x, y, z in xyz]
    elif a.shape == "spheroid":
        if a.axes[0] != a.axes[1]:
            sys.exit("make_model.py: a spheroid needs A = B")
        xyz, tri = spheroid(0.5 * a.axes[0], 0.5 * a.axes[2], a.rings)
    else:
        xyz, tri = icosphere(a.level)
        if a.shape == "ellipsoid":
            xyz = [(x * a.axes[0], y * a.axes[1], z * a.axes[2]) for x, y, z in xyz]
    if a.flip:
        tri = [(t[0], t[2], t[1]) for t in tri]
    lo = min(min(c) for c in xyz)
    hi = max(max(c) for c in xyz)
    # The source sits outside the body whatever its size.
    s = max(1.0, 2.5 * max(abs(lo), abs(hi)))
    x0 = tuple(s * c for c in X0)

    os.makedirs(a.folder, exist_ok=True)
    lines = [f"{a.shape} {len(tri)} triangles, {a.bc}, u = 1/|x - x0|",
             f"{len(tri)} {len(xyz)} 0",
             f"{a.alpha} {a.beta}",
             "Nodes: number, x, y, z"]
    for k, (x, y, z) in enumerate(xyz, start=1):
        lines.append(f"{k} {x:.16e} {y:.16e} {z:.16e}")
    lines.append("Elements: number, three nodes, boundary-condition type, given value")
    for i, (p, q, w) in enumerate(tri, start=1):
        c = tuple((xyz[p][j] + xyz[q][j] + xyz[w][j]) / 3.0 for j in range(3))
        u = [xyz[q][j] - xyz[p][j] for j in range(3)]
        v = [xyz[w][j] - xyz[p][j] for j in range(3)]
        nrm = (u[1] * v[2] - u[2] * v[1], u[2] * v[0] - u[0] * v[2], u[0] * v[1] - u[1] * v[0])
        ln = math.sqrt(sum(t * t for t in nrm))
        nrm = tuple(t / ln for t in nrm)
        d = [c[j] - x0[j] for j in range(3)]
        r = math.sqrt(sum(t * t for t in d))
        pot = 1.0 / r
        flux = -sum(d[j] * nrm[j] for j in range(3)) / r ** 3
        if a.bc == "dirichlet" or (a.bc == "mixed" and c[2] >= 0) or (a.bc == "top" and nrm[2] > 0.5):
            lines.append(f"{i} {p + 1} {q + 1} {w + 1} 1 {pot:.16e}")
        else:
            lines.append(f"{i} {p + 1} {q + 1} {w + 1} 2 {flux:.16e}")
    with open(os.path.join(a.folder, "input.dat"), "w") as f:
        f.write("\n".join(lines) + "\n")
    with open(os.path.join(a.folder, "input.fmm"), "w") as f:
        f.write(f"{a.maxl} {a.maxlev} {a.p} {a.nout} {a.tol}\n")
        f.write(f"{a.maxia} {a.maxcell} {a.maxleaf} {a.mkryl} {a.ireuse}\n")


if __name__ == "__main__":
    main()

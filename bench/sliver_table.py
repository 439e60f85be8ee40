#!/usr/bin/env python3
"""How much a thin triangle among coplanar neighbours moves the rest of a solve.

One element (A, B, C) of a model is replaced by three that cover the same
flat triangle: (A, M, C) in its place, (M, B, C) and the sliver (A, B, M)
after the last element, with M the midpoint of AB moved towards C by
h |AB| in the element's plane.  Mesh generators make such slivers at
T-junctions.  The elements that were not touched keep their numbers; for
each h the script prints the largest change of their normal derivatives
from the run of the unmodified model, relative to the largest normal
derivative, and the sliver's own normal derivative beside the exact value
at its centroid.  The sliver's unknown enters every equation with a weight
of the order of its area, so it is ill-determined, and a thin sliver's value
is to be judged against a dense solve of the same mesh (--dense), not the
exact one.

Usage:
  bench/sliver_table.py EXE [--model FOLDER ...] [--element N] [--h H ...]
                            [--dense TOOL [--quadrature]] [--threads T]

EXE is the program (or, with --dense, the program is not run: TOOL is
bench/dense_solve_tool and --quadrature is handed to it).  Models default to
the bundled sphere; each FOLDER holds input.dat and input.fmm with the
potential u = 1/|x - x0|, x0 = (1, 0.75, 0.5), given on every element, as
examples/sphere and bench/make_model.py --bc dirichlet write them (x0
scaled by the model's size in the latter: the script takes whichever gives
the first element's value) (e.g. --level 3 for 1280
triangles, --shape box --box 1 1 1 8 for a 768-triangle cube).  h defaults
to 1e-1 ... 1e-9.
"""

import argparse
import math
import os
import shutil
import subprocess
import sys
import tempfile

X0 = (1.0, 0.75, 0.5)
ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..")


def read_model(folder):
    with open(os.path.join(folder, "input.dat")) as f:
        lines = f.read().splitlines()
    nelem, nnode, nfield = (int(v) for v in lines[1].replace(",", " ").split()[:3])
    nodes = {}
    row = 4
    for _ in range(nnode):
        k, x, y, z = lines[row].replace(",", " ").split()[:4]
        nodes[int(k)] = (float(x), float(y), float(z))
        row += 1
    row += 1
    elems = []
    for _ in range(nelem):
        v = lines[row].replace(",", " ").split()
        elems.append([int(v[1]), int(v[2]), int(v[3]), int(v[4]), float(v[5])])
        row += 1
    return {"head": lines[:3], "nfield": nfield, "nodes": nodes, "elems": elems}


def source_point(m):
    """x0 of the model: the bundled example's, or make_model.py's scaled one."""
    coords = [c for p in m["nodes"].values() for c in p]
    s = max(1.0, 2.5 * max(abs(min(coords)), abs(max(coords))))
    c = centroid(m, m["elems"][0])
    given = m["elems"][0][4]
    return min((X0, tuple(s * v for v in X0)), key=lambda x0: abs(1.0 / math.dist(c, x0) - given))


def centroid(m, e):
    p = [m["nodes"][k] for k in e[:3]]
    return tuple(sum(q[i] for q in p) / 3 for i in range(3))


def with_sliver(m, element, h):
    """The model with element `element` (1-based) split around a sliver of relative height h."""
    nodes = dict(m["nodes"])
    elems = [list(e) for e in m["elems"]]
    a, b, c = elems[element - 1][:3]
    pa, pb, pc = nodes[a], nodes[b], nodes[c]
    ab = [pb[i] - pa[i] for i in range(3)]
    lab = math.sqrt(sum(v * v for v in ab))
    mid = [0.5 * (pa[i] + pb[i]) for i in range(3)]
    # The part of C - mid across AB: towards C, in the element's plane.
    cm = [pc[i] - mid[i] for i in range(3)]
    along = sum(cm[i] * ab[i] for i in range(3)) / (lab * lab)
    up = [cm[i] - along * ab[i] for i in range(3)]
    lup = math.sqrt(sum(v * v for v in up))
    pm = tuple(mid[i] + h * lab * up[i] / lup for i in range(3))
    km = max(nodes) + 1
    nodes[km] = pm
    kind = elems[element - 1][3]
    tris = [(a, km, c), (km, b, c), (a, b, km)]
    new = []
    for t in tris:
        cen = tuple(sum(nodes[k][i] for k in t) / 3 for i in range(3))
        new.append([t[0], t[1], t[2], kind, 1.0 / math.dist(cen, m["x0"])])
    elems[element - 1] = new[0]
    elems += new[1:]
    return {"head": m["head"], "nfield": m["nfield"], "nodes": nodes, "elems": elems, "x0": m["x0"]}


def write_model(m, folder, fmm):
    os.makedirs(folder, exist_ok=True)
    shutil.copy(fmm, os.path.join(folder, "input.fmm"))
    with open(os.path.join(folder, "input.dat"), "w") as f:
        f.write(m["head"][0] + "\n")
        f.write(f"{len(m['elems'])} {len(m['nodes'])} {m['nfield']}\n")
        f.write(m["head"][2] + "\n")
        f.write("Nodes: number, x, y, z\n")
        for k in sorted(m["nodes"]):
            x, y, z = m["nodes"][k]
            f.write(f"{k} {x:.17e} {y:.17e} {z:.17e}\n")
        f.write("Elements: number, three nodes, boundary-condition type, given value\n")
        for i, e in enumerate(m["elems"], 1):
            f.write(f"{i} {e[0]} {e[1]} {e[2]} {e[3]} {e[4]:.17e}\n")


def solve(folder, args):
    env = dict(os.environ, OMP_NUM_THREADS=str(args.threads))
    if args.dense:
        cmd = [args.dense] + (["--quadrature"] if args.quadrature else [])
        out = "dense.dat"
        skip = 0
    else:
        cmd = [args.exe]
        out = "output.dat"
        skip = 2
    r = subprocess.run(cmd, cwd=folder, env=env, capture_output=True, text=True)
    if r.returncode != 0 or r.stderr.strip():
        sys.stderr.write(f"{folder}: exit {r.returncode}: {r.stderr.strip()}\n")
    q = []
    with open(os.path.join(folder, out)) as f:
        for line in f.read().splitlines()[skip:]:
            v = line.split()
            if v:
                q.append(float(v[2]))
    return q


def exact_q(m, e):
    p = [m["nodes"][k] for k in e[:3]]
    u = [p[1][i] - p[0][i] for i in range(3)]
    v = [p[2][i] - p[0][i] for i in range(3)]
    n = [u[1] * v[2] - u[2] * v[1], u[2] * v[0] - u[0] * v[2], u[0] * v[1] - u[1] * v[0]]
    ln = math.sqrt(sum(x * x for x in n))
    c = centroid(m, e)
    d = [c[i] - m["x0"][i] for i in range(3)]
    r = math.sqrt(sum(x * x for x in d))
    return -sum(d[i] * n[i] for i in range(3)) / ln / r**3


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("exe", nargs="?", default=os.path.join(ROOT, "build", "tarnwick"))
    ap.add_argument("--model", nargs="+", default=[os.path.join(ROOT, "examples", "sphere")])
    ap.add_argument("--element", type=int, default=1)
    ap.add_argument("--h", nargs="+", type=float, default=[10.0**-k for k in range(1, 10)])
    ap.add_argument("--dense")
    ap.add_argument("--quadrature", action="store_true")
    ap.add_argument("--threads", type=int, default=4)
    args = ap.parse_args()
    args.exe = os.path.abspath(args.exe)
    if args.dense:
        args.dense = os.path.abspath(args.dense)
    work = tempfile.mkdtemp(prefix="tarnwick-sliver.")
    try:
        print("model                       h   others moved (rel. to largest |q|)    sliver q      exact q")
        for folder in args.model:
            name = os.path.basename(os.path.normpath(folder))
            m = read_model(folder)
            m["x0"] = source_point(m)
            fmm = os.path.join(folder, "input.fmm")
            base = os.path.join(work, name, "base")
            write_model(m, base, fmm)
            q0 = solve(base, args)
            n = len(m["elems"])
            big = max(abs(v) for v in q0)
            for h in args.h:
                s = with_sliver(m, args.element, h)
                run = os.path.join(work, name, f"h{h:g}")
                write_model(s, run, fmm)
                q = solve(run, args)
                moved = max(abs(q[i] - q0[i]) for i in range(n) if i != args.element - 1)
                print(f"{name:24s} {h:8.0e}   {moved / big:12.3e}   {q[-1]:24.6g}   {exact_q(s, s['elems'][-1]):10.6g}",
                      flush=True)
    finally:
        shutil.rmtree(work)


if __name__ == "__main__":
    main()

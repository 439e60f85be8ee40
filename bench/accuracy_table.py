#!/usr/bin/env python3
"""Measures how the expansion order p and the plane-wave nodes nout decide the
accuracy of a solve, and prints the table that the README shows.

Models: icospheres of radius 0.5 (1280, 5120, 20480 and 81920 triangles by
default), with the harmonic potential u = 1/|x - x0| given as
  dirichlet  the potential on every element (interior problem, x0 outside),
  mixed      the potential where the centroid has z >= 0, the normal
             derivative elsewhere (interior problem, x0 outside),
  neumann    the normal derivative on every element (exterior problem: the
             normals point into the ball and x0 lies inside it; the interior
             Neumann problem fixes the potential only up to a constant).
alpha = 1, beta = 0; input.fmm: maxl 50, maxlev 10, tol 1e-8, mkryl 50,
ireuse 1.  Each model is solved by the program for every (p, nout) pair and,
up to --dense-max elements, by the dense solve of the same elements
(bench/dense_solve_tool, the test suite's closed-form coefficients without
expansions), whose error is the mesh's own.

Errors are those of the solved unknowns (normal derivatives where the
potential is given, potentials where the normal derivative is), each relative
to the largest exact value of its kind over the model: the rms and the worst.
"it" is the number of GMRES iterations.

Usage:
  bench/accuracy_table.py [--levels 3 4 5 6] [--pairs 12,17 18,17 28,26 40,26]
                          [--kinds dirichlet mixed neumann] [--dense-max 5120]
                          [--threads 4] [--work /tmp/tarnwick-accuracy]
                          [--tarnwick build/tarnwick]
                          [--dense build-bench/bench/dense_solve_tool]

The dense tool is built with
  cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release -DTARNWICK_BENCH=ON
  cmake --build build-bench --target dense_solve_tool
Runs are kept in the work folder; a run whose results are there is not run
again, so an interrupted measurement resumes where it stopped (--fresh starts
over).  The runs at 81920 triangles and p 28 take long: run the script under
nice.
"""

import argparse
import math
import os
import shutil
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from make_model import icosphere  # noqa: E402

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
OUTSIDE = (1.0, 0.75, 0.5)
INSIDE = (0.1, -0.05, 0.08)


def write_model(folder, level, kind, p, nout, axes=(1.0, 1.0, 1.0), alpha=1.0, beta=0.0, exterior=None):
    """An icosphere of radius 0.5 scaled by `axes`, with u = 1/|x - x0| given
    as `kind` says; the exterior problem (normals into the body, x0 inside)
    by default only for neumann.  Returns (type, u, q) per element, exact."""
    xyz, tri = icosphere(level)
    xyz = [(x * axes[0], y * axes[1], z * axes[2]) for x, y, z in xyz]
    if exterior is None:
        exterior = kind == "neumann"
    x0 = INSIDE if exterior else OUTSIDE
    if exterior:
        tri = [(t[0], t[2], t[1]) for t in tri]
    lines = [f"icosphere {len(tri)} triangles, {kind}, u = 1/|x - x0|",
             f"{len(tri)} {len(xyz)} 0", f"{alpha} {beta}", "Nodes: number, x, y, z"]
    lines += [f"{k} {x:.16e} {y:.16e} {z:.16e}" for k, (x, y, z) in enumerate(xyz, start=1)]
    lines.append("Elements: number, three nodes, type, given value")
    exact = []
    for i, (a, b, c) in enumerate(tri, start=1):
        cen = tuple((xyz[a][j] + xyz[b][j] + xyz[c][j]) / 3.0 for j in range(3))
        u = [xyz[b][j] - xyz[a][j] for j in range(3)]
        v = [xyz[c][j] - xyz[a][j] for j in range(3)]
        n = (u[1] * v[2] - u[2] * v[1], u[2] * v[0] - u[0] * v[2], u[0] * v[1] - u[1] * v[0])
        ln = math.sqrt(sum(t * t for t in n))
        d = [cen[j] - x0[j] for j in range(3)]
        r = math.sqrt(sum(t * t for t in d))
        pot = 1.0 / r
        flux = -sum(d[j] * n[j] for j in range(3)) / ln / r ** 3
        given_potential = kind == "dirichlet" or (kind == "mixed" and cen[2] >= 0)
        lines.append(f"{i} {a + 1} {b + 1} {c + 1} {1 if given_potential else 2} "
                     f"{(pot if given_potential else flux):.16e}")
        exact.append((1 if given_potential else 2, pot, flux))
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, "input.dat"), "w") as f:
        f.write("\n".join(lines) + "\n")
    with open(os.path.join(folder, "input.fmm"), "w") as f:
        f.write(f"50 10 {p} {nout} 1.0e-8\n100 1000000 1000000 50 1\n")
    return exact


def errors(exact, results):
    """rms and worst error of the solved unknowns, relative per kind."""
    umax = max(abs(e[1]) for e in exact)
    qmax = max(abs(e[2]) for e in exact)
    sq, worst = 0.0, 0.0
    for (typ, u, q), (uc, qc) in zip(exact, results):
        err = abs(qc - q) / qmax if typ == 1 else abs(uc - u) / umax
        sq += err * err
        worst = max(worst, err)
    return math.sqrt(sq / len(exact)), worst


def read_results(path, columns):
    out = []
    with open(path) as f:
        rows = f.read().splitlines()
    for row in rows[2:] if columns == "output" else rows:
        v = row.split()
        out.append((float(v[1]), float(v[2])))
    return out


def iterations(log):
    last = None
    with open(log) as f:
        for line in f:
            v = line.split()
            if len(v) == 3 and v[0].isdigit():
                last = int(v[0])
            if "Error indicator from GMRES" in line:
                indicator = int(v[-1])
    return last, indicator


def run(cmd, folder, threads, done):
    if os.path.exists(os.path.join(folder, done)):
        return
    env = dict(os.environ, OMP_NUM_THREADS=str(threads))
    with open(os.path.join(folder, "console.txt"), "w") as out, open(os.path.join(folder, "stderr.txt"), "w") as err:
        rc = subprocess.call(["nice", cmd], cwd=folder, env=env, stdout=out, stderr=err)
    if rc != 0:
        sys.exit(f"{cmd} failed in {folder} (status {rc})")
    open(os.path.join(folder, done), "w").close()


def fmt(x):
    return f"{x:.1e}"


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--levels", type=int, nargs="+", default=[3, 4, 5, 6])
    ap.add_argument("--pairs", nargs="+", default=["12,17", "18,17", "28,26", "40,26"])
    ap.add_argument("--kinds", nargs="+", default=["dirichlet", "mixed", "neumann"])
    ap.add_argument("--dense-max", type=int, default=5120)
    ap.add_argument("--threads", type=int, default=4)
    ap.add_argument("--work", default="/tmp/tarnwick-accuracy")
    ap.add_argument("--tarnwick", default=os.path.join(ROOT, "build", "tarnwick"))
    ap.add_argument("--dense", default=os.path.join(ROOT, "build-bench", "bench", "dense_solve_tool"))
    ap.add_argument("--fresh", action="store_true")
    a = ap.parse_args()
    pairs = [tuple(int(v) for v in s.split(",")) for s in a.pairs]
    if a.fresh and os.path.isdir(a.work):
        shutil.rmtree(a.work)

    head = "| triangles | given | dense rms / worst |" + "".join(
        f" p {p}, nout {n}: rms / worst (it) |" for p, n in pairs)
    print(head)
    print("|" + "---|" * (3 + len(pairs)))
    for level in a.levels:
        nelem = 20 * 4 ** level
        for kind in a.kinds:
            cells = []
            exact = None
            if nelem <= a.dense_max:
                folder = os.path.join(a.work, f"{nelem}-{kind}-dense")
                exact = write_model(folder, level, kind, 12, 17)
                run(a.dense, folder, a.threads, "dense.ok")
                rms, worst = errors(exact, read_results(os.path.join(folder, "dense.dat"), "dense"))
                cells.append(f"{fmt(rms)} / {fmt(worst)}")
            else:
                cells.append("")
            for p, n in pairs:
                folder = os.path.join(a.work, f"{nelem}-{kind}-p{p}-n{n}")
                exact = write_model(folder, level, kind, p, n)
                run(a.tarnwick, folder, a.threads, "run.ok")
                rms, worst = errors(exact, read_results(os.path.join(folder, "output.dat"), "output"))
                it, indicator = iterations(os.path.join(folder, "output.log"))
                flag = "" if indicator == 0 else f", indicator {indicator}"
                cells.append(f"{fmt(rms)} / {fmt(worst)} ({it}{flag})")
            print(f"| {nelem} | {kind} | " + " | ".join(cells) + " |", flush=True)


if __name__ == "__main__":
    main()

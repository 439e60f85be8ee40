#!/usr/bin/env python3
"""Scans the coupling constant beta of the dual equation (alpha = 1) for the
body sizes at which the combined equations become singular.

The hypersingular equation carries one derivative more than the conventional
one, so beta has the dimension of a length, and alpha times one operator plus
beta times the other loses its inverse where the two cancel on some surface
mode: on a sphere of radius a at particular ratios beta / a.  Near such a
ratio the solve may converge and still be wrong, because the discrete system
is as nearly singular as the equations.  Each model is solved densely
(bench/dense_solve_tool: closed-form coefficients, LU, no expansions), so
what the scan shows is the formulation's and the mesh's, not the fast
product's; the error is the worst error of the solved unknowns against the
exact solution, relative to the largest exact value of their kind, as in
bench/accuracy_table.py.

Models: icosphere(3) (1280 triangles) of radius 0.5, and the same scaled to
ellipsoids of 3 x 1 x 1, 2 x 1 x 0.5 and 1 x 1 x 0.2; interior problems with the
potential or the normal derivative given on the upper half (mixed) or the
potential everywhere (dirichlet), exterior problems with the normals into
the body and the same kinds plus neumann.  beta is given in units of the
body's largest semi-axis L.

Usage:
  bench/beta_scan.py [--betas -1 -0.5 ...] [--threads 4] [--work /tmp/tarnwick-beta]
                     [--dense build-bench/bench/dense_solve_tool]
"""

import argparse
import os
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from accuracy_table import ROOT, errors, read_results, write_model  # noqa: E402

SHAPES = {"sphere r 0.5": (1.0, 1.0, 1.0), "ellipsoid 3:1:1": (3.0, 1.0, 1.0),
          "ellipsoid 2:1:0.5": (2.0, 1.0, 0.5), "ellipsoid 1:1:0.2": (1.0, 1.0, 0.2)}
PROBLEMS = [("interior", "dirichlet"), ("interior", "mixed"),
            ("exterior", "dirichlet"), ("exterior", "mixed"), ("exterior", "neumann")]
BETAS = [-5.0, -2.0, -1.5, -1.0, -0.75, -0.5, -0.4, -0.3, -0.25, -0.2, -0.15, -0.1, -0.05, 0.0,
         0.05, 0.1, 0.15, 0.2, 0.25, 0.3, 0.333, 0.4, 0.5, 0.6, 0.7, 0.8, 0.9, 1.0, 1.1, 1.25, 1.5, 2.0, 3.0,
         5.0, 10.0]


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--betas", type=float, nargs="+", default=BETAS)
    ap.add_argument("--threads", type=int, default=4)
    ap.add_argument("--work", default="/tmp/tarnwick-beta")
    ap.add_argument("--dense", default=os.path.join(ROOT, "build-bench", "bench", "dense_solve_tool"))
    a = ap.parse_args()
    env = dict(os.environ, OMP_NUM_THREADS=str(a.threads))
    cols = [f"{side[:3]} {kind[:3]}" for side, kind in PROBLEMS]
    for shape, axes in SHAPES.items():
        big = 0.5 * max(axes)
        print(f"{shape}: worst error of the dense solve, beta in units of L = {big}")
        print("| beta / L | " + " | ".join(cols) + " |")
        print("|---|" + "---|" * len(cols))
        for b in a.betas:
            row = []
            for side, kind in PROBLEMS:
                folder = os.path.join(a.work, f"{shape.split()[0]}-{side}-{kind}-{b}")
                exact = write_model(folder, 3, kind, 12, 17, axes=axes, alpha=1.0, beta=b * big,
                                    exterior=side == "exterior")
                rc = subprocess.call(["nice", a.dense], cwd=folder, env=env, stdout=subprocess.DEVNULL,
                                     stderr=subprocess.DEVNULL)
                if rc != 0:
                    row.append("singular")
                    continue
                _, worst = errors(exact, read_results(os.path.join(folder, "dense.dat"), "dense"))
                row.append(f"{worst:.1e}")
            print(f"| {b:g} | " + " | ".join(row) + " |", flush=True)
        print()


if __name__ == "__main__":
    main()

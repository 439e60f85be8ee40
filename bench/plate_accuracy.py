#!/usr/bin/env python3
"""How far the program's solution lies from the dense solve of the same
elements on flat bodies, whose root is cut into a grid of cubes (or a row of
slabs), for one or two builds side by side.

Models (bench/make_model.py, box shape, the potential given everywhere,
alpha 1, beta 0, maxl 40, tol 1e-10): plates 2 x 2 x t meshed with N squares
per unit length, by default
  2 x 2 x 0.5   N 14   4704 triangles   grid  4 x 4
  2 x 2 x 0.33  N 15   4800 triangles   grid  7 x 7
  2 x 2 x 0.25  N 15   4560 triangles   grid  8 x 8
  2 x 2 x 0.1   N 16   4608 triangles   grid 10 x 10
The distance is that of the solved unknowns (the normal derivatives):
sqrt(sum (q - q_dense)^2 / sum q_dense^2).  The dense solve
(bench/dense_solve_tool) shares the program's closed forms, so what remains
is the error of the expansions alone.

Usage:
  bench/plate_accuracy.py EXE [EXE2] [--dense build/bench/dense_solve_tool]
                          [--pairs 12,17 28,26 40,26] [--threads 4]
                          [--plates 0.5:14 0.33:15 0.25:15 0.1:16]
                          [--work /tmp/tarnwick-plates]
Runs are kept in the work folder and not repeated (--fresh starts over).
"""

import argparse
import math
import os
import shutil
import subprocess
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def read_columns(path, skip):
    with open(path) as f:
        rows = f.read().splitlines()[skip:]
    return [float(r.split()[2].replace("D", "E")) for r in rows]


def run(cmd, cwd, threads):
    env = dict(os.environ, OMP_NUM_THREADS=str(threads))
    subprocess.run(cmd, cwd=cwd, env=env, check=True, stdout=subprocess.DEVNULL)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("exe", nargs="+")
    ap.add_argument("--dense", default=os.path.join(ROOT, "build", "bench", "dense_solve_tool"))
    ap.add_argument("--pairs", nargs="+", default=["12,17", "28,26", "40,26"])
    ap.add_argument("--plates", nargs="+", default=["0.5:14", "0.33:15", "0.25:15", "0.1:16"])
    ap.add_argument("--threads", type=int, default=4)
    ap.add_argument("--work", default="/tmp/tarnwick-plates")
    ap.add_argument("--fresh", action="store_true")
    a = ap.parse_args()
    if a.fresh:
        shutil.rmtree(a.work, ignore_errors=True)
    exes = [os.path.realpath(e) for e in a.exe]
    pairs = [tuple(int(v) for v in s.split(",")) for s in a.pairs]

    head = "plate          triangles"
    for p, nout in pairs:
        for i in range(len(exes)):
            head += f"  p{p}/{nout}" + (f" [{i + 1}]" if len(exes) > 1 else "")
    print(head)
    for plate in a.plates:
        t, n = plate.split(":")
        base = os.path.join(a.work, f"plate-{t}-{n}")
        model = os.path.join(base, "model")
        if not os.path.exists(os.path.join(model, "dense.dat")):
            subprocess.run([sys.executable, os.path.join(ROOT, "bench", "make_model.py"), model, "--shape", "box",
                            "--box", "2", "2", t, n, "--bc", "dirichlet", "--maxl", "40", "--tol", "1e-10"],
                           check=True, stdout=subprocess.DEVNULL)
            run([os.path.realpath(a.dense)], model, a.threads)
        dense = read_columns(os.path.join(model, "dense.dat"), 0)
        den = sum(q * q for q in dense)
        line = f"2 x 2 x {t:<5} {len(dense):>9}"
        for p, nout in pairs:
            for i, exe in enumerate(exes):
                d = os.path.join(base, f"p{p}-{nout}-{i + 1}")
                out = os.path.join(d, "output.dat")
                if not os.path.exists(out):
                    os.makedirs(d, exist_ok=True)
                    shutil.copy(os.path.join(model, "input.dat"), d)
                    with open(os.path.join(model, "input.fmm")) as f:
                        rec = f.read().splitlines()
                    first = rec[0].split()
                    first[2], first[3] = str(p), str(nout)
                    with open(os.path.join(d, "input.fmm"), "w") as f:
                        f.write(" ".join(first) + "\n" + rec[1] + "\n")
                    run([exe], d, a.threads)
                q = read_columns(out, 2)
                dist = math.sqrt(sum((x - y) ** 2 for x, y in zip(q, dense)) / den)
                line += f"  {dist:>{len(f'  p{p}/{nout}') + (4 if len(exes) > 1 else 0) - 2}.1e}"
        print(line, flush=True)


if __name__ == "__main__":
    main()

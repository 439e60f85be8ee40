// The dense solve of a model: reads "input.dat" in the working directory as
// the program reads it, forms every coefficient of the boundary equations in
// closed form (the test suite's dense oracle, no expansions), solves them by
// LU with partial pivoting and writes "dense.dat": per element its number, its
// potential and its normal derivative, the given one of each pair unchanged.
// What remains between this and the exact solution is the error of the mesh
// alone; what the program adds to it is the error of its expansions.
// O(N^2) memory (8 N^2 bytes) and O(N^3) time: meant for some thousands of
// elements.
//   dense_solve_tool [--quadrature [N RATIO]]
// --quadrature forms the coefficients instead by subdivided Gauss
// quadrature (N x N points per piece, pieces cut until they lie RATIO of
// their diameter from the target; default 8 and 2) and the element's own by
// a polar rule about its point: a solve that shares no formula with the
// program's closed forms, to check them on a whole model.  It costs about
// ten seconds of one core per 10^7 coefficients at the default (two N x N
// matrices are formed; OMP_NUM_THREADS threads share the work); on a
// spheroid of 4504 triangles its solution moved by 4e-14 with N 12, RATIO 3.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "common/arrays.hpp"
#include "common/freeread.hpp"
#include "driver/readmodel.hpp"
#include "support/dense_oracle.hpp"

extern "C" void dgesv_(const int* n, const int* nrhs, double* a, const int* lda, int* ipiv, double* b, const int* ldb,
                       int* info);

namespace tarnwick::testing {
namespace {

int run(bool quadrature, const QuadratureOptions& opt) {
  std::FILE* f = std::fopen("input.dat", "r");
  if (!f) {
    std::fprintf(stderr, "dense_solve_tool: no input.dat in the working directory\n");
    return 2;
  }
  FreeReader dat(f, "input.dat");
  (void)dat.read_text(80);
  dat.begin();
  const int nelem = dat.next_int();
  const int nnode = dat.next_int();
  (void)dat.next_int();
  dat.end();
  dat.begin();
  const double alpha = dat.next_real();
  const double beta = dat.next_real();
  dat.end();

  std::vector<double> xcol(3 * nelem), xyz(3 * nnode), bcval(nelem), dnorm(3 * nelem), corner(3);
  std::vector<int> ibc(nelem), nodes(3 * nelem);
  double side = 0;
  const Mat<double> xc{xcol.data(), 3, nelem}, xy{xyz.data(), 3, nnode}, dn{dnorm.data(), 3, nelem};
  const Mat<int> nd{nodes.data(), 3, nelem};
  READMODEL(xc, xy, Vec<double>{bcval.data(), nelem}, Vec<int>{ibc.data(), nelem}, Vec<double>{corner.data(), 3},
            side, dn, nd, nelem, nnode, dat);
  std::fclose(f);

  // The right-hand side as the program forms it: the operator with every
  // type exchanged, applied to the given values, negated.
  std::vector<int> exchanged(ibc);
  for (int& t : exchanged) t = t == 1 ? 2 : (t == 2 ? 1 : t);
  std::vector<double> b =
      dense_apply(quadrature ? quadrature_oracle(xy, nd, xc, dn, Vec<int>{exchanged.data(), nelem}, alpha, beta, opt)
                             : dense_oracle(xy, nd, xc, dn, Vec<int>{exchanged.data(), nelem}, alpha, beta),
                  bcval);
  for (double& v : b) v = -v;

  DenseMatrix a = quadrature ? quadrature_oracle(xy, nd, xc, dn, Vec<int>{ibc.data(), nelem}, alpha, beta, opt)
                             : dense_oracle(xy, nd, xc, dn, Vec<int>{ibc.data(), nelem}, alpha, beta);
  std::vector<int> ipiv(nelem);
  const int one = 1;
  int info = 0;
  dgesv_(&nelem, &one, a.a.data(), &nelem, ipiv.data(), b.data(), &nelem, &info);
  if (info != 0) {
    std::fprintf(stderr, "dense_solve_tool: the dense matrix is singular (dgesv info %d)\n", info);
    return 1;
  }

  std::FILE* out = std::fopen("dense.dat", "w");
  if (!out) {
    std::fprintf(stderr, "dense_solve_tool: cannot write dense.dat\n");
    return 2;
  }
  for (int e = 0; e < nelem; ++e) {
    const double u = ibc[e] == 1 ? bcval[e] : b[e];
    const double q = ibc[e] == 1 ? b[e] : bcval[e];
    std::fprintf(out, "%d %.17e %.17e\n", e + 1, u, q);
  }
  std::fclose(out);
  return 0;
}

}  // namespace
}  // namespace tarnwick::testing

int main(int argc, char** argv) {
  tarnwick::testing::QuadratureOptions opt{8, 2.0};
  const bool quadrature = argc > 1 && std::string(argv[1]) == "--quadrature";
  if (argc > 3) {
    opt.n = std::atoi(argv[2]);
    opt.ratio = std::atof(argv[3]);
  }
  return tarnwick::testing::run(quadrature, opt);
}

// The self-block rebuild, and the whole self pair of a later product (the
// block rebuilt and applied to a vector), on one thread, by the program's own
// loops and by the BLAS this tool links (dgemm, dgemv), for blocks of 200 to
// 2000 rows: the program rebuilds its blocks on every thread at once, so one
// thread of each is what compares.  Prints the times and the ratios
// own / BLAS (below 1: the program's loops are faster).  The BLAS side does
// the same set-up (scratch allocated per pair, factors copied out,
// interchanges undone).
//   OMP_NUM_THREADS=1 OPENBLAS_NUM_THREADS=1 block_speed_tool [N ...]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <numeric>
#include <random>
#include <vector>

#include "fmm/newdirect.hpp"

extern "C" {
void dgemm_(const char* transa, const char* transb, const int* m, const int* n, const int* k, const double* alpha,
            const double* a, const int* lda, const double* b, const int* ldb, const double* beta, double* c,
            const int* ldc);
void dgemv_(const char* trans, const int* m, const int* n, const double* alpha, const double* a, const int* lda,
            const double* x, const int* incx, const double* beta, double* y, const int* incy);
}

namespace {

using tarnwick::Mat;
using tarnwick::Vec;

void blas_rebuild(int n, const std::vector<double>& a, const std::vector<int>& ipiv, std::vector<double>& q,
                  std::vector<double>& lf, std::vector<double>& uf) {
  for (int k = 0; k < n; ++k) {
    for (int i = 0; i < n; ++i) {
      const std::size_t o = i + static_cast<std::size_t>(k) * n;
      lf[o] = i >= k ? a[o] : 0.0;
      uf[o] = i < k ? a[o] : (i == k ? 1.0 : 0.0);
      q[o] = 0.0;
    }
  }
  const double one = 1.0;
  dgemm_("N", "N", &n, &n, &n, &one, lf.data(), &n, uf.data(), &n, &one, q.data(), &n);
  for (int i = n - 1; i >= 0; --i) {
    const int p = ipiv[i] - 1;
    if (p == i) continue;
    for (std::size_t o = 0; o < q.size(); o += n) std::swap(q[i + o], q[p + o]);
  }
}

// Seconds per call: the best of three batches of `reps` calls.
template <class F>
double seconds(F f, int reps) {
  double best = 1e30;
  for (int b = 0; b < 3; ++b) {
    const auto t0 = std::chrono::steady_clock::now();
    for (int r = 0; r < reps; ++r) f();
    best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count() / reps);
  }
  return best;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<int> sizes;
  for (int i = 1; i < argc; ++i) sizes.push_back(std::atoi(argv[i]));
  if (sizes.empty()) sizes = {200, 250, 300, 400, 500, 700, 1000, 1400, 2000};
  std::printf("    n   rebuild: own ms    BLAS ms   own/BLAS | self pair: own ms   BLAS ms   own/BLAS\n");
  for (const int n : sizes) {
    if (n < 1 || n > 20000) continue;
    const std::size_t nn = static_cast<std::size_t>(n) * n;
    std::mt19937 gen(n);
    std::uniform_real_distribution<double> u(-1, 1);
    std::vector<double> f(nn), q(nn), lf(nn), uf(nn), x(n), y(n, 0.0);
    for (auto& v : f) v = u(gen);
    for (auto& v : x) v = u(gen);
    std::vector<int> ipiv(n);
    for (int i = 0; i < n; ++i) ipiv[i] = i + 1 + static_cast<int>(gen() % (n - i));
    const int reps = std::max(1, static_cast<int>(1e9 / (double(n) * n * n)));
    const double own = seconds(
        [&] {
          tarnwick::rebuild_block(n, Vec<const double>{f.data(), n * n}, Vec<const int>{ipiv.data(), n},
                                  Mat<double>{q.data(), n, n}, Mat<double>{lf.data(), n, n},
                                  Mat<double>{uf.data(), n, n});
        },
        reps);
    const double blas = seconds([&] { blas_rebuild(n, f, ipiv, q, lf, uf); }, reps);
    std::vector<int> seg(n, 1), nodes(3, 1), ibc(1, 1);
    double none[3] = {0, 0, 0}, coef = 0;
    const double own_pair = seconds(
        [&] {
          int ipos = 1, ncoef = 1;
          tarnwick::NEWDIRECT(Vec<const int>{seg.data(), n}, Vec<const int>{seg.data(), n},
                              Mat<const int>{nodes.data(), 3, 1}, Mat<const double>{none, 3, 1},
                              Mat<const double>{none, 3, 1}, n, n, Mat<const double>{none, 3, 1},
                              Vec<double>{y.data(), n}, Vec<const double>{x.data(), n}, Vec<const int>{ibc.data(), 1},
                              Vec<double>{f.data(), n * n}, Vec<double>{&coef, 1}, 1, 1, ipos, 0, 2, ncoef, 1,
                              Vec<const int>{ipiv.data(), n}, 1.0, 1.0);
        },
        reps);
    const double blas_pair = seconds(
        [&] {
          std::vector<double> q2(nn), lf2(nn), uf2(nn);
          blas_rebuild(n, f, ipiv, q2, lf2, uf2);
          const double one = 1.0;
          const int inc = 1;
          dgemv_("N", &n, &n, &one, q2.data(), &n, x.data(), &inc, &one, y.data(), &inc);
        },
        reps);
    std::printf("%5d   %13.3f %10.3f %10.2f | %17.3f %9.3f %10.2f\n", n, own * 1e3, blas * 1e3, own / blas,
                own_pair * 1e3, blas_pair * 1e3, own_pair / blas_pair);
  }
  return 0;
}

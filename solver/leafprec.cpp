#include "solver/leafprec.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <string>
#include <utility>
#include <vector>

#include "common/format.hpp"
#include "common/runio.hpp"
#include "tree/leaftable.hpp"

namespace tarnwick {
namespace {

// A pivot is refused when it is zero, when elimination has cancelled it to
// below this fraction of its entry before elimination, or, when that entry
// was zero, when it is at most this fraction of the block's largest entry.
constexpr double tol_pivot = 1e-10;

bool bad_pivot(double akk, double a0, double amax) {
  return akk == 0 || tol_pivot * std::fabs(a0) > std::fabs(akk) ||
         (a0 == 0 && std::fabs(akk) <= tol_pivot * amax);
}

// Crout factorisation in place.  Column k+1 of U and of L are completed at
// step k; the interchanges found so far reach a column just before it is
// formed, and the rows of L already formed when they are found.  w carries
// the rows' reciprocal scale factors, moved along with the exchanges, and
// ends with 1/L(k,k) in place k < n.
int factor(int n, Mat<double> a, Vec<int> ipiv, Vec<double> w) {
  ipiv(1) = 1;
  if (n == 1) return a(1, 1) == 0 ? dlax_singular : 0;

  double amax = 0;
  for (int i = 1; i <= n; ++i) {
    double wi = 0;
    for (int m = 1; m <= n; ++m) wi = std::max(wi, std::fabs(a(i, m)));
    w(i) = wi;
    amax = std::max(amax, wi);
  }
  for (int i = 1; i <= n; ++i) {
    if (w(i) == 0) return dlax_singular;
    w(i) = 1 / w(i);
  }

  double best = std::fabs(w(1) * a(1, 1));
  double a0 = a(1, 1);
  for (int i = 2; i <= n; ++i) {
    const double v = std::fabs(w(i) * a(i, 1));
    if (v > best) {
      best = v;
      a0 = a(i, 1);
      ipiv(1) = i;
    }
  }

  for (int k = 1; k <= n - 1; ++k) {
    const int p = ipiv(k);
    if (p != k) {
      w(p) = w(k);
      for (int m = 1; m <= k; ++m) std::swap(a(k, m), a(p, m));
    }
    for (int i = 1; i <= k; ++i) {
      if (ipiv(i) != i) std::swap(a(i, k + 1), a(ipiv(i), k + 1));
    }
    if (bad_pivot(a(k, k), a0, amax)) return dlax_singular;

    w(k) = 1 / a(k, k);
    a(1, k + 1) = a(1, k + 1) * w(1);
    for (int i = 2; i <= k; ++i) {
      double sum = 0;
      for (int m = 1; m <= i - 1; ++m) sum += a(i, m) * a(m, k + 1);
      a(i, k + 1) = (a(i, k + 1) - sum) * w(i);
    }

    // The first candidate row is always taken, so that ipiv(k+1) names a row
    // of the block even when the column holds no comparable number.
    best = -1;
    for (int i = k + 1; i <= n; ++i) {
      const double v = a(i, k + 1);
      double sum = 0;
      for (int m = 1; m <= k; ++m) sum += a(i, m) * a(m, k + 1);
      a(i, k + 1) = v - sum;
      const double scaled = std::fabs(a(i, k + 1) * w(i));
      if (i == k + 1 || scaled > best) {
        best = scaled;
        a0 = v;
        ipiv(k + 1) = i;
      }
    }
  }
  return bad_pivot(a(n, n), a0, amax) ? dlax_singular : 0;
}

// z := U^-1 L^-1 P z, P the exchanges k = 1..n in turn.
int substitute(int n, Mat<double> a, Vec<int> ipiv, Vec<double> z) {
  for (int i = 1; i <= n; ++i) {
    if (ipiv(i) < i || ipiv(i) > n) return dlax_invalid;
  }
  for (int i = 1; i <= n; ++i) {
    if (a(i, i) == 0) return dlax_singular;
    if (ipiv(i) != i) std::swap(z(i), z(ipiv(i)));
    double sum = 0;
    for (int m = 1; m <= i - 1; ++m) sum += a(i, m) * z(m);
    z(i) = (z(i) - sum) / a(i, i);
  }
  for (int i = n - 1; i >= 1; --i) {
    double sum = 0;
    for (int m = i + 1; m <= n; ++m) sum += a(i, m) * z(m);
    z(i) = z(i) - sum;
  }
  return 0;
}

// The console and the log keep their short record of the failure; standard
// error names the elements, by their numbers in the file, and what usually
// makes such a block singular.
[[noreturn]] void dlax_failed(int code, Vec<const int> elements) {
  put_log(free_record({code}));
  put_console(free_record({" dlax error"}));
  std::vector<int> numbers(elements.p, elements.p + elements.n);
  std::sort(numbers.begin(), numbers.end());
  std::string line = "the near-field block of the leaf holding element";
  line += numbers.size() == 1 ? " " : "s ";
  for (std::size_t i = 0; i < numbers.size(); ++i) {
    if (i > 0) line += ", ";
    line += std::to_string(numbers[i]);
  }
  line += " (numbered in file order) cannot be factored (code " + std::to_string(code) +
          "); the usual causes are two elements on the same nodes or on top of each other, a degenerate "
          "element (nodes on one line) and absurd coordinates in file input.dat";
  stop(line);
}

}  // namespace

int DLAX(int job, int n, Mat<double> a, Vec<int> ipiv, Vec<double> w, Vec<double> z) {
  if ((job != 1 && job != 2) || n < 1) return dlax_invalid;
  if (job == 1) {
    const int code = factor(n, a, ipiv, w);
    if (code != 0) return code;
  }
  return substitute(n, a, ipiv, z);
}

void LEAFPREC(Vec<const double> r, Vec<double> z, Slot* work, Vec<const int> ia, Vec<double> rwork, Vec<int> iwork) {
  const LeafTable leaves{iwork};
  const int nleaf = leaves.count();
  if (nleaf < 1) {
    // Without leaves there is no block to invert: M is the identity.
    for (int i = 1; i <= r.n; ++i) z(i) = r(i);
    return;
  }
  // The leaf table runs in ascending cell order, so its last cell bounds the
  // cells it names.
  const int ncell = leaves.cell(nleaf);
  const Vec<int> ifirst = piece<int>(work, ia, k_ifirst, ncell);
  const Vec<int> nelcel = piece<int>(work, ia, k_nelcel, ncell);
  const Vec<const int> ielem = piece<int>(work, ia, k_ielem, r.n);
  for (int j = 1; j <= nleaf; ++j) {
    const int cell = leaves.cell(j);
    const int s = leaves.block(j);
    const int f = ifirst(cell);
    const int n = nelcel(cell);
    for (int i = 1; i <= n; ++i) z(f + i - 1) = r(f + i - 1);
    // Views by address: a leaf without elements is refused by DLAX before
    // any of them is read.
    const int code = DLAX(leaves.job(j), n, Mat<double>{rwork.p + (s - 1), n, n}, Vec<int>{leaves.pivots(f).p, n},
                          Vec<double>{rwork.p + (s - 1) + static_cast<std::ptrdiff_t>(n) * n, n},
                          Vec<double>{z.p + (f - 1), n});
    if (code != 0) dlax_failed(code, Vec<const int>{ielem.p + (f - 1), std::max(n, 0)});
    leaves.job(j) = 2;
  }
}

}  // namespace tarnwick

#include "fmm/upward.hpp"

#include <algorithm>
#include <array>
#include <cassert>
#include <cmath>
#include <string>
#include <vector>

#include "common/constants.hpp"
#include "common/format.hpp"
#include "common/geometry.hpp"
#include "common/runio.hpp"
#include "fmm/harmonics.hpp"
#include "fmm/m2l.hpp"
#include "fmm/product.hpp"

namespace tarnwick {
namespace {

// Symmetric 12-point rule of degree 6 on the triangle (Dunavant): two
// barycentric coordinates (the third is 1 - xi1 - xi2) and a weight; the
// weights sum to 1, so a sum over the points is scaled by the area.
struct TriPoint {
  double xi1, xi2, w;
};
constexpr std::array<TriPoint, 12> tri12{{
    {0.063089014491502, 0.063089014491502, 0.050844906370207},
    {0.873821971016996, 0.063089014491502, 0.050844906370207},
    {0.063089014491502, 0.873821971016996, 0.050844906370207},
    {0.24928674517091, 0.24928674517091, 0.116786275726379},
    {0.501426509658179, 0.24928674517091, 0.116786275726379},
    {0.24928674517091, 0.501426509658179, 0.116786275726379},
    {0.310352451033785, 0.053145049844816, 0.082851075618374},
    {0.053145049844816, 0.310352451033785, 0.082851075618374},
    {0.636502499121399, 0.310352451033785, 0.082851075618374},
    {0.310352451033785, 0.636502499121399, 0.082851075618374},
    {0.053145049844816, 0.636502499121399, 0.082851075618374},
    {0.636502499121399, 0.053145049844816, 0.082851075618374},
}};

constexpr int npoint = static_cast<int>(tri12.size());

// Scratch of one thread, sized by p once.
struct Scratch {
  std::vector<cplx> r;
  std::vector<double> rre, rim, mre, mim, are, aim;
  std::vector<double> ore, oim, dre, dim;  // the harmonics of the rule's points, point innermost
  explicit Scratch(int p)
      : r(Expansion::size(p)),
        rre((p + 1) * (p + 1)),
        rim(rre.size()),
        mre(rre.size()),
        mim(rre.size()),
        are(p + 1),
        aim(p + 1),
        ore(r.size() * npoint),
        oim(ore.size()),
        dre(ore.size()),
        dim(ore.size()) {}
};

// Adds the moments of the elements at tree positions first..first+count-1
// into M (about centre c): per element the harmonics of its twelve points,
// formed together, then added point by point.
// Elements of a type other than 1 and 2 contribute nothing; they are added
// to `wrong` for the caller to report.
void leaf_moments(Vec<const double> x, Mat<const double> xyz, Mat<const int> nodes, Mat<const double> dnorm,
                  Vec<const int> ibc, Vec<const int> ielem, int first, int count, Expansion M, const double* c, int p,
                  Scratch& sc, std::vector<int>& wrong) {
  const int ncoef = Expansion::size(p);
  double* mc = reinterpret_cast<double*>(M.c);  // re, im of coefficient i at 2i, 2i + 1
  for (int pos = first; pos < first + count; ++pos) {
    const int e = ielem(pos);
    const int type = ibc(e);
    if (type != 1 && type != 2) {
      wrong.push_back(e);
      continue;
    }
    const double* p1 = &xyz(1, nodes(1, e));
    const double* p2 = &xyz(1, nodes(2, e));
    const double* p3 = &xyz(1, nodes(3, e));
    const std::array<double, 3> cr = triangle_normal(p1, p2, p3);
    const double area = 0.5 * std::sqrt(cr[0] * cr[0] + cr[1] * cr[1] + cr[2] * cr[2]);
    double px[npoint], py[npoint], pz[npoint], s[npoint];
    for (int k = 0; k < npoint; ++k) {
      const TriPoint& q = tri12[k];
      const double xi3 = 1 - q.xi1 - q.xi2;
      double y[3];
      for (int i = 0; i < 3; ++i) y[i] = q.xi1 * p1[i] + q.xi2 * p2[i] + xi3 * p3[i];
      px[k] = y[0] - c[0], py[k] = y[1] - c[1], pz[k] = y[2] - c[2];
      // Start the recurrence with the weight so that one sweep yields s*R.
      s[k] = q.w * area * x(pos) / fourpi;
    }
    regular_harmonics_soa<npoint>(p, px, py, pz, s, sc.ore.data(), sc.oim.data());
    const double* ore = sc.ore.data();
    const double* oim = sc.oim.data();
    if (type == 1) {
      for (int i = 0; i < ncoef; ++i) {
        double re = mc[2 * i], im = mc[2 * i + 1];
        for (int k = 0; k < npoint; ++k) re -= ore[i * npoint + k], im -= oim[i * npoint + k];
        mc[2 * i] = re, mc[2 * i + 1] = im;
      }
    } else {
      double nx[npoint], ny[npoint], nz[npoint];
      for (int k = 0; k < npoint; ++k) nx[k] = dnorm(1, e), ny[k] = dnorm(2, e), nz[k] = dnorm(3, e);
      dnharm_soa<npoint>(p, nx, ny, nz, ore, oim, sc.dre.data(), sc.dim.data());
      const double* dre = sc.dre.data();
      const double* dim = sc.dim.data();
      for (int i = 0; i < ncoef; ++i) {
        double re = mc[2 * i], im = mc[2 * i + 1];
        for (int k = 0; k < npoint; ++k) re += dre[i * npoint + k], im += dim[i * npoint + k];
        mc[2 * i] = re, mc[2 * i + 1] = im;
      }
    }
  }
}

// MP(n, m) += sum_{n'=0..n} sum_{m'} R(n', m') MC(n-n', m-m') over the terms
// with |m - m'| <= n - n', R the regular harmonics of child minus parent
// centre.  The orders m of one degree run innermost; each sum still takes
// its terms in ascending n', m'.
void child_to_parent(Expansion MP, Expansion MC, const double* t, int p, Scratch& sc) {
  const Expansion R{sc.r.data(), p};
  regular_harmonics(R, t[0], t[1], t[2], 1.0);
  unfold_orders(R, p, sc.rre.data(), sc.rim.data());
  unfold_orders(MC, p, sc.mre.data(), sc.mim.data());
  double* are = sc.are.data();
  double* aim = sc.aim.data();
  for (int n = 0; n <= p; ++n) {
    for (int m = 0; m <= n; ++m) are[m] = MP(n, m).real(), aim[m] = MP(n, m).imag();
    for (int n1 = 0; n1 <= n; ++n1) {
      const int k = n - n1;
      const double* cr = sc.mre.data() + k * k + k;  // MC(k, j) at cr[j]
      const double* ci = sc.mim.data() + k * k + k;
      for (int m1 = -n1; m1 <= n1; ++m1) {
        const double a = sc.rre[n1 * n1 + n1 + m1], b = sc.rim[n1 * n1 + n1 + m1];
        const int lo = std::max(0, m1 - k), hi = std::min(n, m1 + k);
        for (int m = lo; m <= hi; ++m) {
          const double c = cr[m - m1], d = ci[m - m1];
          are[m] += a * c - b * d;
          aim[m] += a * d + b * c;
        }
      }
    }
    for (int m = 0; m <= n; ++m) MP(n, m) = cplx(are[m], aim[m]);
  }
}

}  // namespace

// Deepest level first, so that every cell is complete when it moves into
// its parent: one phase per level, each cell one task that zeroes its
// expansions and then forms its leaf moments or sums its children's (from
// the phase before) in ascending order.  Nothing depends on which thread
// takes a cell.
void upward_pass(const ProductPlan& plan, Vec<const double> x, ExpansionSet mpole, ExpansionSet local) {
  const ProductInputs& in = plan.in();
  const int p = in.p, nlevel = in.nlevel;
  assert(p >= 1 && mpole.p == p && local.p == p);  // degree 1 is always formed
  const int ncoef = Expansion::size(p);
  std::fill_n(mpole(1).c, ncoef, cplx(0));
  std::fill_n(local(1).c, ncoef, cplx(0));
  const int ncell = nlevel >= 1 ? in.ncell() : 1;
  // Elements of a wrong type, per cell, reported once the moments are formed.
  std::vector<std::vector<int>> wrong(ncell + 1);

#pragma omp parallel
  {
    Scratch sc(p);
    for (int l = nlevel; l >= 1; --l) {
#pragma omp for schedule(dynamic, 4)
      for (int k = in.levcel(l); k < in.levcel(l + 1); ++k) {
        std::fill_n(mpole(k).c, ncoef, cplx(0));
        std::fill_n(local(k).c, ncoef, cplx(0));
        if (in.leaf(k, l)) {
          leaf_moments(x, in.xyz, in.nodes, in.dnorm, in.ibc, in.ielem, in.ifirst(k), in.nelcel(k), mpole(k),
                       &in.ccent(1, k), p, sc, wrong[k]);
          continue;
        }
        const double* cp = &in.ccent(1, k);
        for (int c = plan.children().first(k); c < plan.children().end(k); ++c) {
          const double* cc = &in.ccent(1, c);
          const double t[3] = {cc[0] - cp[0], cc[1] - cp[1], cc[2] - cp[2]};
          child_to_parent(mpole(k), mpole(c), t, p, sc);
        }
      }
    }
  }

  for (int l = nlevel; l >= 1; --l) {
    for (int k = in.levcel(l); k < in.levcel(l + 1); ++k) {
      for (const int e : wrong[k]) {
        put_console(fmt_a(8, " Element ") + fmt_i(8, e) + fmt_a(43, " has wrong boundary condition type!"));
      }
    }
  }
}

void UPWARD(Vec<const double> x, Mat<const double> xyz, Mat<const int> nodes, Mat<const double> dnorm,
            Vec<const int> ibc, ExpansionSet mpole, ExpansionSet local, Vec<const int> ielem, OffVec<const int> levcel,
            Vec<const int> ifirst, Vec<const int> nelcel, Vec<const int> iparent, int p, int nlevel, int maxl,
            Mat<const double> ccent) {
  const ProductPlan plan({.xyz = xyz, .nodes = nodes, .dnorm = dnorm, .ibc = ibc, .ielem = ielem, .levcel = levcel,
                          .ifirst = ifirst, .nelcel = nelcel, .iparent = iparent, .ccent = ccent, .p = p,
                          .nlevel = nlevel, .maxl = maxl});
  upward_pass(plan, x, mpole, local);
}

}  // namespace tarnwick

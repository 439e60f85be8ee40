// Cells of one level too far apart for the plane waves: where the plane-wave
// quadrature stops holding, and the translation that serves such pairs
// instead (multipole to local along the line of the two centres).
//
// A root cut into slabs or a grid makes every level-1 cell a sibling of every
// other, so a split level-1 cell names siblings up to the far end of the row
// or grid in its list 2.  The quadrature integrates 1/r between points whose
// height difference lies within 1 to 4 of its length scale and whose sideways
// distance is of the same order; beyond that its error grows without bound
// (0.26 for 1/r between cubes nine edges aside and two ahead at 26 nodes).
// Such pairs go through a rotated translation: the moments are turned so
// that the line from source to target lies on +z, translated along z, and
// the local expansion is turned back.  Along z the translation keeps the
// order m, so it costs O(p^3) like each turn, against O(p^4) for the
// translation in general position.
#pragma once

#include <cstddef>
#include <utility>
#include <vector>

#include "common/arrays.hpp"

namespace tarnwick {

class RotationRows;

// Whether plane waves at length scale `scale` carry a shift dshift (already
// turned into the sweep direction's frame, so dshift[2] > 0) to the accuracy
// their nout nodes give between the cells of a level of octants, whose
// shifts are at most 3 scales ahead and 3 aside on each axis: the 1/r error
// between the points of the two cubes stays within the largest error at
// those shifts (bench/planewave_range_tool measures both).
bool plane_waves_hold(int nout, double scale, const double* dshift);

// The quarter turn that carries +x onto +z (rotation table direction 5),
// which every far pair takes twice.  Its table is real, so with
// X(n, -m') = (-1)^m' conj(X(n, m')) the terms of m' and -m' fold into one:
// out(n, m) = sum over m' >= 0 of A(m', m) Re X(n, m') + i B(m', m) Im X(n, m'),
// a quarter of the work of the turn in complex arithmetic over every order.
class AxisTurn {
 public:
  AxisTurn(ConstRotTable rotmat, int p);
  // out(n, m) = sum over m' of rotmat(m', m, n, 5) x(n, m'): moments.
  void forward(ConstExpansion x, Expansion out) const;
  // out(n, m) = sum over m' of rotmat(m, m', n, 5) x(n, m'): local expansions.
  void back(ConstExpansion x, Expansion out) const;

 private:
  int p_ = 0;
  std::vector<double> fa_, fb_, ba_, bb_;
  std::vector<std::size_t> base_;  // row m' = 0 of degree n at base_[n]
  static constexpr int stride(int n) { return (n + 1 + 3) / 4 * 4; }
  void apply(const double* ta, const double* tb, ConstExpansion x, Expansion out) const;
};

// What the translation from one source centre to one target centre needs of
// their offset v = c_tgt - c_src (given in the frame of the level's far
// pairs): the turns that lay v onto +z, and the coefficients of the
// translation along it, S(N, 0)(0, 0, |v|) = N!/|v|^(N+1) for N = 0..2p.
struct LineTurn {
  // Turn order: the azimuth chi (twist[1]) when the offset leaves the xy
  // plane, then the quarter turn of rotation table direction 3, then the
  // azimuth phi (twist[0]) that lays the offset onto +x, then the quarter
  // turn of direction 5 (+x onto +z).  twist[k][m] = e^(-i m angle).
  bool planar = true;  // offset in the xy plane: no chi and no first quarter turn
  std::vector<cplx> twist[2];
  std::vector<double> axial;
};
LineTurn line_turn(const double* v, int p);

// Scratch of the rotated translation for order p, one per thread.
struct LineScratch {
  std::vector<cplx> a, b, acc;
  std::vector<double> xr, xi, ar, ai;
  explicit LineScratch(int p);
};

// local (about c_tgt) += the local expansion of the multipole expansion
// mpole (about c_src), both of order p and in the frame the turn was made
// for, by turning, translating along z and turning back.  axis is the turn
// of +x onto +z; rot supplies the other quarter turn, which only offsets out
// of the frame's xy plane take.  Reads mpole; adds into local.
void translate_along(const LineTurn& t, const RotationRows& rot, const AxisTurn& axis, ConstExpansion mpole,
                     Expansion local, LineScratch& sc);

// The pairs of one level that the plane waves cannot serve, worked out once
// per tree: which source reaches which target and along which line.
struct FarLevel {
  // The pairs' frame: 1 the cells' own; 3 or 5 the quarter turn of that
  // rotation table direction, chosen when it lays every offset of the level
  // into the xy plane (a grid or a row of slabs standing upright), so that
  // each pair needs one quarter turn each way instead of two.  The moments
  // are turned into the frame once per source and the local expansions back
  // once per target.
  int frame = 1;
  // Sources in ascending order; source i's moments in the frame take slot i
  // of the plan's far store (when frame != 1).
  std::vector<int> src;
  // Target i is cell tgt[i] (ascending); it receives from pair[start[i] ..
  // start[i + 1]): the source's index in src and the line's index, in the
  // order the sweep's plan met them (direction by direction, the sources
  // ascending within each), whatever the threads.
  struct Pair {
    int src, line;
  };
  std::vector<int> tgt;
  std::vector<int> start;
  std::vector<Pair> pair;
  // One turn per distinct offset: the pairs of a level repeat a few offsets.
  std::vector<LineTurn> line;

  bool empty() const { return tgt.empty(); }
};

// Builds the level's far pairs from the (source, target) pairs in the order
// met; ccent gives the centres (3 x ncell) and scale the level's cell edge.
FarLevel build_far_level(const std::vector<std::pair<int, int>>& pairs, Mat<const double> ccent, double scale, int p);

// Source task i: the moments of src[i] turned into the level's frame, into
// the far store (nothing to do in the cells' own frame).
void far_source(const FarLevel& fl, int i, const RotationRows& rot, ConstExpansionSet mpole, ExpansionSet store);
// Target task i: every pair into tgt[i] translated and summed, then added
// into the cell's local expansion (turned back from the level's frame).
void far_target(const FarLevel& fl, int i, const RotationRows& rot, const AxisTurn& axis, ConstExpansionSet mpole,
                ConstExpansionSet store, ExpansionSet local, LineScratch& sc);

}  // namespace tarnwick

// Cutting one cell of the tree into its children: the in-place partition of
// a stretch of the element order, the three kinds of cut (slabs, a grid,
// octants) and SPLITCELL, which cuts a grid strip into cells or bisects an
// octant half.  A cut reorders the cell's stretch of ielem so that the
// children's elements follow one another in child order; it never moves an
// element out of the cell's stretch and allocates nothing per element.
#pragma once

#include <vector>

#include "common/arrays.hpp"

namespace tarnwick {

// What a cut hands to the registration of the children: their number (empty
// ones included), element counts and centres, 1-based by child index.
struct CutResult {
  int nsub = 0;
  std::vector<int> nchild;     // nsub counts
  std::vector<double> chcent;  // 3 x nsub centres, column-major
  std::vector<double> bndl;    // bounds along the longest axis
  std::vector<double> bndm;    // bounds along the middle axis (grid)

  void resize(int n);
  Vec<int> counts() { return Vec<int>{nchild.data(), nsub}; }
  Mat<double> centres() { return Mat<double>{chcent.data(), 3, nsub}; }
};

enum class CutKind { slabs, grid, octants };

// Axes of the largest, middle and smallest edge (1 = x, 2 = y, 3 = z); equal
// edges rank the higher-numbered axis first, so a cube gives L = z, M = y, S = x.
struct AxisRank {
  int L, M, S;
};
AxisRank rank_edges(double ex, double ey, double ez);

// Slabs when the longest edge exceeds 1.5 times the middle one, else a grid
// when the middle exceeds 1.5 times the smallest, else octants; a ratio of
// exactly 1.5 does not count as exceeding.
CutKind choose_cut(const double e[3], AxisRank r);

// Moves the elements of s(1..n) whose coordinate k is at most b to the front,
// in the order met, and returns how many there are.  Exact comparison: an
// element on the bound goes to the lower side.
int partition(Mat<double> xcol, Vec<int> s, int n, int k, double b);

// Cuts s(1..n) along axis k at the ascending bounds b(1..K-1) into K groups
// and writes their sizes to counts(1..K).  Each pass only scans what the
// previous bounds left behind: the groups already at the front lie below the
// next bound and would stay in place anyway.
void cut_at_bounds(Mat<double> xcol, Vec<int> s, int n, int k, Vec<double> b, int K, Vec<int> counts);

// mode 2: cuts a grid strip iseg(1..nseg) along axis icoord into the ncut
//   counts nchild(1..ncut), at the bounds of the grid's level edges
//   csize(:, lev) about pcent; writes no centres.
// mode 3: bisects an octant half about pcent(icoord) (icoord 2 = y, which
//   recurses into two bisections along x, or 1 = x), writing 4 or 2 counts and
//   the centre coordinates along the axes bisected (child edges csize(:, lev+1)).
//   An empty stretch returns at once and leaves the counts as they are.
void SPLITCELL(Mat<double> xcol, Vec<int> iseg, int nseg, Vec<double> pcent, int ncut, int mode, Vec<int> nchild,
               Mat<double> chcent, int icoord, OffMat<double> csize, int lev);

// Cuts cell stretch s(1..n) of level lev with centre pcent, choosing the kind
// from the level's edges csize(:, lev).  Writes the children into cut, the
// edges of level lev+1 and, for slabs, a grid, or octants of the root, the
// edges of level lev itself.  A flat or nearly flat cell, whose grid counts
// would not fit 32-bit integers, is cut into about 100 cubes whose edge
// follows from its two other edges; only edges that admit no finite grid
// (beyond the range of doubles) stop the run with a message.
void cut_cell(Mat<double> xcol, Vec<int> s, int n, Vec<double> pcent, OffMat<double> csize, int lev, CutResult& cut);

}  // namespace tarnwick

// The adaptive cell tree over the elements: element order, cells and levels,
// leaf table, self-block budget and interaction lists, built once per run.
#pragma once

#include "common/arrays.hpp"
#include "tree/lists.hpp"

namespace tarnwick {

// Builds the tree of the nelem elements whose collocation points are
// xcol(3, nelem), and prints the tree statistics (levels, leaves, cells).
//
// Reads: xcol; xyz(3, nnode), whose bounding box gives the root's edges;
//   corner(3) and side, the cube around the collocation points, whose centre
//   is the root's centre; the limits maxcell, maxleaf, maxrwork (the caller
//   passes 100000000), maxlev and maxl.
// Writes: ielem(nelem), the tree order; levcel(0 .. nlevel+1), the first cell
//   of each level; ifirst, nelcel, iparent and ccent(3, .) of cells 1 .. ncell;
//   csize(3, 0 .. nlevel), the edges per level; iwork words 1 .. 3 nleaf + 1,
//   the head of the leaf table (tree/leaftable.hpp: nleaf, then cell, start
//   in rwork and job flag 1 per leaf); nlevel (at least 1), lrwork (sum of n(n+1) over the leaves), nleaf,
//   ncell; ilist, the list record of every cell of levels 1 .. nlevel, and
//   lenlist, the longest record (0 when the root is the only cell).
// A model of at most maxl elements gets one leaf on level 1 holding all of
// them, a cube of the root's largest edge: its self block is the whole
// matrix.  Only with maxlev < 1 is the root left alone, without leaves.
// Extents: iwork 3 maxleaf + nelem + 1 (the leaf table of maxleaf leaves
//   without its flag word); nelcel, ifirst, iparent and ccent
//   maxcell cells; levcel 0 .. max(maxlev, 1) + 1 and csize 0 .. max(maxlev, 1)
//   (with maxlev < 1 the tree is the root alone and level 1 is recorded as
//   empty).
// Stops (status 1) when a new cell exceeds maxcell, a new leaf maxleaf, or
// lrwork exceeds maxrwork, at the moment the count is raised; and when the
// root's edges admit no finite grid of cubes.  A planar model (a root edge of
// zero) is cut into a grid of cubes like any flat one.
void BUILDTREE(int nelem, int nnode, Vec<int> iwork, int maxleaf, int maxrwork, Mat<double> xcol,
               Mat<const double> xyz, Vec<int> ielem, OffVec<int> levcel, Vec<int> ifirst, Vec<int> nelcel,
               Vec<int> iparent, int maxcell, Vec<const double> corner, double side, int maxlev, int maxl, int& nlevel, int& lrwork, int& nleaf,
               int& ncell, ListStore& ilist, int& lenlist, OffMat<double> csize, Mat<double> ccent);

}  // namespace tarnwick

// The model reader: the node table and the element lines of "input.dat", and
// the geometry every later stage works from.
#pragma once

#include "common/arrays.hpp"
#include "common/freeread.hpp"

namespace tarnwick {

// Reads the rest of "input.dat" from `dat`, which stands right behind the
// record of alpha and beta: a heading line, the node table (nnode groups of
// node number, x, y, z in one read, in any order), a second heading line and
// one line per element (a number that is ignored, three node numbers, the
// type, the given value).
//
// Overwrites xyz (columns the node table names), nodes, ibc, bcval, the
// collocation points xcol (centroids), the unit normals dnorm (right-hand
// rule on the node order), and the cube around the collocation points:
// corner (its lower corner) and side (its edge).  The caller allocates the
// arrays at 3 x nnode, 3 x nelem, nelem and 3.
//
// Refuses, with a stop that names the line, a node number outside 1..nnode
// (node table or element line) or given twice in the table, a node
// coordinate that is not finite, a boundary-condition type other than 1 and
// 2, a given value that is not finite, a triangle of zero or negligible area
// and two elements on the same three nodes.  Warns on standard error when
// the line after the last element reads as another element line.  Needs
// nelem >= 1 and nnode >= 1.
void READMODEL(Mat<double> xcol, Mat<double> xyz, Vec<double> bcval, Vec<int> ibc, Vec<double> corner,
               double& side, Mat<double> dnorm, Mat<int> nodes, const int& nelem, const int& nnode, FreeReader& dat);

}  // namespace tarnwick

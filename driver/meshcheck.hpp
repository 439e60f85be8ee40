// Faults of a mesh that the reader accepts but that spoil the answer without
// a sign: edges of one element only (an open surface, where the conventional
// equation needs a closed one) and neighbours whose node orders disagree
// (their normals point to opposite sides).
#pragma once

#include <utility>
#include <vector>

#include "common/arrays.hpp"

namespace tarnwick {

// How many elements or pairs a warning names.
constexpr int named_faults = 5;

struct EdgeFaults {
  long long open_edges = 0;  // edges that belong to one element only
  std::vector<int> open_elements;  // the lowest-numbered elements that have one, ascending
  long long flipped_edges = 0;  // edges that two elements run through in the same direction
  std::vector<std::pair<int, int>> flipped_pairs;  // the lowest such pairs (lower element first), ascending
};

// Pairs the edges of the nelem triangles nodes(3, nelem) over the node
// coordinates xyz(3, nnode), and reports the edges of one element and the
// pairs of elements that run through their common edge in the same
// direction; elements are numbered by their place in the file, from 1.
//
// Nodes at the same coordinates count as one, so a mesh whose nodes were
// never merged (every triangle with nodes of its own, as STL files give) is
// paired as if they were.  An edge of more than two elements (a T-junction
// of shells, the two faces of a crack on one set of nodes) is neither open
// nor judged for its direction: there the elements' node orders need not
// alternate.  A node in the middle of a neighbour's edge (a non-conforming
// mesh) leaves the long edge and the two short ones unpaired.
//
// O(nnode log nnode + nelem) time in the usual meshes (the edges are grouped
// by their lower node with a counting sort, and each group sorted, a few
// edges each); 4 nnode + 3 nelem pairs of integers of scratch, freed on
// return.  Needs every node number in 1..nnode and three distinct nodes per
// element, as the reader ensures.
EdgeFaults check_edges(Mat<const double> xyz, Mat<const int> nodes, int nelem, int nnode);

}  // namespace tarnwick

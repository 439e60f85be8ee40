// Faults of a mesh that the reader accepts but that spoil the answer without
// a sign: edges of one element only (an open surface, where the conventional
// equation needs a closed one) and neighbours whose node orders disagree
// (their normals point to opposite sides).
#pragma once

#include <span>
#include <utility>
#include <vector>

#include "common/arrays.hpp"

namespace tarnwick {

// How many elements or pairs a warning names.
constexpr int named_faults = 5;

// The edges of a triangle mesh, paired by their end points' coordinates:
// nodes at the same place count as one (the lowest-numbered of them), so a
// mesh whose nodes were never merged (every triangle with nodes of its own,
// as STL files give) pairs as if they were.  A node in the middle of a
// neighbour's edge (a non-conforming mesh) leaves the long edge and the two
// short ones unpaired.
//
// O(nnode log nnode + nelem) time in the usual meshes (the edges are grouped
// by their lower node with a counting sort, and each group sorted, a few
// edges each); 4 nnode + 3 nelem pairs of integers.  Needs every node number
// in 1..nnode and three distinct nodes per element, as the reader ensures.
class MeshEdges {
 public:
  // One side of an edge as an element sees it: the edge's higher node and
  // the element (by its place in the file, from 1), negated where the
  // element runs from the higher node to the lower.
  struct Side {
    int hi;
    int elem;
  };

  MeshEdges(Mat<const double> xyz, Mat<const int> nodes, int nelem, int nnode);

  // The merged node of node k: the lowest-numbered node at its place.
  int node(int k) const { return merged_[k - 1]; }

  // visit(lo, sides) for every edge, lo its lower merged node and sides the
  // elements that have it (one entry per element side, ascending by element).
  template <class Visit>
  void for_each_edge(Visit&& visit) const {
    for (int k = 1; k + 1 < static_cast<int>(start_.size()); ++k) {
      const Side* from = sides_.data() + start_[k - 1];
      const Side* to = sides_.data() + start_[k];
      for (const Side* run = from; run < to;) {
        const Side* end = run + 1;
        while (end < to && end->hi == run->hi) ++end;
        visit(k, std::span<const Side>(run, end));
        run = end;
      }
    }
  }

 private:
  std::vector<int> merged_;
  std::vector<int> start_;  // group k (lower node k) is sides_[start_[k - 1] .. start_[k])
  std::vector<Side> sides_;
};

struct EdgeFaults {
  long long open_edges = 0;  // edges that belong to one element only
  std::vector<int> open_elements;  // the lowest-numbered elements that have one, ascending
  long long flipped_edges = 0;  // edges that two elements run through in the same direction
  std::vector<std::pair<int, int>> flipped_pairs;  // the lowest such pairs (lower element first), ascending
};

// The edges of one element and the pairs of elements that run through their
// common edge in the same direction.  An edge of more than two elements (a
// T-junction of shells, the two faces of a crack on one set of nodes) is
// neither open nor judged for its direction: there the elements' node
// orders need not alternate.
EdgeFaults check_edges(const MeshEdges& edges);

}  // namespace tarnwick

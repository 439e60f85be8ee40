// The leaf table: the integer work array iwork that the tree build starts,
// the near field and the preconditioner share.  Its layout, 1-based words:
//   1                       nleaf, the number of leaves
//   3k-1, 3k, 3k+1          leaf k (k = 1..nleaf, ascending cell order): its
//                           cell, the start of its self block in rwork, and
//                           its job flag (1 = block as stored, to be
//                           factored; 2 = factored)
//   3 nleaf + 1 + t         the row-interchange entry of tree position t
//                           (t = 1..nelem), written by the first factoring
//   3 nleaf + nelem + 2     the first-evaluation flag of the products
// This view is the only code that knows these offsets.
#pragma once

#include <type_traits>

#include "common/arrays.hpp"

namespace tarnwick {

template <class T>
struct LeafTableOf {
  Vec<T> w;  // words 1 .. w.n: the head (3 nleaf + 1) at least, in the pool the whole table

  // Words of a whole table, and of its head: the count and the leaves.
  static constexpr long long length(long long nleaf, long long nelem) { return 3 * nleaf + nelem + 2; }
  static constexpr long long head_length(long long nleaf) { return 3 * nleaf + 1; }

  T& count() const { return w(1); }
  T& cell(int k) const { return w(3 * k - 1); }
  T& block(int k) const { return w(3 * k); }
  T& job(int k) const { return w(3 * k + 1); }
  // The word of the interchange entry of tree position t, and the entries
  // from tree position t on as a 1-based view.
  int pivot_position(int t) const { return 3 * count() + 1 + t; }
  Vec<T> pivots(int t) const { return w.from(pivot_position(t)); }
  // The first-evaluation flag: the last word of a whole table.
  T& eval_flag() const { return w(w.n); }

  operator LeafTableOf<const T>() const
    requires(!std::is_const_v<T>)
  {
    return LeafTableOf<const T>{w};
  }
};
using LeafTable = LeafTableOf<int>;
using ConstLeafTable = LeafTableOf<const int>;

}  // namespace tarnwick

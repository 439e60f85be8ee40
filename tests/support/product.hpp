// A whole fast multipole product set up in-process from a mesh: element
// arrays, tree, rotation tables and work pool, as a run builds them, with the
// solver's product callback and the preconditioner on top.  Lets tests compare
// the fast product with the dense matrix of the same coefficients.
#pragma once

#include <memory>
#include <vector>

#include "driver/pool.hpp"
#include "fmm/product.hpp"
#include "support/built_tree.hpp"
#include "support/dense_oracle.hpp"
#include "support/meshes.hpp"

namespace tarnwick::testing {

struct ProductParams {
  int maxl = 30, maxlev = 10, p = 10, nout = 17;
  double alpha = 1, beta = 0;
  int ireuse = 0;   // the coefficient store's budget in units, as "input.fmm" gives it
  int nreuse = -1;  // when >= 0, the store's capacity in reals, whatever ireuse says
};

class Product {
 public:
  Product(const Mesh& mesh, std::vector<int> ibc, const ProductParams& q);

  int nelem() const { return e_.nelem; }
  const BuiltTree& tree() const { return tree_; }
  ElementArrays& elements() { return e_; }
  Slot* work() { return run_.work.data(); }
  Vec<int> ia() { return Vec<int>{run_.ia.data(), static_cast<int>(run_.ia.size())}; }
  long long pool_slots() const { return run_.work.lwork; }

  // y = A x in tree order: the solver's first product (compute and store)
  // when first, a later one otherwise.  The first call of apply after
  // construction must be first = true; the preconditioner is applied once
  // after it, as the solver does, so that later products find factored blocks.
  std::vector<double> apply(const std::vector<double>& x, bool first);
  // The preconditioner callback on r (tree order).
  std::vector<double> precondition(const std::vector<double>& r);

  // The dense matrix of the same coefficients (element order).
  DenseMatrix dense() { return dense_oracle(e_, alpha_, beta_); }
  // Tree order <-> element order.
  std::vector<double> to_elements(const std::vector<double>& tree_vec) const;
  std::vector<double> to_tree(const std::vector<double>& elem_vec) const;

 private:
  ElementArrays e_;
  BuiltTree tree_;
  PoolRun run_;
  std::unique_ptr<ProductPlan> plan_;
  double alpha_, beta_;
};

// The relative 2-norm difference |a - b| / |b|.
double relative_error(const std::vector<double>& a, const std::vector<double>& b);

}  // namespace tarnwick::testing

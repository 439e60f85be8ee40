// The work pool: one array of slots (sizeof(Slot) bytes each) that holds every model, tree,
// expansion and solver array of a run after the set-up, and the position
// table ia that says where each of its 48 sub-arrays starts.  Sub-array
// numbers are an interface: the product and preconditioner callbacks find
// their pieces by number.  This header is how every layer reads the pool;
// the main program's pool stage (driver/pool.*) lays it out and fills it.
#pragma once

#include <array>
#include <cstddef>
#include <memory>
#include <string_view>

#include "common/arrays.hpp"

namespace tarnwick {

struct alignas(16) Slot {
  std::byte b[16];
};

// Sub-array numbers, in layout order.
enum SubArray : int {
  k_nelem = 1, k_xcol, k_xyz, k_nodes, k_dnorm, k_bcval, k_ibc, k_mpole, k_local, k_rootsize,
  k_corner, k_alpha, k_beta, k_ielem, k_icres, k_levcel, k_ifirst, k_nelcel, k_iparent, k_ilist,
  k_nlevel, k_maxl, k_p, k_nout, k_tol, k_mkryl, k_b, k_xsol, k_lrwork2, k_nreuse,
  k_bscale, k_xscale, k_ligpar, k_lgwork, k_igpar, k_gwork, k_lrwork, k_liwork, k_rwork, k_iwork,
  k_coef, k_lenlist, k_rotmat, k_ccent, k_csize, k_fwork, k_nfield, k_fval,
};
constexpr int n_subarrays = 48;

struct SubArrayInfo {
  std::string_view name;
  int isize;  // bytes per element: 4 integer, 8 real, 16 complex
};

// Name and element size of every sub-array, indexed by number - 1.
constexpr std::array<SubArrayInfo, n_subarrays> sub_arrays{{
    {"nelem", 4},   {"xcol", 8},    {"xyz", 8},     {"nodes", 4},   {"dnorm", 8},   {"bcval", 8},
    {"ibc", 4},     {"mpole", 16},  {"local", 16},  {"rootsize", 8}, {"corner", 8}, {"alpha", 8},
    {"beta", 8},    {"ielem", 4},   {"icres", 4},   {"levcel", 4},  {"ifirst", 4},  {"nelcel", 4},
    {"iparent", 4}, {"ilist", 4},   {"nlevel", 4},  {"maxl", 4},    {"p", 4},       {"nout", 4},
    {"tol", 8},     {"mkryl", 4},   {"b", 8},       {"xsol", 8},    {"lrwork2", 4}, {"nreuse", 4},
    {"bscale", 8},  {"xscale", 8},  {"ligpar", 4},  {"lgwork", 4},  {"igpar", 4},   {"gwork", 8},
    {"lrwork", 4},  {"liwork", 4},  {"rwork", 8},   {"iwork", 4},   {"coef", 8},    {"lenlist", 4},
    {"rotmat", 16}, {"ccent", 8},   {"csize", 8},   {"fwork", 8},   {"nfield", 4},  {"fval", 8},
}};

// Owning storage of the pool; slots are not initialised (every sub-array is
// written by its owner before it is read).
struct Pool {
  std::unique_ptr<Slot[]> slots;
  int lwork = 0;  // slots allocated: the layout's final position, one past the last sub-array
  Slot* data() const { return slots.get(); }
};

// Address of sub-array k as a typed array: slot ia(k) of the pool.
// The one place where pool bytes become typed data; each sub-array is only
// ever accessed as its own element type.
template <class T>
T* sub(Slot* work, Vec<const int> ia, int k) {
  static_assert(alignof(T) <= alignof(Slot));
  return reinterpret_cast<T*>(work[ia(k) - 1].b);
}

// Sub-array k as a 1-based view of n elements.
template <class T>
Vec<T> piece(Slot* work, Vec<const int> ia, int k, int n) {
  return Vec<T>{sub<T>(work, ia, k), n};
}

// A scalar sub-array (one element in one slot).
template <class T>
T& scalar(Slot* work, Vec<const int> ia, int k) {
  return *sub<T>(work, ia, k);
}

}  // namespace tarnwick

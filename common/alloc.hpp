// Allocation of the run's arrays.  An allocation that cannot be served ends
// the run with a message naming the array, never with an uncaught exception.
#pragma once

#include <cstddef>
#include <cstdlib>
#include <new>
#include <stdexcept>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "common/runio.hpp"

namespace tarnwick {

// Storage that comes zeroed from calloc and whose elements are not written
// when the array is sized.  A large block is fresh zero pages from the
// system, committed only when first written, so an array sized by a count
// the input has not yet proved costs memory in proportion to what is stored
// in it; zero-filling it up front would commit every page of it at once.
template <class T>
struct ZeroedAllocator {
  static_assert(std::is_trivial_v<T>, "calloc's zero bytes must be the element's zero");
  using value_type = T;

  ZeroedAllocator() = default;
  template <class U>
  ZeroedAllocator(const ZeroedAllocator<U>&) noexcept {}

  T* allocate(std::size_t n) {
    void* p = std::calloc(n, sizeof(T));
    if (!p) throw std::bad_alloc();
    return static_cast<T*>(p);
  }
  void deallocate(T* p, std::size_t) noexcept { std::free(p); }

  // Sizing writes nothing: calloc's block already holds the zero elements
  // (objects of trivial types come into being with the storage).
  template <class U>
  void construct(U*) noexcept {}
  template <class U, class... Args>
  void construct(U* p, Args&&... args) {
    ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
  }

  friend bool operator==(const ZeroedAllocator&, const ZeroedAllocator&) { return true; }
};

// A zero-initialised array of integers or reals whose untouched pages cost
// nothing.
template <class T>
using ZeroedArray = std::vector<T, ZeroedAllocator<T>>;

// Replaces v by n zero (value-initialised) elements; a negative count counts
// as zero.
template <class T, class A>
void allocate(std::vector<T, A>& v, long long n, std::string_view what) {
  const std::size_t count = n > 0 ? static_cast<std::size_t>(n) : 0;
  // Release the old block first, so that the old and the new never have to
  // fit in memory together.
  std::vector<T, A>().swap(v);
  try {
    std::vector<T, A>(count).swap(v);
  } catch (const std::bad_alloc&) {
    alloc_error(what, static_cast<double>(count) * sizeof(T));
  } catch (const std::length_error&) {
    alloc_error(what, static_cast<double>(count) * sizeof(T));
  }
}

}  // namespace tarnwick

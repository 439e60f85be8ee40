// Allocation of the run's arrays.  An allocation that cannot be served ends
// the run with a message naming the array, never with an uncaught exception.
#pragma once

#include <sys/sysinfo.h>

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <stdexcept>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "common/runio.hpp"

namespace tarnwick {

// Bytes of memory the machine has, RAM and swap together: no array, and no
// set of arrays that may all be filled, can be served beyond that.
inline std::size_t machine_memory() {
  static const std::size_t bytes = [] {
    struct sysinfo si {};
    if (sysinfo(&si) != 0) return SIZE_MAX;
    return static_cast<std::size_t>(si.totalram + si.totalswap) * si.mem_unit;
  }();
  return bytes;
}

// Bytes held in ZeroedArrays, whether their pages are committed yet or not.
inline std::atomic<std::size_t> zeroed_bytes{0};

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

  // The system lends the pages lazily, so it would grant far more than it
  // has and the run would be killed once the arrays fill up.  The arrays held
  // together must fit the machine; beyond that a request is refused here.
  T* allocate(std::size_t n) {
    const std::size_t held = zeroed_bytes.load();
    if (n > (machine_memory() - std::min(held, machine_memory())) / sizeof(T)) throw std::bad_alloc();
    void* p = std::calloc(n, sizeof(T));
    if (!p) throw std::bad_alloc();
    zeroed_bytes += n * sizeof(T);
    return static_cast<T*>(p);
  }
  void deallocate(T* p, std::size_t n) noexcept {
    zeroed_bytes -= n * sizeof(T);
    std::free(p);
  }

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
// nothing.  Size it through allocate only: growing it again after a shrink
// would leave the old values in place of zeros.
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
  // A plain vector is zero-filled at once: every page is committed, so one
  // larger than the machine would exhaust it before the fill ends.
  if (!std::is_same_v<A, ZeroedAllocator<T>> && count > machine_memory() / sizeof(T)) {
    alloc_error(what, static_cast<double>(count) * sizeof(T));
  }
  try {
    std::vector<T, A>(count).swap(v);
  } catch (const std::bad_alloc&) {
    alloc_error(what, static_cast<double>(count) * sizeof(T));
  } catch (const std::length_error&) {
    alloc_error(what, static_cast<double>(count) * sizeof(T));
  }
}

}  // namespace tarnwick

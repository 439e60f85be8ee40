// Allocation of the run's arrays.  An allocation that cannot be served ends
// the run with a message naming the array, never with an uncaught exception.
#pragma once

#include <cstddef>
#include <new>
#include <stdexcept>
#include <string_view>
#include <vector>

#include "common/runio.hpp"

namespace tarnwick {

// Resizes v to n elements (a negative count counts as zero), value-initialised.
template <class T>
void allocate(std::vector<T>& v, long long n, std::string_view what) {
  const std::size_t count = n > 0 ? static_cast<std::size_t>(n) : 0;
  try {
    v.assign(count, T{});
  } catch (const std::bad_alloc&) {
    alloc_error(what, static_cast<double>(count) * sizeof(T));
  } catch (const std::length_error&) {
    alloc_error(what, static_cast<double>(count) * sizeof(T));
  }
}

}  // namespace tarnwick

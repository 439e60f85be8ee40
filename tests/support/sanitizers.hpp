// Whether the suite is built with AddressSanitizer (the program is built the
// same way).  Such a build exists to find memory faults, which the smallest
// cases reach on every path, and its memory use says little about the
// program's own: tests that repeat a path for accuracy or measure memory ask
// this and do less.  It also reserves terabytes of address space, so a limit
// on that cannot be combined with it.
#pragma once

#if defined(__SANITIZE_ADDRESS__)
#define TARNWICK_TEST_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TARNWICK_TEST_SANITIZED 1
#endif
#endif
#ifndef TARNWICK_TEST_SANITIZED
#define TARNWICK_TEST_SANITIZED 0
#endif

namespace tarnwick::testing {

inline constexpr bool sanitized = TARNWICK_TEST_SANITIZED != 0;

}  // namespace tarnwick::testing

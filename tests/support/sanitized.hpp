// Whether this build runs under AddressSanitizer (the program is built the
// same way as the tests).  It reserves terabytes of address space, so a limit
// on that cannot be combined with it, and it writes the shadow of every
// large array it hands out, so resident sizes say nothing about the
// program's own use.
#pragma once

namespace tarnwick::testing {

#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool sanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
inline constexpr bool sanitized = true;
#else
inline constexpr bool sanitized = false;
#endif
#else
inline constexpr bool sanitized = false;
#endif

}  // namespace tarnwick::testing

#include "common/runio.hpp"
#include "driver/mainprog.hpp"

extern "C" char** environ;

namespace {

// The value of `name` in the environment, or nullptr.  Written without any
// library call: it also serves the libraries' own start-up, which may come
// before the sanitizers' run time is ready.
[[gnu::no_sanitize_address]] const char* lookup(const char* name) {
  if (environ == nullptr || *name == '\0') return nullptr;
  for (char** e = environ; *e != nullptr; ++e) {
    const char* s = *e;
    const char* n = name;
    while (*n != '\0' && *n != '=' && *s == *n) {
      ++s;
      ++n;
    }
    if (*n == '\0' && *s == '=') return s + 1;
  }
  return nullptr;
}

[[gnu::no_sanitize_address]] bool same(const char* a, const char* b) {
  while (*a != '\0' && *a == *b) {
    ++a;
    ++b;
  }
  return *a == *b;
}

}  // namespace

// The thread run time reads its settings from the environment while it
// loads, before main starts and before anything the program runs could set
// a variable (the C library itself is initialised only after the
// executable's earliest hooks and then takes the environment as the process
// received it).  So the program answers its look-ups itself: this
// definition stands in for the C library's in every library of the process.
// It gives the environment's value where there is one; where the
// environment sets neither GOMP_SPINCOUNT nor OMP_WAIT_POLICY, waiting
// threads sleep instead of spinning (GOMP_SPINCOUNT 0, OMP_WAIT_POLICY
// passive).  Spinning threads hold on to cores that the working threads or
// other busy processes need: beside as many busy processes as cores the
// example took ten times its quiet time.  Either variable alone sets the
// spin count to 0; both are answered, so that the waiting does not depend on
// which of them a version of the thread run time looks up through this
// function.
extern "C" char* getenv(const char* name) noexcept {
  const char* value = lookup(name);
  if (value == nullptr) {
    if ((same(name, "GOMP_SPINCOUNT") || same(name, "OMP_WAIT_POLICY")) && lookup("GOMP_SPINCOUNT") == nullptr &&
        lookup("OMP_WAIT_POLICY") == nullptr) {
      value = same(name, "GOMP_SPINCOUNT") ? "0" : "passive";
    }
  }
  return const_cast<char*>(value);
}

int main() {
  tarnwick::keep_writing_through_signals();
  tarnwick::MAIN__();
}

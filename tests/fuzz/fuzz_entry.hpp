#pragma once
// One body per fuzz target. Built for libFuzzer the body becomes
// LLVMFuzzerTestOneInput; built into the replay test (LUMVAR_FUZZ_REPLAY) it
// is registered by name, so the replay test can run the seed corpus and every
// saved crash through it under the ordinary test build.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

namespace lumvar::fuzz {

using Body = int (*)(const std::uint8_t*, std::size_t);

inline std::map<std::string, Body>& targets() {
  static std::map<std::string, Body> table;
  return table;
}

inline bool register_target(const char* name, Body body) {
  targets()[name] = body;
  return true;
}

// Failed checks of the current input; the replay test reads and clears them.
inline std::vector<std::string>& failures() {
  static std::vector<std::string> list;
  return list;
}

// A broken property. Under libFuzzer this is a crash (the input is saved);
// in the replay test it is recorded for the test to report.
inline void check(bool ok, const char* what) {
  if (ok) return;
#ifdef LUMVAR_FUZZ_REPLAY
  failures().emplace_back(what);
#else
  std::fprintf(stderr, "fuzz check failed: %s\n", what);
  std::abort();
#endif
}

}  // namespace lumvar::fuzz

#ifdef LUMVAR_FUZZ_REPLAY
#define LUMVAR_FUZZ_TARGET(name)                                                          \
  static int name##_body(const std::uint8_t* data, std::size_t size);                    \
  [[maybe_unused]] static const bool name##_registered =                                 \
      ::lumvar::fuzz::register_target(#name, &name##_body);                              \
  static int name##_body
#else
#define LUMVAR_FUZZ_TARGET(name)                                                          \
  static int name##_body(const std::uint8_t* data, std::size_t size);                    \
  extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {    \
    return name##_body(data, size);                                                       \
  }                                                                                       \
  static int name##_body
#endif

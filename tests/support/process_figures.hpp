#pragma once
// Figures of this process read from Linux's process file system: resident
// memory, open descriptors, threads; and the descriptor limit.

#include <cstddef>
#include <string>

namespace lumvar::test {

// AddressSanitizer keeps freed memory in quarantine instead of reusing it, so
// resident memory grows with every allocation; it checks leaks itself at exit.
#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool kMemoryFiguresMeaningful = false;
#else
inline constexpr bool kMemoryFiguresMeaningful = true;
#endif

struct ProcessFigures {
  std::size_t rss_kib = 0;
  std::size_t open_fds = 0;
  std::size_t threads = 0;
};

ProcessFigures process_figures();
std::string describe(const ProcessFigures& f);

// Raises the soft limit on open descriptors to the hard limit; returns the
// soft limit now in force.
std::size_t raise_fd_limit();

}  // namespace lumvar::test

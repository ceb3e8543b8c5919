/*
 * Takes process figures from two places under /proc/self: a text search of the status file and a
 * count of the fd directory's entries. process_figures() puts both into one struct and describe()
 * turns it into a line; the descriptor limit goes through getrlimit and setrlimit instead.
 */
#include "support/process_figures.hpp"

#include <dirent.h>
#include <sys/resource.h>

#include <fstream>
#include <sstream>

#include <fmt/format.h>

namespace lumvar::test {
namespace {

// The figures come from Linux's /proc; the tests that read them (load,
// faults, benchmarks) run on Linux only, and elsewhere every figure is 0.
#if defined(__linux__)
std::size_t status_field(const std::string& key) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    // The colon is part of the match, so a longer name that starts with the key does not count.
    // For "VmRSS:    5120 kB" the extraction skips the blanks and stops at " kB", giving 5120.
    if (line.rfind(key + ":", 0) == 0) {
      std::istringstream fields(line.substr(key.size() + 1));
      std::size_t value = 0;
      fields >> value;
      return value;
    }
  }
  return 0;
}

std::size_t count_fds() {
  DIR* dir = ::opendir("/proc/self/fd");
  if (dir == nullptr) return 0;
  std::size_t n = 0;
  while (const dirent* e = ::readdir(dir)) {
    if (e->d_name[0] != '.') ++n;
  }
  ::closedir(dir);
  return n > 0 ? n - 1 : 0;  // the listing's own descriptor
}
#else
std::size_t status_field(const std::string&) { return 0; }
std::size_t count_fds() { return 0; }
#endif

}  // namespace

ProcessFigures process_figures() {
  return {status_field("VmRSS"), count_fds(), status_field("Threads")};
}

std::string describe(const ProcessFigures& f) {
  return fmt::format("rss {} KiB, {} descriptors, {} threads", f.rss_kib, f.open_fds, f.threads);
}

std::size_t raise_fd_limit() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return 0;
  // Reading the limit back makes the result right even when setrlimit is refused.
  if (limit.rlim_cur < limit.rlim_max) {
    limit.rlim_cur = limit.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &limit);
    ::getrlimit(RLIMIT_NOFILE, &limit);
  }
  return static_cast<std::size_t>(limit.rlim_cur);
}

}  // namespace lumvar::test

/*
 * Reads and raises the process's soft RLIMIT_NOFILE limit through getrlimit and setrlimit.
 */
#include "common/process_limits.hpp"

#include <sys/resource.h>

#include <climits>

#include "common/platform.hpp"

namespace lumvar {

long raise_open_file_limit() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return -1;
  if (limit.rlim_cur < limit.rlim_max) {
    rlimit raised = limit;
    raised.rlim_cur = static_cast<rlim_t>(platform::settable_open_file_limit(limit.rlim_max));
    // `limit` takes the raised value only if setrlimit succeeds, so after a refusal the return
    // still reports the old soft limit.
    if (::setrlimit(RLIMIT_NOFILE, &raised) == 0) limit = raised;
  }
  return static_cast<long>(limit.rlim_cur);
}

long open_file_limit() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return -1;
  if (limit.rlim_cur == RLIM_INFINITY || limit.rlim_cur > static_cast<rlim_t>(LONG_MAX)) return LONG_MAX;
  return static_cast<long>(limit.rlim_cur);
}

}  // namespace lumvar

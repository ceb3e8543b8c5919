#include "common/process_limits.hpp"

#include <sys/resource.h>

namespace lumvar {

long raise_open_file_limit() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return -1;
  if (limit.rlim_cur < limit.rlim_max) {
    rlimit raised = limit;
    raised.rlim_cur = limit.rlim_max;
#if defined(__APPLE__)
    // macOS refuses soft limits above OPEN_MAX even when the hard limit is
    // unlimited.
    if (raised.rlim_cur > 10240) raised.rlim_cur = 10240;
#endif
    if (::setrlimit(RLIMIT_NOFILE, &raised) == 0) limit = raised;
  }
  return static_cast<long>(limit.rlim_cur);
}

}  // namespace lumvar

#include "app/url_opener.hpp"

#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstring>
#include <thread>
#include <vector>

extern char** environ;

namespace lumvar {

Expected<Ok> open_url(const std::string& url) {
#if defined(__APPLE__)
  const char* opener = "open";
#else
  const char* opener = "xdg-open";
#endif
  // No shell: the address is one argument, whatever characters it holds.
  std::string program = opener;
  std::string address = url;
  std::vector<char*> argv{program.data(), address.data(), nullptr};
  pid_t pid = 0;
  const int rc = posix_spawnp(&pid, opener, nullptr, nullptr, argv.data(), environ);
  if (rc != 0) return unexpected(Failure::with_cause(std::string(opener) + " başlatılamadı", std::strerror(rc)));
  // Reaped off the window thread so the opener never lingers as a zombie.
  std::thread([pid] {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
  return Ok{};
}

}  // namespace lumvar

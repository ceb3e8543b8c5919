#include "shell/url_opener.hpp"

#include <spawn.h>
#include <sys/wait.h>

#include <fmt/format.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <thread>
#include <utility>
#include <vector>

extern char** environ;

namespace lumvar {

namespace {

// Why an opener that ran ended unsuccessfully; nothing when it succeeded.
std::optional<Failure> exit_failure(const std::string& opener, int status) {
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return std::nullopt;
  const std::string cause = WIFEXITED(status) ? fmt::format("çıkış kodu {}", WEXITSTATUS(status))
                                              : fmt::format("sinyal {} ile sonlandı", WTERMSIG(status));
  return Failure::with_cause(opener + " adresi açamadı", cause);
}

std::string error_line(const Failure& failure) { return fmt::format("Error: {}\n", failure.display_text()); }

}  // namespace

const char* default_opener() {
#if defined(__APPLE__)
  return "open";
#else
  return "xdg-open";
#endif
}

Expected<Ok> open_url(const std::string& url, const std::string& opener,
                      std::function<void(const Failure&)> on_late_failure) {
  // No shell: the address is one argument, whatever characters it holds.
  std::string program = opener;
  std::string address = url;
  std::vector<char*> argv{program.data(), address.data(), nullptr};
  pid_t pid = 0;
  const int rc = posix_spawnp(&pid, program.c_str(), nullptr, nullptr, argv.data(), environ);
  if (rc != 0) return unexpected(Failure::with_cause(opener + " başlatılamadı", std::strerror(rc)));
  // Waited for off the window thread, so the opener never lingers as a
  // zombie and its result is known without blocking a frame.
  std::thread([pid, opener, report = std::move(on_late_failure)] {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
      if (errno != EINTR) return;
    }
    if (auto failure = exit_failure(opener, status); failure && report) report(*failure);
  }).detach();
  return Ok{};
}

void open_url_reporting(ServerApp& app, const std::string& url, const std::string& opener) {
  // The waiting thread holds its own sender: the channel outlives the app.
  auto late = [sender = app.event_sender](const Failure& failure) {
    std::fputs(error_line(failure).c_str(), stderr);
    sender.send(UiEvent::error_line(failure.display_text()));
  };
  if (auto started = open_url(url, opener, std::move(late)); !started) {
    std::fputs(error_line(started.error()).c_str(), stderr);
    push_error_line(app, started.error().display_text());
  }
}

}  // namespace lumvar

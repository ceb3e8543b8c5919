#pragma once
// Child processes for tests and the benchmark: started with their own
// arguments and environment, read with a deadline, waited for a bounded
// time and ended by their process id only (never by name).

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace lumvar::test {

using namespace std::chrono_literals;

struct SpawnOptions {
  // "NAME=value" each; nullopt: this process's environment.
  std::optional<std::vector<std::string>> env{};
  // Files the child's standard output and error are appended to. Empty:
  // the output goes to a pipe (read through ChildProcess::line), the
  // errors stay this process's.
  std::filesystem::path output{};
  std::filesystem::path errors{};
};

// Starts `argv` (argv[0] looked up on PATH when it has no slash); the
// process id, or -1. `output_pipe`, when given, receives the read end of
// the pipe the child's standard output goes to (only when `options.output`
// is empty).
pid_t spawn(const std::vector<std::string>& argv, const SpawnOptions& options = {}, int* output_pipe = nullptr);

// Waits at most `bound` for the child `pid` to end; its wait status, or
// nullopt when it still runs (or is not this process's child).
std::optional<int> wait_for_exit(pid_t pid, std::chrono::milliseconds bound);

// Ends the child `pid`: SIGTERM, and SIGKILL when it has not ended within
// `grace`; both waits bounded.
void stop_child(pid_t pid, std::chrono::milliseconds grace = 15s);

// A wait status as a shell shows it: the exit code, or 128 + the signal.
int exit_code(int wait_status);

// A child this object owns: ended (stop_child) and reaped at the end if
// still running.
class ChildProcess {
 public:
  ChildProcess(const std::vector<std::string>& argv, const SpawnOptions& options = {});
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  bool started() const { return pid_ > 0; }
  pid_t pid() const { return pid_; }

  // The next line of the child's standard output without its line end;
  // nullopt at the end of the output or when none came within `timeout`.
  std::optional<std::string> line(std::chrono::milliseconds timeout = 10s);

  // Sends `sig` and waits (bounded) for the end: the exit code (see
  // exit_code), or nullopt when it did not end in time.
  std::optional<int> signal_and_wait(int sig, std::chrono::milliseconds bound = 30s);
  std::optional<int> wait(std::chrono::milliseconds bound = 30s);

 private:
  pid_t pid_ = -1;
  int output_ = -1;
  std::string pending_;  // output read past the last line
  bool reaped_ = false;
};

// Runs `argv` to its end, its standard output into `output`; killed after
// `bound`. The exit code, or -1 when it could not start or did not end.
int run_to_end(const std::vector<std::string>& argv, const std::filesystem::path& output = "/dev/null",
               std::chrono::milliseconds bound = 120s);

}  // namespace lumvar::test

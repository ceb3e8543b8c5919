/*
 * Runs child processes for tests under time limits. spawn starts a program with its streams sent
 * to files or a pipe, wait_for_exit polls for its end, and stop_child goes from SIGTERM to
 * SIGKILL. ChildProcess holds the pid and the pipe's read end, keeps unread text in pending_ and
 * notes in reaped_ that the exit status was collected.
 */
#include "support/child_process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

#include "common/platform.hpp"

// POSIX leaves this declaration to the program; it must stand outside the namespace to name the C
// library's variable.
extern char** environ;

namespace lumvar::test {
namespace {

// The result borrows from texts, which must outlive it unchanged. The closing null marks the end
// of the array for posix_spawnp.
std::vector<char*> pointers(const std::vector<std::string>& texts) {
  std::vector<char*> out;
  for (const auto& t : texts) out.push_back(const_cast<char*>(t.c_str()));
  out.push_back(nullptr);
  return out;
}

// The remaining time until `deadline`, never below zero.
int millis_left(std::chrono::steady_clock::time_point deadline) {
  // A negative timeout would make poll wait without limit, hence the clamp to 0.
  const auto left =
      std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
  return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

}  // namespace

// Returns -1 on failure. An output file wins over the pipe; on success with a pipe, the caller
// owns the read end and must close it.
pid_t spawn(const std::vector<std::string>& argv, const SpawnOptions& options, int* output_pipe) {
  if (argv.empty()) return -1;
  int pipe_fds[2] = {-1, -1};
  const bool piped = options.output.empty() && output_pipe != nullptr;
  if (piped && platform::open_pipe(pipe_fds) != 0) return -1;

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Appending lets stdout and stderr share one file without overwriting each other.
  constexpr int kAppend = O_WRONLY | O_CREAT | O_APPEND;
  if (!options.output.empty()) posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, options.output.c_str(), kAppend, 0644);
  if (piped) posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], STDOUT_FILENO);
  if (!options.errors.empty()) posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, options.errors.c_str(), kAppend, 0644);

  const auto args = pointers(argv);
  // A list that is set but empty still yields the closing null, giving the child an empty
  // environment; an unset one passes on the parent's.
  const auto env = options.env ? pointers(*options.env) : std::vector<char*>{};
  pid_t pid = -1;
  const int rc = ::posix_spawnp(&pid, argv[0].c_str(), &actions, nullptr, args.data(),
                                options.env ? env.data() : environ);
  posix_spawn_file_actions_destroy(&actions);
  // The parent must drop its write end, or reads would not see end of file after the child exits.
  if (piped) {
    ::close(pipe_fds[1]);
    if (rc == 0) *output_pipe = pipe_fds[0];
    else ::close(pipe_fds[0]);
  }
  return rc == 0 ? pid : -1;
}

// Gives the raw wait status, not the exit code. The deadline is tested after waitpid, so even a
// zero bound checks once.
std::optional<int> wait_for_exit(pid_t pid, std::chrono::milliseconds bound) {
  if (pid <= 0) return std::nullopt;
  const auto deadline = std::chrono::steady_clock::now() + bound;
  for (;;) {
    int status = 0;
    const pid_t r = ::waitpid(pid, &status, WNOHANG);
    if (r == pid) return status;
    if (r < 0 && errno != EINTR) return std::nullopt;
    if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

void stop_child(pid_t pid, std::chrono::milliseconds grace) {
  // kill treats 0 and negative pids as groups of processes.
  if (pid <= 0) return;
  ::kill(pid, SIGTERM);
  if (!wait_for_exit(pid, grace)) {
    ::kill(pid, SIGKILL);
    wait_for_exit(pid, std::chrono::seconds(10));
  }
}

int exit_code(int wait_status) {
  // Follows the shell's convention: death by SIGKILL, signal 9, gives 137.
  return WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : 128 + WTERMSIG(wait_status);
}

ChildProcess::ChildProcess(const std::vector<std::string>& argv, const SpawnOptions& options) {
  pid_ = spawn(argv, options, &output_);
}

ChildProcess::~ChildProcess() {
  // SIGTERM first: a child that ends in order leaves no lock files or
  // sockets behind.
  if (pid_ > 0 && !reaped_) stop_child(pid_, std::chrono::seconds(5));
  // Closing the read end before the child stops could hit its last writes with SIGPIPE.
  if (output_ >= 0) ::close(output_);
}

std::optional<std::string> ChildProcess::line(std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    // One read may bring several lines: from "a\nbc" this returns "a" and keeps "bc" for later.
    if (const auto end = pending_.find('\n'); end != std::string::npos) {
      std::string line = pending_.substr(0, end);
      pending_.erase(0, end + 1);
      return line;
    }
    if (output_ < 0) return std::nullopt;
    pollfd p{output_, POLLIN, 0};
    // Recomputing the time left keeps partial reads from extending the timeout.
    const int ready = ::poll(&p, 1, millis_left(deadline));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return std::nullopt;
    char buf[4096];
    const ssize_t n = ::read(output_, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return std::nullopt;
    pending_.append(buf, static_cast<std::size_t>(n));
  }
}

std::optional<int> ChildProcess::signal_and_wait(int sig, std::chrono::milliseconds bound) {
  if (pid_ <= 0 || reaped_) return std::nullopt;
  ::kill(pid_, sig);
  return wait(bound);
}

std::optional<int> ChildProcess::wait(std::chrono::milliseconds bound) {
  if (pid_ <= 0 || reaped_) return std::nullopt;
  const auto status = wait_for_exit(pid_, bound);
  if (!status) return std::nullopt;
  // Once collected, the pid may be reused by the system, so later calls and the destructor must
  // not signal it. After a timeout the flag stays false.
  reaped_ = true;
  return exit_code(*status);
}

int run_to_end(const std::vector<std::string>& argv, const std::filesystem::path& output,
               std::chrono::milliseconds bound) {
  std::error_code ignored;
  // For root, removing /dev/null would delete the device node.
  if (output != "/dev/null") std::filesystem::remove(output, ignored);  // a fresh file, as appends follow
  SpawnOptions options;
  options.output = output;
  ChildProcess child(argv, options);
  if (!child.started()) return -1;
  if (const auto code = child.wait(bound)) return *code;
  return -1;  // the destructor kills it
}

}  // namespace lumvar::test

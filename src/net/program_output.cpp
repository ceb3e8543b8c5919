/*
 * Runs one program with its standard output tied to a pipe and collects what it prints. The parent
 * drops its write end after spawning, reads to end-of-file and only then reaps the child; waiting
 * first could hang once a full pipe blocked the child. Setup errors, a non-zero exit and death by
 * signal all give nothing.
 */
#include "net/program_output.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "common/unique_fd.hpp"

extern char** environ;

namespace lumvar {
namespace {

// More than any host name; the rest is read and dropped so the child never blocks.
constexpr std::size_t kMaxOutput = 64 * 1024;

// Owns the spawn action list and destroys it only if its initialisation succeeded. Copying is
// disabled because two owners would destroy the same list twice.
class SpawnActions {
 public:
  SpawnActions() { ok_ = ::posix_spawn_file_actions_init(&actions_) == 0; }
  ~SpawnActions() {
    if (ok_) ::posix_spawn_file_actions_destroy(&actions_);
  }
  SpawnActions(const SpawnActions&) = delete;
  SpawnActions& operator=(const SpawnActions&) = delete;
  bool ok() const { return ok_; }
  posix_spawn_file_actions_t* get() { return &actions_; }

 private:
  posix_spawn_file_actions_t actions_{};
  bool ok_ = false;
};

}  // namespace

std::optional<std::string> capture_command_output(const std::vector<std::string>& argv) {
  if (argv.empty()) return std::nullopt;
  int fds[2];
  if (::pipe(fds) != 0) return std::nullopt;
  UniqueFd read_end(fds[0]);
  UniqueFd write_end(fds[1]);
  ::fcntl(read_end.get(), F_SETFD, FD_CLOEXEC);
  ::fcntl(write_end.get(), F_SETFD, FD_CLOEXEC);  // dup2 onto 1 clears it in the child

  SpawnActions actions;
  if (!actions.ok() || ::posix_spawn_file_actions_adddup2(actions.get(), write_end.get(), STDOUT_FILENO) != 0) {
    return std::nullopt;
  }
  std::vector<char*> args;
  // The pointers refer to the strings in argv, which outlive the spawn call.
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);

  pid_t pid = 0;
  if (::posix_spawnp(&pid, args[0], actions.get(), nullptr, args.data(), environ) != 0) return std::nullopt;
  write_end.reset();  // so the read below sees end-of-file when the child exits

  std::string output;
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::read(read_end.get(), buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    // The size is tested before appending, so the limit can be passed by part of one read: 65,535
    // bytes held plus 4,096 gives 69,631.
    if (output.size() < kMaxOutput) output.append(buffer, static_cast<std::size_t>(n));
  }

  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return std::nullopt;
  }
  // The exit status is meaningful only after a normal exit, hence the order.
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
  return output;
}

}  // namespace lumvar

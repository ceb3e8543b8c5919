#pragma once
// The real program as a child process, for the window's smoke test and its
// benchmark: the FTP port it serves, a short FTP exchange with it, and
// ending it. Every wait is bounded.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <thread>

namespace lumvar::testing {

// Whether a listening socket could be bound on every address at `port`.
inline bool port_is_free(int port) {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return false;
  const int one = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<std::uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_ANY);
  const bool free = bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  close(fd);
  return free;
}

// A connected loopback socket, or -1.
inline int connect_loopback(int port) {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return -1;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<std::uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// One reply line (without CR LF), waiting at most 5 s.
inline std::optional<std::string> read_line(int fd) {
  std::string line;
  char c = 0;
  pollfd p{fd, POLLIN, 0};
  while (line.size() < 1024) {
    if (poll(&p, 1, 5000) != 1 || read(fd, &c, 1) != 1) return std::nullopt;
    if (c == '\n') break;
    line.push_back(c);
  }
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

// Connect, read the greeting, QUIT, read the reply: the server reports the
// incoming connection and the (anonymous) logout, two activity lines.
inline bool connect_and_quit(int port) {
  const int fd = connect_loopback(port);
  if (fd < 0) return false;
  bool ok = false;
  if (auto greeting = read_line(fd); greeting && greeting->rfind("220", 0) == 0) {
    const char quit[] = "QUIT\r\n";
    if (write(fd, quit, sizeof quit - 1) == static_cast<ssize_t>(sizeof quit - 1)) {
      auto reply = read_line(fd);
      ok = reply && reply->rfind("221", 0) == 0;
    }
  }
  close(fd);
  return ok;
}

// Waits (bounded) for the child to end; its wait status, or nothing.
inline std::optional<int> wait_for_exit(pid_t pid, std::chrono::seconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    int status = 0;
    const pid_t r = waitpid(pid, &status, WNOHANG);
    if (r == pid) return status;
    if (r < 0) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return std::nullopt;
}

// Ends a child the caller started, by its id: SIGTERM, then SIGKILL.
inline void stop_child(pid_t pid) {
  if (pid <= 0) return;
  kill(pid, SIGTERM);
  if (!wait_for_exit(pid, std::chrono::seconds(15))) {
    kill(pid, SIGKILL);
    wait_for_exit(pid, std::chrono::seconds(10));
  }
}

}  // namespace lumvar::testing

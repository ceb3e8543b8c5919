/*
 * Speaks the client side of FTP over blocking IPv4 sockets, with one control connection per object
 * and a separate socket for each transfer. Commands go out as CRLF-ended lines, and replies come
 * back through a buffer that keeps whatever arrived beyond the current line. A transfer opens its
 * data socket first, then sends its command without waiting, and reads the replies around the
 * data. The caller owns the data socket and closes it; the control socket is closed with its
 * object.
 */
#pragma once
// A small blocking FTP client for the benchmark: plain sockets, large buffers,
// no per-byte work, so that the server and not the client is measured.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace bench {

inline int connect_tcp(const std::string& ip, std::uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  ::inet_pton(AF_INET, ip.c_str(), &addr.sin_addr);
  int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return -1;
  }
  // A receive or send that stays blocked for 30 seconds returns an error, which the loops below
  // report as failure, so a stalled server cannot hang the run.
  timeval tv{30, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
  return fd;
}

inline bool send_all(int fd, const char* data, std::size_t n) {
  while (n > 0) {
    // MSG_NOSIGNAL turns a write to a closed peer into an error return instead of a SIGPIPE that
    // would end the process.
    ssize_t w = ::send(fd, data, n, MSG_NOSIGNAL);
    if (w < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += w;
    n -= static_cast<std::size_t>(w);
  }
  return true;
}

class Control {
 public:
  Control() = default;
  // The destructor closes fd_, so a copy would close the same descriptor twice.
  Control(const Control&) = delete;
  Control& operator=(const Control&) = delete;
  ~Control() { close(); }

  bool connect(const std::string& ip, std::uint16_t port) {
    ip_ = ip;
    fd_ = connect_tcp(ip, port);
    if (fd_ < 0) return false;
    return reply() / 100 == 2;
  }

  bool login(const std::string& user, const std::string& pass) {
    return command("USER " + user) == 331 && command("PASS " + pass) == 230;
  }

  // Sends a command and returns the final reply code (0 on failure).
  int command(const std::string& line) {
    std::string l = line + "\r\n";
    if (!send_all(fd_, l.data(), l.size())) return 0;
    return reply();
  }

  // Leaves the reply unread: the caller must fetch it with reply(), or the next command() takes it
  // for its own.
  bool send_line(const std::string& line) {
    std::string l = line + "\r\n";
    return send_all(fd_, l.data(), l.size());
  }

  // Reads one complete reply (multi-line aware); returns its code or 0.
  int reply() {
    for (;;) {
      auto line = read_line();
      if (!line) return 0;
      last_ = *line;
      // In a multi-line reply "211-Features" has '-' at index 3 and is passed over; "211 End" ends
      // it and gives 211.
      if (line->size() >= 4 && std::isdigit(static_cast<unsigned char>((*line)[0])) &&
          (*line)[3] == ' ') {
        return std::atoi(line->substr(0, 3).c_str());
      }
    }
  }

  // EPSV and open the data connection; returns the data socket or -1.
  int open_data() {
    if (command("EPSV") != 229) return -1;
    auto p = last_.find("(|||");
    if (p == std::string::npos) return -1;
    // For "(|||50000|)" the offset 4 lands on the 5, and atoi stops at the closing bar: 50000.
    int port = std::atoi(last_.c_str() + p + 4);
    return connect_tcp(ip_, static_cast<std::uint16_t>(port));
  }

  const std::string& last() const { return last_; }
  int fd() const { return fd_; }

  void close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  std::optional<std::string> read_line() {
    for (;;) {
      auto nl = buf_.find('\n', pos_);
      if (nl != std::string::npos) {
        std::string line = buf_.substr(pos_, nl - pos_);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        // Bytes after this line stay for the next call, as when 150 and 226 arrive together.
        pos_ = nl + 1;
        if (pos_ == buf_.size()) {
          buf_.clear();
          pos_ = 0;
        }
        return line;
      }
      char tmp[4096];
      ssize_t r = ::recv(fd_, tmp, sizeof tmp, 0);
      if (r < 0 && errno == EINTR) continue;
      if (r <= 0) return std::nullopt;
      buf_.append(tmp, static_cast<std::size_t>(r));
    }
  }

  int fd_ = -1;
  std::string ip_;
  std::string buf_;
  std::size_t pos_ = 0;
  std::string last_;
};

// Reads a data connection to its end; returns the byte count or -1.
inline std::int64_t drain(int fd, std::vector<char>& buf) {
  std::int64_t total = 0;
  for (;;) {
    // Each read overwrites buf, since only the count matters; buf must not be empty, because a
    // zero-length read returns 0 and would pass for the end.
    ssize_t r = ::recv(fd, buf.data(), buf.size(), 0);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) return -1;
    if (r == 0) return total;
    total += r;
  }
}

}  // namespace bench

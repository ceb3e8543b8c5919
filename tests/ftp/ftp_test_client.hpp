#pragma once
// A small blocking FTP client for loopback tests: send lines, read replies as
// raw bytes, open passive data connections. Every wait has a timeout, so a
// server that does not answer fails a test instead of hanging it.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <optional>
#include <regex>
#include <string>
#include <utility>

#include "common/platform.hpp"

namespace lumvar::ftp::testing {

class TestSocket {
 public:
  TestSocket() = default;
  explicit TestSocket(int fd) : fd_(fd) {}
  TestSocket(TestSocket&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
  TestSocket& operator=(TestSocket&& o) noexcept {
    if (this != &o) {
      close();
      fd_ = std::exchange(o.fd_, -1);
    }
    return *this;
  }
  ~TestSocket() { close(); }

  // Connects to ip:port (IPv4 or IPv6 text), optionally from `bind_ip`.
  static TestSocket connect_to(const std::string& ip, std::uint16_t port,
                               const std::string& bind_ip = {}) {
    sockaddr_storage ss{};
    socklen_t len = 0;
    int family = fill(ip, port, ss, len);
    if (family < 0) return {};
    int fd = ::socket(family, SOCK_STREAM, 0);
    if (fd < 0) return {};
    TestSocket s(fd);
    if (!bind_ip.empty()) {
      sockaddr_storage local{};
      socklen_t local_len = 0;
      fill(bind_ip, 0, local, local_len);
      if (::bind(fd, reinterpret_cast<sockaddr*>(&local), local_len) != 0) return {};
    }
    if (::connect(fd, reinterpret_cast<sockaddr*>(&ss), len) != 0) return {};
    return s;
  }

  bool valid() const { return fd_ >= 0; }
  int fd() const { return fd_; }
  void close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }
  void shutdown_write() { ::shutdown(fd_, SHUT_WR); }

  bool send_all(const std::string& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
      ssize_t n = platform::send_no_signal(fd_, bytes.data() + done, bytes.size() - done, 0);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      done += static_cast<std::size_t>(n);
    }
    return true;
  }

  // Waits up to `timeout` for bytes; appends them. 0: closed, -1: timeout/error.
  int read_some(std::string& out, std::chrono::milliseconds timeout) {
    pollfd p{fd_, POLLIN, 0};
    int r = ::poll(&p, 1, static_cast<int>(timeout.count()));
    if (r <= 0) return -1;
    char buf[65536];
    ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
    if (n < 0) return errno == ECONNRESET ? 0 : -1;
    out.append(buf, static_cast<std::size_t>(n));
    return n == 0 ? 0 : 1;
  }

  // Everything until the peer closes (or the timeout passes between reads).
  std::string read_to_end(std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    std::string out;
    while (read_some(out, timeout) > 0) {
    }
    return out;
  }

 private:
  static int fill(const std::string& ip, std::uint16_t port, sockaddr_storage& ss, socklen_t& len) {
    auto* v4 = reinterpret_cast<sockaddr_in*>(&ss);
    auto* v6 = reinterpret_cast<sockaddr_in6*>(&ss);
    if (::inet_pton(AF_INET, ip.c_str(), &v4->sin_addr) == 1) {
      v4->sin_family = AF_INET;
      v4->sin_port = htons(port);
      len = sizeof(sockaddr_in);
      return AF_INET;
    }
    if (::inet_pton(AF_INET6, ip.c_str(), &v6->sin6_addr) == 1) {
      v6->sin6_family = AF_INET6;
      v6->sin6_port = htons(port);
      len = sizeof(sockaddr_in6);
      return AF_INET6;
    }
    return -1;
  }

  int fd_ = -1;
};

class FtpTestClient {
 public:
  static constexpr std::chrono::milliseconds kWait{10'000};

  bool connect(const std::string& ip, std::uint16_t port) {
    ip_ = ip;
    control_ = TestSocket::connect_to(ip, port);
    return control_.valid();
  }

  bool send(const std::string& bytes) { return control_.send_all(bytes); }
  bool send_line(const std::string& line) { return send(line + "\r\n"); }

  // The bytes of one complete reply (all lines of a multi-line reply), or
  // whatever arrived before the connection closed or the wait ran out.
  std::string read_reply(std::chrono::milliseconds timeout = kWait) {
    for (int rounds = 0; rounds < 100000; ++rounds) {
      std::size_t end = complete_reply_end(pending_);
      if (end != std::string::npos) {
        std::string reply = pending_.substr(0, end);
        pending_.erase(0, end);
        return reply;
      }
      if (control_.read_some(pending_, timeout) <= 0) break;
    }
    return std::exchange(pending_, {});
  }

  // Sends a line and reads its reply.
  std::string command(const std::string& line) {
    send_line(line);
    return read_reply();
  }

  bool login(const std::string& user, const std::string& password) {
    return command("USER " + user).starts_with("331 ") && command("PASS " + password).starts_with("230 ");
  }

  // True when the server closes the connection without sending more bytes
  // within the wait; `extra` receives anything it did send.
  bool closed_by_server(std::string* extra = nullptr, std::chrono::milliseconds timeout = kWait) {
    std::string got = std::exchange(pending_, {});
    int r = 1;
    for (int rounds = 0; rounds < 100000 && r > 0; ++rounds) r = control_.read_some(got, timeout);
    if (extra) *extra = got;
    return r == 0 && got.empty();
  }

  // Sends EPSV (or PASV) and returns the port of the reply, if any.
  std::optional<std::uint16_t> passive(bool extended = true, std::string* reply_out = nullptr) {
    std::string reply = command(extended ? "EPSV" : "PASV");
    if (reply_out) *reply_out = reply;
    std::smatch m;
    if (extended) {
      static const std::regex re(R"(^229 Entering Extended Passive Mode \(\|\|\|(\d+)\|\)\r\n$)");
      if (!std::regex_match(reply, m, re)) return std::nullopt;
      return static_cast<std::uint16_t>(std::stoi(m[1]));
    }
    static const std::regex re(
        R"(^227 Entering Passive Mode \((\d+),(\d+),(\d+),(\d+),(\d+),(\d+)\)\r\n$)");
    if (!std::regex_match(reply, m, re)) return std::nullopt;
    return static_cast<std::uint16_t>(std::stoi(m[5]) * 256 + std::stoi(m[6]));
  }

  // EPSV, then a data connection to the announced port.
  TestSocket open_data(const std::string& bind_ip = {}) {
    auto port = passive(true);
    if (!port) return {};
    return TestSocket::connect_to(ip_, *port, bind_ip);
  }

  TestSocket& socket() { return control_; }
  void close() { control_.close(); }

 private:
  // End of the first complete reply in `s`, or npos.
  static std::size_t complete_reply_end(const std::string& s) {
    std::size_t first_end = s.find("\r\n");
    if (first_end == std::string::npos) return std::string::npos;
    if (s.size() < 4 || s[3] != '-') return first_end + 2;
    const std::string closing = s.substr(0, 3) + " ";
    std::size_t pos = first_end + 2;
    while (pos < s.size()) {
      std::size_t end = s.find("\r\n", pos);
      if (end == std::string::npos) return std::string::npos;
      if (s.compare(pos, 4, closing) == 0) return end + 2;
      pos = end + 2;
    }
    return std::string::npos;
  }

  TestSocket control_;
  std::string ip_;
  std::string pending_;
};

}  // namespace lumvar::ftp::testing

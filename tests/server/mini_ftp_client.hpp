/*
 * Speaks just enough FTP over a blocking control socket to log in, send commands and open data
 * connections. A command is sent as one line and its reply is then read from the same socket, with
 * bytes beyond the current line kept for the next read. Data connections go through the same
 * connect helper as the control connection, so they get the same timeouts. Failures come back as
 * empty values or false, so callers must check each result.
 */
#pragma once
// A small blocking FTP client for the server tests: loopback only, every
// read bounded by a receive timeout.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstdint>
#include <optional>
#include <string>

#include "common/unique_fd.hpp"

namespace lumvar::testing {

inline UniqueFd connect_to(const std::string& ip, std::uint16_t port, int timeout_seconds = 20) {
  sockaddr_storage addr{};
  socklen_t len = 0;
  int family = AF_INET;
  // A colon occurs in IPv6 text but not in dotted IPv4, so it is enough to pick the address
  // family.
  if (ip.find(':') != std::string::npos) {
    auto* a6 = reinterpret_cast<sockaddr_in6*>(&addr);
    a6->sin6_family = AF_INET6;
    a6->sin6_port = htons(port);
    if (::inet_pton(AF_INET6, ip.c_str(), &a6->sin6_addr) != 1) return {};
    family = AF_INET6;
    len = sizeof(sockaddr_in6);
  } else {
    auto* a4 = reinterpret_cast<sockaddr_in*>(&addr);
    a4->sin_family = AF_INET;
    a4->sin_port = htons(port);
    if (::inet_pton(AF_INET, ip.c_str(), &a4->sin_addr) != 1) return {};
    len = sizeof(sockaddr_in);
  }
  UniqueFd fd(::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd.valid()) return {};
  // Set before connect because Linux applies the send timeout to connecting as well.
  timeval tv{timeout_seconds, 0};
  ::setsockopt(fd.get(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  ::setsockopt(fd.get(), SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
  if (::connect(fd.get(), reinterpret_cast<sockaddr*>(&addr), len) != 0) return {};
  return fd;
}

class MiniFtpClient {
 public:
  // The greeting is left unread. Take it with reply() before login, or each command would be
  // answered by the reply to the one before it.
  bool connect(const std::string& ip, std::uint16_t port) {
    ip_ = ip;
    fd_ = connect_to(ip, port);
    return fd_.valid();
  }

  // One whole reply (multi-line replies included), or nothing on close/timeout.
  std::optional<std::string> reply() {
    auto first = read_line();
    if (!first) return std::nullopt;
    std::string all = *first + "\n";
    // A reply that opens with "211-" runs on until a line starting with "211 ", with the same code
    // and a space; lines in between may start with anything else.
    if (first->size() >= 4 && (*first)[3] == '-') {
      const std::string last = first->substr(0, 3) + " ";
      for (;;) {
        auto line = read_line();
        if (!line) return std::nullopt;
        all += *line + "\n";
        if (line->starts_with(last)) break;
      }
    }
    return all;
  }

  std::optional<std::string> command(const std::string& line) {
    const std::string out = line + "\r\n";
    // MSG_NOSIGNAL turns a closed peer into an error return instead of a SIGPIPE that would end
    // the test process. A partial send counts as failure.
    if (::send(fd_.get(), out.data(), out.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(out.size())) {
      return std::nullopt;
    }
    return reply();
  }

  bool login(const std::string& user, const std::string& password) {
    auto u = command("USER " + user);
    if (!u || !u->starts_with("331")) return false;
    auto p = command("PASS " + password);
    return p && p->starts_with("230");
  }

  // EPSV, then a data connection to the announced port.
  UniqueFd open_passive() {
    auto r = command("EPSV");
    if (!r || !r->starts_with("229")) return {};
    const auto open = r->find("(|||");
    if (open == std::string::npos) return {};
    // For "(|||42210|)" the offset 4 skips "(|||", and stoi stops at the closing bar, giving
    // 42210.
    const int port = std::stoi(r->substr(open + 4));
    // EPSV announces a port but no address, so the control connection's address is used again.
    return connect_to(ip_, static_cast<std::uint16_t>(port));
  }

  int fd() const { return fd_.get(); }

 private:
  std::optional<std::string> read_line() {
    for (;;) {
      const auto end = buffer_.find("\r\n");
      if (end != std::string::npos) {
        std::string line = buffer_.substr(0, end);
        buffer_.erase(0, end + 2);
        return line;
      }
      char chunk[1024];
      const ssize_t n = ::recv(fd_.get(), chunk, sizeof chunk, 0);
      // Zero means the peer closed; a negative result covers errors and the receive timeout.
      if (n <= 0) return std::nullopt;
      buffer_.append(chunk, static_cast<std::size_t>(n));
    }
  }

  std::string ip_;
  UniqueFd fd_;
  std::string buffer_;
};

}  // namespace lumvar::testing

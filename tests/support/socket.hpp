#pragma once
// A blocking TCP socket for loopback tests and the benchmark. Every read
// waits a bounded time, so a peer that stops answering fails the caller
// instead of hanging it.

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace lumvar::test {

using namespace std::chrono_literals;

class Socket {
 public:
  Socket() = default;
  explicit Socket(int fd) : fd_(fd) {}
  Socket(Socket&& other) noexcept;
  Socket& operator=(Socket&& other) noexcept;
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;
  ~Socket() { close(); }

  // Connects to ip:port (IPv4 or IPv6 text), optionally from `from_ip`;
  // invalid on failure. Small writes leave at once (no Nagle delay).
  static Socket connect_to(const std::string& ip, std::uint16_t port, const std::string& from_ip = {});

  bool valid() const { return fd_ >= 0; }
  int fd() const { return fd_; }
  void close();
  // Closes with a reset instead of an orderly end (SO_LINGER 0).
  void reset();
  void shutdown_write();

  bool send_all(std::string_view bytes);
  // Sends `bytes` over and over without waiting until the peer has taken
  // nothing for `stall` (it stopped reading) or `bound` has passed; the
  // bytes sent.
  std::size_t send_until_stalled(const std::string& bytes, std::chrono::milliseconds stall,
                                 std::chrono::milliseconds bound = 30s);

  // Appends what arrives within `timeout`: 1 data, 0 closed by the peer,
  // -1 nothing in time or an error.
  int read_some(std::string& out, std::chrono::milliseconds timeout);
  // Everything until the peer closes, or what came before nothing arrived
  // for `idle`.
  std::string read_to_end(std::chrono::milliseconds idle = 10s);
  // The same, but nullopt unless the peer really closed.
  std::optional<std::string> read_until_closed(std::chrono::milliseconds idle = 10s);
  // Whether the peer closed the connection within `timeout` (bytes are skipped).
  bool closed_within(std::chrono::milliseconds timeout);
  // Reads to the end through `buffer` without keeping the bytes: their
  // count, or -1 on an error or when nothing arrived for `idle`.
  std::int64_t drain(std::span<char> buffer, std::chrono::milliseconds idle = 30s);

 private:
  // Reads until the peer closes or nothing arrives for `idle`; true when closed.
  bool read_all(std::string& out, std::chrono::milliseconds idle);

  int fd_ = -1;
};

// Whether a listening socket could be bound on every IPv4 address at `port`.
bool port_is_free(std::uint16_t port);

}  // namespace lumvar::test

/*
 * Wraps one TCP descriptor that a Socket owns alone: moving hands it over, and closing sets it to
 * -1. Reads pair poll() for the time limit with recv(); read_some() is the step on which
 * read_to_end(), read_until_closed() and closed_within() are built, while drain() has a loop of
 * its own for speed. Sending goes through a platform call, either until everything is taken or
 * until the peer stalls.
 */
#include "support/socket.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>
#include <utility>

#include "common/platform.hpp"
#include "common/unique_fd.hpp"

namespace lumvar::test {
namespace {

// The socket address of ip:port; its length, 0 when `ip` is no address.
socklen_t fill(const std::string& ip, std::uint16_t port, sockaddr_storage& ss) {
  // sockaddr_storage is large and aligned enough for both families, so the caller can pass the
  // same buffer to bind or connect with the length returned here. IPv4 is tried first, then IPv6.
  std::memset(&ss, 0, sizeof ss);
  auto* v4 = reinterpret_cast<sockaddr_in*>(&ss);
  if (::inet_pton(AF_INET, ip.c_str(), &v4->sin_addr) == 1) {
    v4->sin_family = AF_INET;
    v4->sin_port = htons(port);
    return sizeof(sockaddr_in);
  }
  auto* v6 = reinterpret_cast<sockaddr_in6*>(&ss);
  if (::inet_pton(AF_INET6, ip.c_str(), &v6->sin6_addr) == 1) {
    v6->sin6_family = AF_INET6;
    v6->sin6_port = htons(port);
    return sizeof(sockaddr_in6);
  }
  return 0;
}

// Waits up to `timeout` for `fd` to become readable.
bool readable_within(int fd, std::chrono::milliseconds timeout) {
  pollfd p{fd, POLLIN, 0};
  int r;
  do {
    r = ::poll(&p, 1, static_cast<int>(timeout.count()));
  } while (r < 0 && errno == EINTR);
  return r > 0;
}

}  // namespace

// The source is left at -1, so its destructor closes nothing and the descriptor has one owner.
Socket::Socket(Socket&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

Socket& Socket::operator=(Socket&& other) noexcept {
  if (this != &other) {
    // The descriptor held so far is closed first, or it would leak. The self check keeps an object
    // from closing its own descriptor.
    close();
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

Socket Socket::connect_to(const std::string& ip, std::uint16_t port, const std::string& from_ip) {
  sockaddr_storage remote;
  const socklen_t remote_len = fill(ip, port, remote);
  if (remote_len == 0) return {};
  Socket s(platform::open_socket(remote.ss_family, SOCK_STREAM, 0));
  if (!s.valid()) return {};
  const int one = 1;
  ::setsockopt(s.fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  if (!from_ip.empty()) {
    sockaddr_storage local;
    // Port 0 lets the system choose the local port; just the source address is fixed. The bind has
    // to come before connect, which would otherwise choose the address itself. On an early return
    // the destructor of s closes the descriptor.
    const socklen_t local_len = fill(from_ip, 0, local);
    if (local_len == 0 || ::bind(s.fd_, reinterpret_cast<sockaddr*>(&local), local_len) != 0) return {};
  }
  int r;
  do {
    r = ::connect(s.fd_, reinterpret_cast<sockaddr*>(&remote), remote_len);
  } while (r != 0 && errno == EINTR);
  if (r != 0) return {};
  return s;
}

void Socket::close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

void Socket::reset() {
  if (fd_ < 0) return;
  // Linger switched on with a time of zero makes close() drop unsent data and send a reset. The
  // option must therefore be set before the descriptor is closed.
  linger l{1, 0};
  ::setsockopt(fd_, SOL_SOCKET, SO_LINGER, &l, sizeof l);
  close();
}

// Ends the sending direction alone: the peer sees the end of the data, and replies can still be
// read here.
void Socket::shutdown_write() {
  if (fd_ >= 0) ::shutdown(fd_, SHUT_WR);
}

bool Socket::send_all(std::string_view bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    // One call may take just part of the bytes, so the loop goes on from done. Of 10 bytes with 4
    // taken, the next call offers the remaining 6. An empty input returns true without a call.
    const ssize_t n = platform::send_no_signal(fd_, bytes.data() + done, bytes.size() - done, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

std::size_t Socket::send_until_stalled(const std::string& bytes, std::chrono::milliseconds stall,
                                      std::chrono::milliseconds bound) {
  const auto start = std::chrono::steady_clock::now();
  auto last_progress = start;
  std::size_t sent = 0, offset = 0;
  for (;;) {
    const auto now = std::chrono::steady_clock::now();
    // Both limits are tested before each send, so neither a stalled peer nor one that keeps
    // reading slowly can hold the loop past them.
    if (now - last_progress >= stall || now - start >= bound) return sent;
    const ssize_t n = platform::send_no_signal(fd_, bytes.data() + offset, bytes.size() - offset, MSG_DONTWAIT);
    if (n > 0) {
      sent += static_cast<std::size_t>(n);
      // Goes on in the middle of the pattern after a partial send, so the peer gets an unbroken
      // repetition. With 10 bytes and 4 taken, offset is 4; after the other 6 it wraps to 0. A
      // positive n means bytes is not empty, so the remainder is defined.
      offset = (offset + static_cast<std::size_t>(n)) % bytes.size();
      last_progress = std::chrono::steady_clock::now();
    } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
      std::this_thread::sleep_for(5ms);
    } else {
      return sent;  // the peer closed
    }
  }
}

int Socket::read_some(std::string& out, std::chrono::milliseconds timeout) {
  if (fd_ < 0 || !readable_within(fd_, timeout)) return -1;
  char buf[65536];
  const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
  // A reset also means the peer has ended the connection, so it counts as closed and not as an
  // error.
  if (n < 0) return errno == ECONNRESET ? 0 : -1;
  if (n == 0) return 0;
  out.append(buf, static_cast<std::size_t>(n));
  return 1;
}

bool Socket::read_all(std::string& out, std::chrono::milliseconds idle) {
  // The idle time starts anew with each piece received, so it limits the silence between pieces
  // and not the whole read.
  int r = 1;
  while (r > 0) r = read_some(out, idle);
  return r == 0;
}

std::string Socket::read_to_end(std::chrono::milliseconds idle) {
  std::string out;
  read_all(out, idle);
  return out;
}

std::optional<std::string> Socket::read_until_closed(std::chrono::milliseconds idle) {
  std::string out;
  if (!read_all(out, idle)) return std::nullopt;
  return out;
}

bool Socket::closed_within(std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  std::string skipped;
  for (;;) {
    // Computed anew in each round, so a peer that keeps sending cannot extend the wait. The cast
    // cuts to whole milliseconds: with 0.4 ms left the count is 0 and the answer is false.
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    const int r = read_some(skipped, left);
    if (r == 0) return true;
    if (r < 0) return false;
    skipped.clear();
  }
}

std::int64_t Socket::drain(std::span<char> buffer, std::chrono::milliseconds idle) {
  std::int64_t total = 0;
  for (;;) {
    // Reads without waiting while bytes are there, so that a fast sender
    // costs one call per buffer and not two.
    const ssize_t n = ::recv(fd_, buffer.data(), buffer.size(), MSG_DONTWAIT);
    if (n > 0) {
      total += n;
    } else if (n == 0) {
      return total;
    } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
      // Polls just when the receive queue is empty; once bytes arrive, the loop returns to recv.
      // Unlike in read_some(), a reset ends in -1 here.
      if (!readable_within(fd_, idle)) return -1;
    } else if (errno != EINTR) {
      return -1;
    }
  }
}

bool port_is_free(std::uint16_t port) {
  UniqueFd fd(platform::open_socket(AF_INET, SOCK_STREAM, 0));
  if (!fd.valid()) return false;
  const int one = 1;
  ::setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_ANY);
  // The socket is bound but does not listen, and UniqueFd closes it on return, so the check does
  // not keep the port occupied.
  return ::bind(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
}

}  // namespace lumvar::test

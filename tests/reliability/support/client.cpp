/*
 * Drives an FTP server from a test over blocking sockets. Socket owns one descriptor; Client keeps
 * the control connection and opens a separate Socket for each transfer. Control input collects in
 * pending_, from which read_reply cuts one complete reply at a time, so replies must be read in
 * the order the commands were sent. Transfers follow one sequence: EPSV, data connection, command,
 * 150, bytes, final reply. Failures come back as an invalid Socket, a Reply with code 0 or
 * nullopt.
 */
#include "support/client.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <thread>
#include <utility>

namespace lumvar::reliability {
namespace {

// Tries the text as IPv4 first, then as IPv6, and reports the family and length that socket() and
// connect() need. inet_pton takes numeric addresses only, so a host name such as localhost gives
// false.
bool fill(const std::string& ip, std::uint16_t port, sockaddr_storage& ss, socklen_t& len, int& family) {
  std::memset(&ss, 0, sizeof ss);
  auto* v4 = reinterpret_cast<sockaddr_in*>(&ss);
  if (::inet_pton(AF_INET, ip.c_str(), &v4->sin_addr) == 1) {
    v4->sin_family = AF_INET;
    v4->sin_port = htons(port);
    len = sizeof(sockaddr_in);
    family = AF_INET;
    return true;
  }
  auto* v6 = reinterpret_cast<sockaddr_in6*>(&ss);
  if (::inet_pton(AF_INET6, ip.c_str(), &v6->sin6_addr) == 1) {
    v6->sin6_family = AF_INET6;
    v6->sin6_port = htons(port);
    len = sizeof(sockaddr_in6);
    family = AF_INET6;
    return true;
  }
  return false;
}

// The end of the first complete reply in `buf`, or npos.
std::size_t reply_end(const std::string& buf) {
  std::size_t first_end = buf.find("\r\n");
  if (first_end == std::string::npos || buf.size() < 4) return std::string::npos;
  if (buf[3] != '-') return first_end + 2;
  // A hyphen after the code opens a multi-line reply, which ends with the line that starts with
  // the same code and a space. In "211-Features\r\n EPSV\r\n211 End\r\n" the first line ends at
  // 12, the scan looks at 14 and 21, matches there and returns 30.
  const std::string closing = buf.substr(0, 3) + " ";
  std::size_t pos = first_end + 2;
  while (pos < buf.size()) {
    std::size_t end = buf.find("\r\n", pos);
    if (end == std::string::npos) return std::string::npos;
    if (buf.compare(pos, 4, closing) == 0) return end + 2;
    pos = end + 2;
  }
  return std::string::npos;
}

}  // namespace

// The source is left with -1, so its destructor closes nothing.
Socket::Socket(Socket&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

Socket& Socket::operator=(Socket&& other) noexcept {
  if (this != &other) {
    close();
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

Socket Socket::connect_to(const std::string& ip, std::uint16_t port, const std::string& from_ip) {
  sockaddr_storage ss;
  socklen_t len = 0;
  int family = 0;
  if (!fill(ip, port, ss, len, family)) return {};
  Socket s(::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!s.valid()) return {};
  if (!from_ip.empty()) {
    sockaddr_storage local;
    socklen_t local_len = 0;
    int local_family = 0;
    if (!fill(from_ip, 0, local, local_len, local_family)) return {};
    if (::bind(s.fd_, reinterpret_cast<sockaddr*>(&local), local_len) != 0) return {};
  }
  int r;
  do {
    r = ::connect(s.fd_, reinterpret_cast<sockaddr*>(&ss), len);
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
  // Linger on with zero time makes close drop unsent data and send RST, so it has to be set before
  // the close.
  linger l{1, 0};
  ::setsockopt(fd_, SOL_SOCKET, SO_LINGER, &l, sizeof l);
  close();
}

void Socket::shutdown_write() {
  if (fd_ >= 0) ::shutdown(fd_, SHUT_WR);
}

bool Socket::send_all(const std::string& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    // Without MSG_NOSIGNAL a peer that has closed would raise SIGPIPE and end the test process;
    // here send fails and the caller gets false.
    const ssize_t n = ::send(fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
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
    if (now - last_progress >= stall || now - start >= bound) return sent;
    const ssize_t n = ::send(fd_, bytes.data() + offset, bytes.size() - offset, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n > 0) {
      sent += static_cast<std::size_t>(n);
      // A partial send resumes where it stopped and a complete one wraps to the start: with 1000
      // bytes and offset 700, a send of 300 gives 1000 % 1000 = 0.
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
  if (fd_ < 0) return -1;
  pollfd p{fd_, POLLIN, 0};
  int r;
  do {
    r = ::poll(&p, 1, static_cast<int>(timeout.count()));
  } while (r < 0 && errno == EINTR);
  if (r <= 0) return -1;
  char buf[65536];
  const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
  // A reset counts as closed, so read_to_end and closed_within treat it like an orderly end.
  if (n < 0) return errno == ECONNRESET ? 0 : -1;
  if (n == 0) return 0;
  out.append(buf, static_cast<std::size_t>(n));
  return 1;
}

std::optional<std::string> Socket::read_to_end(std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  std::string out;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    // Must stop here, as a negative timeout would make poll wait without limit. The deadline
    // covers the whole read, so a slow trickle of data does not extend it.
    if (left.count() <= 0) return std::nullopt;
    const int r = read_some(out, left);
    if (r == 0) return out;
    if (r < 0) return std::nullopt;
  }
}

bool Socket::closed_within(std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  std::string skipped;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    const int r = read_some(skipped, left);
    if (r == 0) return true;
    if (r < 0) return false;
    skipped.clear();
  }
}

bool Client::connect(const std::string& ip, std::uint16_t port, const std::string& from_ip) {
  // Kept because the EPSV reply names only a port; open_data connects to this address.
  ip_ = ip;
  socket_ = Socket::connect_to(ip, port, from_ip);
  if (!socket_.valid()) return false;
  Reply r = read_reply();
  greeting = r.text;
  return r.code == 220;
}

bool Client::login(const std::string& user, const std::string& password) {
  if (command("USER " + user).code != 331) return false;
  return command("PASS " + password).code == 230;
}

bool Client::send_line(const std::string& line) { return socket_.send_all(line + "\r\n"); }

Reply Client::read_reply(std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    const std::size_t end = reply_end(pending_);
    if (end != std::string::npos) {
      Reply r;
      r.text = pending_.substr(0, end);
      // If 150 and 226 arrived in one read, the 226 stays in pending_ and the next call returns it
      // without touching the socket.
      pending_.erase(0, end);
      r.code = std::isdigit(static_cast<unsigned char>(r.text[0])) ? std::stoi(r.text.substr(0, 3)) : -1;
      return r;
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return {};
    if (socket_.read_some(pending_, left) <= 0) return {};
  }
}

Reply Client::command(const std::string& line, std::chrono::milliseconds timeout) {
  if (!send_line(line)) return {};
  return read_reply(timeout);
}

Socket Client::open_data(const std::string& from_ip) {
  Reply r = command("EPSV");
  if (r.code != 229) return {};
  const std::size_t bars = r.text.find("(|||");
  if (bars == std::string::npos) return {};
  // For "229 Entering Extended Passive Mode (|||44010|)" the + 4 skips "(|||" and atoi stops at
  // the closing bar, giving 44010.
  const int port = std::atoi(r.text.c_str() + bars + 4);
  return Socket::connect_to(ip_, static_cast<std::uint16_t>(port), from_ip);
}

// Stricter than download: the bytes count only when the data connection ended in time and the
// final reply is 226. A refusal before 150 leaves final_reply untouched.
std::optional<std::string> Client::retrieve(const std::string& path, Reply* final_reply) {
  Socket data = open_data();
  if (!data.valid()) return std::nullopt;
  if (command("RETR " + path).code != 150) return std::nullopt;
  auto bytes = data.read_to_end(30s);
  Reply done = read_reply(30s);
  if (final_reply) *final_reply = done;
  if (!bytes || done.code != 226) return std::nullopt;
  return bytes;
}

Reply Client::store(const std::string& path, const std::string& bytes) {
  return upload("STOR " + path, bytes);
}

Reply Client::upload(const std::string& line, const std::string& bytes) {
  Socket data = open_data();
  if (!data.valid()) return {};
  Reply preliminary = command(line);
  if (preliminary.code != 150) return preliminary;
  data.send_all(bytes);
  // In stream mode the closed data connection marks the end of the file; while it stays open the
  // server keeps waiting for more and sends no final reply.
  data.close();
  return read_reply(30s);
}

std::optional<std::string> Client::download(const std::string& line, Reply* final_reply) {
  Socket data = open_data();
  if (!data.valid()) return std::nullopt;
  Reply first = command(line);
  if (first.code != 150) {
    if (final_reply) *final_reply = first;
    return std::nullopt;
  }
  auto bytes = data.read_to_end(30s);
  // Read even when the data timed out, so that this reply is not left to be taken for the answer
  // to the next command.
  Reply done = read_reply(30s);
  if (final_reply) *final_reply = done;
  return bytes;
}

}  // namespace lumvar::reliability

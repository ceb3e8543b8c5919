#include "common/platform.hpp"

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <pthread.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>

#if defined(__APPLE__)
#if __has_include(<sys/acl.h>)  // every Mac; the build's macOS check declares its names itself
#include <sys/acl.h>
#endif
#include <sys/uio.h>
#include <sys/xattr.h>
#else
#include <linux/fs.h>
#include <linux/sockios.h>
#include <sys/random.h>
#include <sys/sendfile.h>
#include <sys/xattr.h>
#endif

namespace lumvar::platform {

namespace {

void set_tcp_option(int socket, int name, int value) {
  ::setsockopt(socket, IPPROTO_TCP, name, &value, sizeof value);
}

}  // namespace

#if defined(__APPLE__)

// macOS has no SOCK_CLOEXEC, and no MSG_NOSIGNAL for send(2): the flag is
// set right after, and every socket is told not to raise SIGPIPE (a client
// that vanishes mid-transfer must fail a write, not end the process).
int open_socket(int domain, int type, int protocol) {
  const int fd = ::socket(domain, type, protocol);
  if (fd < 0) return fd;
  ::fcntl(fd, F_SETFD, FD_CLOEXEC);
  const int on = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_NOSIGPIPE, &on, sizeof on);
  return fd;
}

int accept_socket(int listener, struct sockaddr* address, socklen_t* length) {
  const int fd = ::accept(listener, address, length);
  if (fd < 0) return fd;
  ::fcntl(fd, F_SETFD, FD_CLOEXEC);
  const int on = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_NOSIGPIPE, &on, sizeof on);
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0) {
    const int err = errno;
    ::close(fd);
    errno = err;
    return -1;
  }
  return fd;
}

int open_pipe(int fds[2]) {
  if (::pipe(fds) != 0) return -1;
  ::fcntl(fds[0], F_SETFD, FD_CLOEXEC);
  ::fcntl(fds[1], F_SETFD, FD_CLOEXEC);
  return 0;
}

ssize_t send_no_signal(int socket, const void* data, std::size_t size, int flags) {
  const int on = 1;
  ::setsockopt(socket, SOL_SOCKET, SO_NOSIGPIPE, &on, sizeof on);
  return ::send(socket, data, size, flags);
}

// macOS's sendfile takes the offset as an argument and leaves the file's
// own offset alone; it also reports a partial send together with EAGAIN.
ssize_t send_file_chunk(int socket, int file, std::size_t max_bytes) {
  const off_t offset = ::lseek(file, 0, SEEK_CUR);
  if (offset < 0) return -1;
  off_t length = static_cast<off_t>(max_bytes);
  const int rc = ::sendfile(file, socket, offset, &length, nullptr, 0);
  const int err = errno;
  if (length > 0) {
    ::lseek(file, offset + length, SEEK_SET);
    return static_cast<ssize_t>(length);
  }
  if (rc == 0) return 0;
  // A file system without sendfile answers ENOTSUP, a socket of the wrong
  // kind EOPNOTSUPP or ENOTSOCK (ENOTSUP and EOPNOTSUPP are one value on
  // Linux, two here): each means "copy this file instead".
  errno = err == ENOTSOCK || err == EOPNOTSUPP || err == ENOTSUP ? EINVAL : err;
  return -1;
}

std::size_t unacknowledged_bytes(int socket) {
  int queued = 0;
  socklen_t length = sizeof queued;
  if (::getsockopt(socket, SOL_SOCKET, SO_NWRITE, &queued, &length) != 0) return 0;
  return queued > 0 ? static_cast<std::size_t>(queued) : 0;
}

void enable_tcp_keep_alive(int socket, int idle_seconds, int interval_seconds, int probes) {
  const int on = 1;
  ::setsockopt(socket, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
  set_tcp_option(socket, TCP_KEEPALIVE, idle_seconds);
  set_tcp_option(socket, TCP_KEEPINTVL, interval_seconds);
  set_tcp_option(socket, TCP_KEEPCNT, probes);
}

bool wants_fixed_socket_buffers() { return true; }

std::size_t max_thread_name() { return 63; }

void name_this_thread(std::string_view name) {
  const std::string kept(name.substr(0, max_thread_name()));
  ::pthread_setname_np(kept.c_str());  // macOS names only the calling thread
}

bool fill_random(std::span<std::byte> out) {
  ::arc4random_buf(out.data(), out.size());  // never fails
  return true;
}

bool folder_ignores_case(const char* folder) {
  return ::pathconf(folder, _PC_CASE_SENSITIVE) == 0;  // 1: sensitive, -1: cannot tell
}

// A file system without extended attributes has none to lose. An access
// control list is no extended attribute on macOS: it is asked for apart.
bool has_extended_attributes(int fd) {
  const ssize_t listed = ::flistxattr(fd, nullptr, 0, 0);
  if (listed != 0 && !(listed < 0 && errno == ENOTSUP)) return true;
  acl_t acl = ::acl_get_fd_np(fd, ACL_TYPE_EXTENDED);
  if (acl == nullptr) return errno != ENOENT && errno != ENOTSUP;
  ::acl_free(acl);
  return true;
}

// The kernel refuses soft limits above OPEN_MAX even when the hard limit is
// unlimited.
unsigned long long settable_open_file_limit(unsigned long long hard_limit) {
  return std::min<unsigned long long>(hard_limit, 10240);
}

#else

int open_socket(int domain, int type, int protocol) { return ::socket(domain, type | SOCK_CLOEXEC, protocol); }

int accept_socket(int listener, struct sockaddr* address, socklen_t* length) {
  return ::accept4(listener, address, length, SOCK_NONBLOCK | SOCK_CLOEXEC);
}

int open_pipe(int fds[2]) { return ::pipe2(fds, O_CLOEXEC); }

ssize_t send_no_signal(int socket, const void* data, std::size_t size, int flags) {
  return ::send(socket, data, size, flags | MSG_NOSIGNAL);
}

ssize_t send_file_chunk(int socket, int file, std::size_t max_bytes) {
  return ::sendfile(socket, file, nullptr, max_bytes);
}

std::size_t unacknowledged_bytes(int socket) {
  int queued = 0;
  if (::ioctl(socket, SIOCOUTQ, &queued) != 0) return 0;
  return queued > 0 ? static_cast<std::size_t>(queued) : 0;
}

void enable_tcp_keep_alive(int socket, int idle_seconds, int interval_seconds, int probes) {
  const int on = 1;
  ::setsockopt(socket, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
  set_tcp_option(socket, TCP_KEEPIDLE, idle_seconds);
  set_tcp_option(socket, TCP_KEEPINTVL, interval_seconds);
  set_tcp_option(socket, TCP_KEEPCNT, probes);
}

bool wants_fixed_socket_buffers() { return false; }

std::size_t max_thread_name() { return 15; }

void name_this_thread(std::string_view name) {
  const std::string kept(name.substr(0, max_thread_name()));
  ::pthread_setname_np(::pthread_self(), kept.c_str());
}

bool fill_random(std::span<std::byte> out) {
  std::size_t done = 0;
  while (done < out.size()) {
    const ssize_t n = ::getrandom(out.data() + done, out.size() - done, 0);
    if (n > 0) {
      done += static_cast<std::size_t>(n);
    } else if (n == 0 || errno != EINTR) {
      break;  // no getrandom (an old kernel): the random device below
    }
  }
  if (done == out.size()) return true;
  const int fd = ::open("/dev/urandom", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  while (done < out.size()) {
    const ssize_t n = ::read(fd, out.data() + done, out.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  ::close(fd);
  return done == out.size();
}

// Case folding is an attribute of each ext4 (or f2fs) folder, inherited by
// the folders made inside it.
bool folder_ignores_case(const char* folder) {
  const int fd = ::open(folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  int flags = 0;
  const bool folded = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0 && (flags & FS_CASEFOLD_FL) != 0;
  ::close(fd);
  return folded;
}

// A file system without extended attributes has none to lose.
bool has_extended_attributes(int fd) {
  const ssize_t listed = ::flistxattr(fd, nullptr, 0);
  if (listed == 0) return false;
  return !(listed < 0 && errno == EOPNOTSUPP);
}

unsigned long long settable_open_file_limit(unsigned long long hard_limit) { return hard_limit; }

#endif

}  // namespace lumvar::platform

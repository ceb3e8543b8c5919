#pragma once
// The system calls whose form differs between Linux and macOS, each behind
// one function, so that the rest of the program is plain POSIX. Every
// platform branch of the program's system calls is in platform.cpp.

#include <sys/socket.h>
#include <sys/types.h>

#include <cstddef>
#include <span>
#include <string_view>

namespace lumvar::platform {

// socket(2) with close-on-exec set, so that a program the server starts (the
// browser for the footer link) inherits none of its sockets. -1 and errno on
// failure.
int open_socket(int domain, int type, int protocol);

// The next connection waiting on the non-blocking `listener`, itself
// non-blocking and close-on-exec; -1 and errno (EAGAIN when none waits).
int accept_socket(int listener, struct sockaddr* address, socklen_t* length);

// pipe(2) with close-on-exec set on both ends; 0, or -1 and errno.
int open_pipe(int fds[2]);

// send(2) that fails with EPIPE instead of raising SIGPIPE when the peer
// has gone, whatever the process does with that signal.
ssize_t send_no_signal(int socket, const void* data, std::size_t size, int flags);

// Sends up to `max_bytes` of `file`, from its current offset, to the
// connected `socket` without copying through user memory, and moves the
// file's offset past what was sent. Returns the bytes sent (0 at end of
// file), or -1 with errno: EAGAIN when a non-blocking socket is full and
// nothing was sent, EINVAL or ENOSYS when this file cannot be sent this way.
ssize_t send_file_chunk(int socket, int file, std::size_t max_bytes);

// Bytes written to `socket` that its peer has not acknowledged yet; 0 where
// the system cannot tell.
std::size_t unacknowledged_bytes(int socket);

// TCP keep-alive on `socket`: the first probe after `idle_seconds` of
// silence, then one every `interval_seconds`, and the connection fails after
// `probes` unanswered ones. Best effort: an option the system refuses keeps
// its default.
void enable_tcp_keep_alive(int socket, int idle_seconds, int interval_seconds, int probes);

// Whether listening sockets should be given fixed large buffers. Linux grows
// a connection's buffers by itself, and a fixed size would stop that; other
// systems start small and stay there.
bool wants_fixed_socket_buffers();

// The longest thread name the system keeps, in bytes.
std::size_t max_thread_name();
// Names the calling thread, cut to max_thread_name() bytes.
void name_this_thread(std::string_view name);

// Fills `out` from the system's cryptographic random source (it blocks only
// before the source is seeded at boot); false when the source is
// unavailable. What then happens is os_random's decision.
bool fill_random(std::span<std::byte> out);

// Whether the file system takes names in the existing folder `folder` (and
// in the folders to be made inside it) as equal when they differ only in
// letter case: a Mac's default volume does, and so does an ext4 folder with
// the case-folding attribute. False when the system cannot tell.
bool folder_ignores_case(const char* folder);

// Whether the open file `fd` carries anything beyond its owner, group and
// mode bits that a new file would not get: extended attributes (on Linux
// also its access control list, kept as one) or, on macOS, an access
// control list. True also when the system cannot tell.
bool has_extended_attributes(int fd);

// The highest soft limit of open files the system accepts, given the hard
// limit `hard_limit`.
unsigned long long settable_open_file_limit(unsigned long long hard_limit);

}  // namespace lumvar::platform

#pragma once
// TCP keep-alive for the engine's connections. Without it a peer that
// vanished without a FIN or RST (its network gone, the machine switched
// off) holds its connection for as long as nothing is sent to it; with it,
// the system notices after about a minute and a half of silence and fails
// the connection's pending reads.

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <asio/ip/tcp.hpp>

namespace lumvar::ftp {

inline constexpr int kKeepAliveIdleSeconds = 60;      // silence before the first probe
inline constexpr int kKeepAliveIntervalSeconds = 10;  // between unanswered probes
inline constexpr int kKeepAliveProbes = 3;            // unanswered probes that end it

// Best effort: a socket that refuses an option keeps the system's defaults.
inline void enable_keep_alive(asio::ip::tcp::socket& socket) {
  std::error_code ignored;
  socket.set_option(asio::socket_base::keep_alive(true), ignored);
  const int fd = socket.native_handle();
  auto set = [fd](int name, int value) { ::setsockopt(fd, IPPROTO_TCP, name, &value, sizeof value); };
#if defined(__APPLE__)
  set(TCP_KEEPALIVE, kKeepAliveIdleSeconds);
#else
  set(TCP_KEEPIDLE, kKeepAliveIdleSeconds);
#endif
  set(TCP_KEEPINTVL, kKeepAliveIntervalSeconds);
  set(TCP_KEEPCNT, kKeepAliveProbes);
}

}  // namespace lumvar::ftp

#pragma once
// TCP keep-alive for the engine's connections. Without it a peer that
// vanished without a FIN or RST (its network gone, the machine switched
// off) holds its connection for as long as nothing is sent to it; with it,
// the system notices after about a minute and a half of silence and fails
// the connection's pending reads.

#include <asio/ip/tcp.hpp>

#include "common/platform.hpp"

namespace lumvar::ftp {

inline constexpr int kKeepAliveIdleSeconds = 60;      // silence before the first probe
inline constexpr int kKeepAliveIntervalSeconds = 10;  // between unanswered probes
inline constexpr int kKeepAliveProbes = 3;            // unanswered probes that end it

// Best effort: a socket that refuses an option keeps the system's defaults.
inline void enable_keep_alive(asio::ip::tcp::socket& socket) {
  platform::enable_tcp_keep_alive(socket.native_handle(), kKeepAliveIdleSeconds, kKeepAliveIntervalSeconds,
                                  kKeepAliveProbes);
}

}  // namespace lumvar::ftp

#pragma once
// The engine's adjustable numbers. The defaults are what the program runs
// with and what the window tells the person; tests narrow them.

#include <chrono>
#include <cstddef>
#include <cstdint>

namespace lumvar::ftp {

struct EngineTuning {
  // Passive data connections listen on a port of this range.
  std::uint16_t passive_first = 50000;
  std::uint16_t passive_last = 50020;
  // A session with no command and no transfer progress for this long is closed.
  std::chrono::seconds idle_timeout{600};
  // Threads for the blocking file-system calls.
  std::size_t blocking_threads = 4;
  // Sessions of the whole server; 0: as many as the descriptor limit in
  // force at the start carries (a quarter of it, less a reserve).
  std::size_t max_sessions = 0;
  // Sessions of one client address (an IPv6 /64): room for a dozen clients
  // behind one NAT router, each with a dozen connections for parallel
  // transfers.
  std::size_t max_sessions_per_address = 128;
  // Passive ports one client address may hold at once; 0: half the range.
  std::size_t passive_ports_per_address = 0;
};

inline constexpr EngineTuning kEngineDefaults{};

}  // namespace lumvar::ftp

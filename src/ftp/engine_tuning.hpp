#pragma once
// The engine's adjustable numbers, in one place. The defaults are what the
// program runs with and what the window tells the person; tests narrow them.
// The whole struct travels from whoever starts a server to the engine.

#include <chrono>
#include <cstddef>
#include <cstdint>

#include "ftp/address_limits.hpp"

namespace lumvar::ftp {

struct EngineTuning {
  // Passive data connections listen on a port of this range; 0-0 is any
  // port the system gives (its ephemeral range).
  std::uint16_t passive_first = 50000;
  std::uint16_t passive_last = 50020;
  // A session with no command and no transfer progress for this long is closed.
  std::chrono::milliseconds idle_timeout{600'000};
  // Threads for the blocking file-system calls: the pool the server is
  // handed has this many, and so has the one it makes when none is handed
  // in. Long storage calls (digests) may take half of them at most, so
  // short ones always find a thread.
  std::size_t blocking_threads = 4;
  // Sessions of the whole server; 0: as many as the descriptor limit in
  // force at the start carries (a quarter of it, less a reserve).
  std::size_t max_sessions = 0;
  // Sessions of one client address (an IPv6 /64): room for a dozen clients
  // behind one NAT router, each with a dozen connections for parallel
  // transfers. A session over a cap is answered 421 and closed at once.
  std::size_t max_sessions_per_address = 128;
  // Passive ports one client address may hold at once; 0: half the range.
  std::size_t passive_ports_per_address = 0;
  // How failed logins of one client address are paced.
  LoginPolicy login_policy{};
  // How long a passive port waits for its client to connect, and an open
  // data connection for the command that uses it.
  std::chrono::milliseconds passive_wait{15'000};
  std::chrono::milliseconds data_command_wait{300'000};
  // How long a stop lets running transfers finish before cutting them.
  std::chrono::milliseconds shutdown_grace{1'000};
  // An upload writes its blocks on the I/O thread until one write takes
  // longer than this (the disk has fallen behind); the rest go to the
  // blocking pool.
  std::chrono::milliseconds slow_upload_write{20};
  // How often a running file transfer's meter is brought up to date; a
  // transfer shorter than this is never announced.
  std::chrono::milliseconds transfer_progress_tick{100};
  // Longest command line accepted, its CR LF included: room for a 4096-byte
  // path behind any verb. A longer line gets 500 "Command line too long" and
  // the connection is closed.
  std::size_t max_line_length = 8192;
};

inline constexpr EngineTuning kEngineDefaults{};

// Ports of the passive range, which the share of one client address is
// taken from. "Any port" counts as the system's ephemeral range of Linux's
// default (32768-60999).
constexpr std::size_t passive_port_count(const EngineTuning& t) {
  if (t.passive_first == 0 && t.passive_last == 0) return 60999 - 32768 + 1;
  return t.passive_last < t.passive_first ? 0 : static_cast<std::size_t>(t.passive_last - t.passive_first) + 1;
}

// After the grace period, the sessions whose transfers were cut get this
// long to write their 426 and 421 before their connections are closed.
inline constexpr std::chrono::milliseconds kLastReplies{250};

// The longest a stop of the engine takes, from the shutdown signal until
// every session is gone (a call stuck in the system is not waited for).
constexpr std::chrono::milliseconds engine_stop_bound(const EngineTuning& t) { return t.shutdown_grace + kLastReplies; }

}  // namespace lumvar::ftp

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
};

inline constexpr EngineTuning kEngineDefaults{};

}  // namespace lumvar::ftp

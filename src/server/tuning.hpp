#pragma once
// Engine settings that the program fixes but tests and the fixture program
// need to change.

#include <chrono>
#include <cstdint>

namespace lumvar {

inline constexpr std::uint16_t kPassiveFirstPort = 50000;
inline constexpr std::uint16_t kPassiveLastPort = 50020;
inline constexpr const char* kGreeting = "Lumvar FTP Server v0.1.0 hazır";

struct ServerTuning {
  std::uint16_t passive_first = kPassiveFirstPort;
  std::uint16_t passive_last = kPassiveLastPort;
  std::chrono::seconds idle_timeout{600};
};

}  // namespace lumvar

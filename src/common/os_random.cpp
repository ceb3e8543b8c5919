#include "common/os_random.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <limits>

#include <fmt/format.h>

#include "common/platform.hpp"

namespace lumvar {

void os_random_bytes(std::span<std::uint8_t> out) {
  // Keys, passwords and session ids depend on it: without the system's
  // source there is nothing sound to fall back to.
  if (platform::fill_random(std::as_writable_bytes(out))) return;
  std::fputs("lumvar: the operating system's random source is unavailable\n", stderr);
  std::abort();
}

std::uint32_t os_random_below(std::uint32_t bound) {
  // Reject the top values that would make some results more likely.
  const std::uint32_t limit =
      std::numeric_limits<std::uint32_t>::max() - std::numeric_limits<std::uint32_t>::max() % bound;
  for (;;) {
    std::uint8_t raw[4];
    os_random_bytes(raw);
    const std::uint32_t v = static_cast<std::uint32_t>(raw[0]) | static_cast<std::uint32_t>(raw[1]) << 8 |
                            static_cast<std::uint32_t>(raw[2]) << 16 |
                            static_cast<std::uint32_t>(raw[3]) << 24;
    if (v < limit) return v % bound;
  }
}

std::uint64_t os_random_u64() {
  std::array<std::uint8_t, 8> raw{};
  os_random_bytes(raw);
  std::uint64_t v = 0;
  for (std::uint8_t b : raw) v = v << 8 | b;
  return v;
}

std::string new_trace_id() { return fmt::format("{:016x}", os_random_u64()); }

std::string new_uuid_v4() {
  std::array<std::uint8_t, 16> b{};
  os_random_bytes(b);
  b[6] = static_cast<std::uint8_t>((b[6] & 0x0f) | 0x40);  // version 4
  b[8] = static_cast<std::uint8_t>((b[8] & 0x3f) | 0x80);  // RFC 4122 variant
  std::string out;
  for (std::size_t i = 0; i < b.size(); ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) out += '-';
    out += fmt::format("{:02x}", b[i]);
  }
  return out;
}

}  // namespace lumvar

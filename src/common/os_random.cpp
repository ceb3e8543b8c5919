#include "common/os_random.hpp"

#include <fcntl.h>
#include <unistd.h>
#if defined(__APPLE__)
#include <stdlib.h>
#endif

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <limits>

#include <fmt/format.h>

#include "common/unique_fd.hpp"

namespace lumvar {
namespace {

#if !defined(__APPLE__)
// getentropy hands out at most 256 bytes per call.
constexpr std::size_t kEntropyChunk = 256;

bool fill_from_getentropy(std::span<std::uint8_t> out) {
  while (!out.empty()) {
    const std::size_t n = std::min(out.size(), kEntropyChunk);
    if (::getentropy(out.data(), n) != 0) return false;
    out = out.subspan(n);
  }
  return true;
}

bool fill_from_urandom(std::span<std::uint8_t> out) {
  UniqueFd fd(::open("/dev/urandom", O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) return false;
  while (!out.empty()) {
    const ssize_t n = ::read(fd.get(), out.data(), out.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    out = out.subspan(static_cast<std::size_t>(n));
  }
  return true;
}
#endif

}  // namespace

void os_random_bytes(std::span<std::uint8_t> out) {
#if defined(__APPLE__)
  ::arc4random_buf(out.data(), out.size());  // never fails
  return;
#else
  if (fill_from_getentropy(out) || fill_from_urandom(out)) return;
#endif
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

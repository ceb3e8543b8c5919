#include "ftp/os_random.hpp"

#include <array>
#include <cstddef>
#include <cstring>
#include <random>

#include <fmt/format.h>

#if defined(__linux__)
#include <sys/random.h>
#elif defined(__APPLE__)
#include <stdlib.h>
#endif

namespace lumvar::ftp {
namespace {

void fill_random(void* out, std::size_t size) {
  auto* bytes = static_cast<unsigned char*>(out);
#if defined(__linux__)
  std::size_t done = 0;
  while (done < size) {
    ssize_t n = ::getrandom(bytes + done, size - done, 0);
    if (n <= 0) break;  // interrupted or unavailable: finish below
    done += static_cast<std::size_t>(n);
  }
  if (done == size) return;
  bytes += done;
  size -= done;
#elif defined(__APPLE__)
  ::arc4random_buf(bytes, size);
  return;
#endif
  std::random_device device;  // reads the system's random device
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<unsigned char>(device());
}

}  // namespace

std::uint64_t os_random_u64() {
  std::uint64_t v = 0;
  fill_random(&v, sizeof v);
  return v;
}

std::string new_trace_id() { return fmt::format("{:016x}", os_random_u64()); }

std::string new_uuid_v4() {
  std::array<unsigned char, 16> b{};
  fill_random(b.data(), b.size());
  b[6] = static_cast<unsigned char>((b[6] & 0x0f) | 0x40);  // version 4
  b[8] = static_cast<unsigned char>((b[8] & 0x3f) | 0x80);  // RFC 4122 variant
  std::string out;
  for (std::size_t i = 0; i < b.size(); ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) out += '-';
    out += fmt::format("{:02x}", b[i]);
  }
  return out;
}

std::vector<std::uint16_t> shuffled_ports(std::uint16_t first, std::uint16_t last) {
  std::vector<std::uint16_t> ports;
  if (last < first) return ports;
  for (std::uint32_t p = first; p <= last; ++p) ports.push_back(static_cast<std::uint16_t>(p));
  // Fisher-Yates with OS randomness; the tiny modulo bias does not matter here.
  for (std::size_t i = ports.size(); i > 1; --i) {
    std::size_t j = static_cast<std::size_t>(os_random_u64() % i);
    std::swap(ports[i - 1], ports[j]);
  }
  return ports;
}

}  // namespace lumvar::ftp

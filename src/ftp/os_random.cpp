#include "ftp/os_random.hpp"

#include <array>
#include <cstddef>
#include <cstring>
#include <numeric>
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

PortOrder random_port_order(std::uint16_t first, std::uint16_t last) {
  PortOrder order;
  if (last < first) return order;
  order.first = first;
  order.count = static_cast<std::uint32_t>(last - first) + 1;
  // One draw of OS randomness per set-up: a random starting point and a
  // random step coprime with the range size, which visits every port once.
  // (A full shuffle cost one random draw per port, milliseconds per PASV.)
  const std::uint64_t r = os_random_u64();
  order.start = static_cast<std::uint32_t>(r % order.count);
  std::uint32_t step = order.count > 1 ? static_cast<std::uint32_t>((r >> 32) % order.count) : 1;
  while (step == 0 || std::gcd(step, order.count) != 1) step = step + 1 >= order.count ? 1 : step + 1;
  order.step = step;
  return order;
}

std::uint16_t PortOrder::at(std::uint32_t i) const {
  const std::uint64_t index = (start + std::uint64_t{step} * i) % count;
  return static_cast<std::uint16_t>(first + index);
}

}  // namespace lumvar::ftp

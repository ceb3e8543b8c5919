#pragma once
// Random values from the operating system's random source.

#include <cstdint>
#include <string>

namespace lumvar::ftp {

std::uint64_t os_random_u64();

// A session's trace identifier: 64 random bits as 16 lower-case hex digits.
std::string new_trace_id();

// A random version-4 UUID in its 36-character lower-case hyphenated form.
std::string new_uuid_v4();

// Every port of a range once, in a random order, without listing them.
struct PortOrder {
  std::uint16_t first = 0;
  std::uint32_t count = 0;  // ports in the range; at(0) .. at(count - 1)
  std::uint32_t start = 0;
  std::uint32_t step = 1;

  std::uint16_t at(std::uint32_t i) const;
};

PortOrder random_port_order(std::uint16_t first, std::uint16_t last);

}  // namespace lumvar::ftp

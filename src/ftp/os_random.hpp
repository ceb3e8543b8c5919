#pragma once
// Random values from the operating system's random source.

#include <cstdint>
#include <string>
#include <vector>

namespace lumvar::ftp {

std::uint64_t os_random_u64();

// A session's trace identifier: 64 random bits as 16 lower-case hex digits.
std::string new_trace_id();

// A random version-4 UUID in its 36-character lower-case hyphenated form.
std::string new_uuid_v4();

// Every port of [first, last] once, in a random order.
std::vector<std::uint16_t> shuffled_ports(std::uint16_t first, std::uint16_t last);

}  // namespace lumvar::ftp

#pragma once
// Random values from the operating system's random source, the only source
// the program draws from. When that source is unusable the process stops
// with a message: every use (default passwords, trace ids, upload names,
// passive port order) is worse guessable than not served.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace lumvar {

// Fills `out` from the operating system's random source.
void os_random_bytes(std::span<std::uint8_t> out);

// A uniformly distributed number in [0, bound), bound > 0, without modulo bias.
std::uint32_t os_random_below(std::uint32_t bound);

std::uint64_t os_random_u64();

// A trace identifier: 64 random bits as 16 lower-case hex digits.
std::string new_trace_id();

// A random version-4 UUID in its 36-character lower-case hyphenated form.
std::string new_uuid_v4();

}  // namespace lumvar

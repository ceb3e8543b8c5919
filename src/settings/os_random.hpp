#pragma once
// Random numbers from the operating system's random source.

#include <cstddef>
#include <cstdint>
#include <span>

namespace lumvar {

// Fills `out` from the operating system's random source. Aborts the process
// when that source is unusable: a guessable secret is worse than no start.
void os_random_bytes(std::span<std::uint8_t> out);

// A uniformly distributed number in [0, bound), bound > 0, without modulo bias.
std::uint32_t os_random_below(std::uint32_t bound);

}  // namespace lumvar

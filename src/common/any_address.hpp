#pragma once
// The listen address that means every IPv4 interface of the machine.

namespace lumvar {

inline constexpr const char* kAnyIpv4Address = "0.0.0.0";

}  // namespace lumvar

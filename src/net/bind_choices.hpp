#pragma once
// The listen-address choices offered in the window, their labels, and the
// host shown in example addresses.

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace lumvar {

// One listen-address choice: dotted IPv4 text.
using BindChoice = std::string;

// "Tüm Arayüzler (0.0.0.0)", "Yerel Makine (127.0.0.1)" or "Ağ Arayüzü ({})".
std::string bind_label(const std::string& address);

// The LAN address of this machine (the local address of a UDP socket
// connected toward a public address; no packet is sent), or 127.0.0.1.
std::string detect_lan_ip();

// For exactly "0.0.0.0" the detected LAN address; otherwise the text itself.
std::string display_host(const std::string& bind_ip);
// The same with a LAN address detected earlier; opens no socket.
std::string display_host(const std::string& bind_ip, const std::string& lan_ip);

// 0.0.0.0, 127.0.0.1, the LAN address and the IPv4 addresses of the host
// name, without duplicates, in byte order.
std::vector<BindChoice> discover_bind_choices();

// The IPv4 addresses the system resolver gives for a host name, in answer order.
std::vector<std::string> resolve_ipv4(const std::string& host);

// The list from its inputs: the detected LAN address, the output of
// `hostname` (nothing when it could not be run or failed), and the resolver.
// An IPv4 host text is added as it is, an IPv6 one adds nothing, anything
// else is resolved.
std::vector<BindChoice> assemble_bind_choices(
    const std::string& lan_ip, const std::optional<std::string>& hostname_output,
    const std::function<std::vector<std::string>(const std::string&)>& resolve);

}  // namespace lumvar

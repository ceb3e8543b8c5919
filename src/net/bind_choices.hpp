#pragma once
// The listen-address choices offered in the window and their labels.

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

// 0.0.0.0, 127.0.0.1, the LAN address and the IPv4 addresses of the host
// name, without duplicates, in byte order.
std::vector<BindChoice> discover_bind_choices();

// The IPv4 addresses the system resolver gives for a host name, in answer order.
std::vector<std::string> resolve_ipv4(const std::string& host);

// The IPv4 addresses of this machine's interfaces that are up, loopback
// left out, in the order the system lists them.
std::vector<std::string> interface_ipv4_addresses();

// Whether `host` is a multicast DNS name (".local", any letter case, with
// or without the final dot). A Mac's host name usually is one.
bool is_mdns_name(const std::string& host);

// How the host name's addresses are found. On macOS, resolving a ".local"
// name is multicast DNS on the local network, which needs the user's Local
// Network permission; the answer would be this machine's own interface
// addresses, so they are read from the interfaces instead and the program
// asks for no permission it does not need. Other names, and every name
// elsewhere, go to the system resolver.
enum class LocalNames { Resolve, FromInterfaces };
#if defined(__APPLE__)
inline constexpr LocalNames kLocalNames = LocalNames::FromInterfaces;
#else
inline constexpr LocalNames kLocalNames = LocalNames::Resolve;
#endif

using AddressLookup = std::function<std::vector<std::string>(const std::string&)>;

// The host name's IPv4 addresses: from `interfaces` for a ".local" name when
// `mode` says so, otherwise from `resolve`.
std::vector<std::string> host_ipv4_addresses(const std::string& host, LocalNames mode, const AddressLookup& resolve,
                                             const std::function<std::vector<std::string>()>& interfaces);

// The list from its inputs: the detected LAN address, the output of
// `hostname` (nothing when it could not be run or failed), and the resolver.
// An IPv4 host text is added as it is, an IPv6 one adds nothing, anything
// else is resolved.
std::vector<BindChoice> assemble_bind_choices(
    const std::string& lan_ip, const std::optional<std::string>& hostname_output,
    const std::function<std::vector<std::string>(const std::string&)>& resolve);

}  // namespace lumvar

#pragma once
// How a listen address and port are written in the window's texts and in
// the access address a person pastes into an FTP client.

#include <cstdint>
#include <string>

namespace lumvar {

// An address as it stands before ":port": IPv6 addresses in brackets, so
// the port stays apart and the access address is a valid one.
std::string url_host(const std::string& address);

// "address:port" with `url_host`.
std::string host_port_text(const std::string& address, std::uint16_t port);
// The same with the port as the person typed it.
std::string host_port_text(const std::string& address, const std::string& port);

// "ftp://address:port" with `url_host`.
std::string access_url(const std::string& address, std::uint16_t port);
std::string access_url(const std::string& address, const std::string& port);

// The host of an access address: for exactly "0.0.0.0" (every interface)
// this machine's LAN address, otherwise the listen address itself.
std::string display_host(const std::string& bind_ip, const std::string& lan_ip);

}  // namespace lumvar

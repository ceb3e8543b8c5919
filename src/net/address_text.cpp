/*
 * Turns addresses and ports into display text: the overloads taking a numeric port convert it and
 * call the string ones, and the bracketing is decided in one place, url_host.
 */
#include "net/address_text.hpp"

#include <fmt/core.h>

#include "common/any_address.hpp"

namespace lumvar {

std::string url_host(const std::string& address) {
  // Dotted IPv4 text has no colon and IPv6 text does, so "::1" with port 21 becomes "[::1]:21".
  return address.find(':') != std::string::npos ? fmt::format("[{}]", address) : address;
}

std::string host_port_text(const std::string& address, std::uint16_t port) {
  return host_port_text(address, std::to_string(port));
}

std::string host_port_text(const std::string& address, const std::string& port) {
  return fmt::format("{}:{}", url_host(address), port);
}

std::string access_url(const std::string& address, std::uint16_t port) {
  return access_url(address, std::to_string(port));
}

std::string access_url(const std::string& address, const std::string& port) {
  return fmt::format("ftp://{}", host_port_text(address, port));
}

std::string display_host(const std::string& bind_ip, const std::string& lan_ip) {
  return bind_ip == kAnyIpv4Address ? lan_ip : bind_ip;
}

}  // namespace lumvar

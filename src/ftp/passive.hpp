#pragma once
// Passive data ports: choosing and binding one.

#include <cstdint>
#include <string>
#include <system_error>

#include <asio/any_io_executor.hpp>
#include <asio/ip/address.hpp>
#include <asio/ip/tcp.hpp>

#include "common/result.hpp"

namespace lumvar::ftp {

// Every port of a range once, in a random order, without listing them.
struct PortOrder {
  std::uint16_t first = 0;
  std::uint32_t count = 0;  // ports in the range; at(0) .. at(count - 1)
  std::uint32_t start = 0;
  std::uint32_t step = 1;

  std::uint16_t at(std::uint32_t i) const;
};

PortOrder random_port_order(std::uint16_t first, std::uint16_t last);

// An IPv4-mapped IPv6 address as the IPv4 address it stands for.
asio::ip::address plain_address(const asio::ip::address& a);

// "a.b.c.d:port", or "[v6]:port".
std::string endpoint_text(const asio::ip::tcp::endpoint& ep);

struct PassiveListener {
  asio::ip::tcp::acceptor acceptor;
  std::uint16_t port = 0;
};

// Binds a listening socket on `local_ip` at a port of [first, last]. Every
// port of the range is tried once, in a random order, so this fails only
// when every port is really taken. The range 0-0 is any port the system
// gives; `port` is the one really bound.
Result<PassiveListener, std::error_code> open_passive_acceptor(
    const asio::any_io_executor& ex, const asio::ip::address& local_ip, std::uint16_t first,
    std::uint16_t last);

// Whether a connection is waiting in `acceptor`'s queue, not yet accepted.
bool connection_waiting(asio::ip::tcp::acceptor& acceptor);


}  // namespace lumvar::ftp

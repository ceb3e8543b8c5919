#include "ftp/passive.hpp"

#include <poll.h>
#include <sys/socket.h>

#include <numeric>

#include <fmt/format.h>

#include <asio/socket_base.hpp>

#include "common/os_random.hpp"
#include "common/platform.hpp"

namespace lumvar::ftp {

namespace {
// Large buffers for fast transfers, set before listen so that accepted data
// connections inherit them and the window scale they allow. Linux is left
// alone: it grows buffers to several MiB by itself, and a fixed size would
// both stop that and be capped at the much smaller rmem_max/wmem_max.
constexpr int kDataSocketBuffer = 4 * 1024 * 1024;
}  // namespace

asio::ip::address plain_address(const asio::ip::address& a) {
  if (a.is_v6() && a.to_v6().is_v4_mapped())
    return asio::ip::make_address_v4(asio::ip::v4_mapped, a.to_v6());
  return a;
}

std::string endpoint_text(const asio::ip::tcp::endpoint& ep) {
  auto ip = plain_address(ep.address());
  if (ip.is_v6()) return fmt::format("[{}]:{}", ip.to_string(), ep.port());
  return fmt::format("{}:{}", ip.to_string(), ep.port());
}

PortOrder random_port_order(std::uint16_t first, std::uint16_t last) {
  PortOrder order;
  if (last < first) return order;
  order.first = first;
  order.count = static_cast<std::uint32_t>(last - first) + 1;
  // One draw of OS randomness per set-up: a random starting point and a
  // random step coprime with the range size, which visits every port once.
  // (A full shuffle cost one random draw per port, milliseconds per PASV.)
  const std::uint64_t r = lumvar::os_random_u64();
  order.start = static_cast<std::uint32_t>(r % order.count);
  std::uint32_t step = order.count > 1 ? static_cast<std::uint32_t>((r >> 32) % order.count) : 1;
  while (step == 0 || std::gcd(step, order.count) != 1) step = step + 1 >= order.count ? 1 : step + 1;
  order.step = step;
  return order;
}

std::uint16_t PortOrder::at(std::uint32_t i) const {
  const std::uint64_t index = (start + std::uint64_t{step} * i) % count;
  return static_cast<std::uint16_t>(first + index);
}

Result<PassiveListener, std::error_code> open_passive_acceptor(
    const asio::any_io_executor& ex, const asio::ip::address& local_ip, std::uint16_t first,
    std::uint16_t last) {
  std::error_code last_error = asio::error::address_in_use;
  const PortOrder order = random_port_order(first, last);
  for (std::uint32_t i = 0; i < order.count; ++i) {
    const std::uint16_t port = order.at(i);
    asio::ip::tcp::acceptor acceptor(ex);
    asio::ip::tcp::endpoint ep(local_ip, port);
    std::error_code ec;
    acceptor.open(ep.protocol(), ec);
    if (ec) return unexpected(ec);  // no socket at all: another port will not help
    acceptor.set_option(asio::socket_base::reuse_address(true), ec);
    // Its connections are taken with accept(2) without waiting when their
    // command comes, and by the reactor only when one is late.
    acceptor.non_blocking(true, ec);
    if (platform::wants_fixed_socket_buffers()) {
      acceptor.set_option(asio::socket_base::receive_buffer_size(kDataSocketBuffer), ec);
      acceptor.set_option(asio::socket_base::send_buffer_size(kDataSocketBuffer), ec);
    }
    ec.clear();
    acceptor.bind(ep, ec);
    if (!ec) acceptor.listen(1024, ec);
    // The port really bound: the system's choice when the range is "any port".
    const std::uint16_t bound = ec ? 0 : acceptor.local_endpoint(ec).port();
    if (!ec) return PassiveListener{std::move(acceptor), bound};
    last_error = ec;
  }
  return unexpected(last_error);
}

bool connection_waiting(asio::ip::tcp::acceptor& acceptor) {
  if (!acceptor.is_open()) return false;
  pollfd p{acceptor.native_handle(), POLLIN, 0};
  return ::poll(&p, 1, 0) == 1 && (p.revents & POLLIN) != 0;
}

}  // namespace lumvar::ftp

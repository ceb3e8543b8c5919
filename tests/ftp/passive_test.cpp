/*
 * Checks the random order in which the ports of a range are tried, and the opening of a listening
 * socket on a port the system picks. The order tests open no sockets.
 */
#include "ftp/passive.hpp"

#include <ostream>
#include <set>

#include <asio/io_context.hpp>
#include <string>

#include <gtest/gtest.h>

namespace lumvar::ftp {
namespace {

struct RangeCase {
  std::uint16_t first;
  std::uint16_t last;
};

// GoogleTest finds this by argument lookup and shows a failing range as "50000-50020" instead of
// raw bytes.
void PrintTo(const RangeCase& c, std::ostream* os) { *os << c.first << "-" << c.last; }

// Test names may hold only letters, digits and underscores, hence "_to_" rather than a dash.
std::string range_name(const ::testing::TestParamInfo<RangeCase>& info) {
  return std::to_string(info.param.first) + "_to_" + std::to_string(info.param.last);
}

class PortOrderTest : public ::testing::TestWithParam<RangeCase> {};

TEST_P(PortOrderTest, VisitsEveryPortOfTheRangeOnce) {
  const auto [first, last] = GetParam();
  for (int draw = 0; draw < 20; ++draw) {
    PortOrder order = random_port_order(first, last);
    ASSERT_EQ(order.count, static_cast<std::uint32_t>(last - first) + 1);
    std::set<std::uint16_t> seen;
    for (std::uint32_t i = 0; i < order.count; ++i) {
      std::uint16_t p = order.at(i);
      EXPECT_GE(p, first);
      EXPECT_LE(p, last);
      seen.insert(p);
    }
    // All ports lie within the bounds, so as many distinct ones as the range holds means none was
    // missed or repeated.
    EXPECT_EQ(seen.size(), order.count);
  }
}

INSTANTIATE_TEST_SUITE_P(Ranges, PortOrderTest,
                         ::testing::Values(RangeCase{50000, 50000}, RangeCase{50000, 50001},
                                           RangeCase{50000, 50020}, RangeCase{46000, 49999},
                                           RangeCase{1, 65535}),
                         range_name);

// The range 0-0 takes any port the system gives, and tells which.
TEST(PassiveAcceptor, AnyPortReportsThePortReallyBound) {
  asio::io_context io;
  auto first = open_passive_acceptor(io.get_executor(), asio::ip::make_address("127.0.0.1"), 0, 0);
  auto second = open_passive_acceptor(io.get_executor(), asio::ip::make_address("127.0.0.1"), 0, 0);
  ASSERT_TRUE(first.ok());
  ASSERT_TRUE(second.ok());
  EXPECT_NE(first->port, 0);
  EXPECT_EQ(first->port, first->acceptor.local_endpoint().port());
  // Both acceptors are still open here, so the system cannot give the same port twice.
  EXPECT_NE(first->port, second->port);
}

TEST(PortOrder, EmptyRangeHasNoPorts) { EXPECT_EQ(random_port_order(50001, 50000).count, 0u); }

TEST(PortOrder, OrderVariesBetweenDraws) {
  std::set<std::uint16_t> firsts;
  for (int i = 0; i < 50; ++i) firsts.insert(random_port_order(50000, 50999).at(0));
  EXPECT_GT(firsts.size(), 1u);
}

}  // namespace
}  // namespace lumvar::ftp

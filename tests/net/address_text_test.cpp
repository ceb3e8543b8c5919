/*
 * Checks how addresses are written for people and links: IPv6 goes in brackets before a port, and
 * the any-address is shown as the LAN address.
 */
#include <gtest/gtest.h>

#include "net/address_text.hpp"

namespace lumvar {
namespace {

TEST(AddressText, BracketsOnlyIpv6) {
  EXPECT_EQ(url_host("127.0.0.1"), "127.0.0.1");
  EXPECT_EQ(url_host("::1"), "[::1]");
  EXPECT_EQ(url_host("fe80::1:2"), "[fe80::1:2]");
  EXPECT_EQ(host_port_text("0.0.0.0", 2121), "0.0.0.0:2121");
  EXPECT_EQ(host_port_text("::", 21), "[::]:21");
  EXPECT_EQ(access_url("192.0.2.7", 2121), "ftp://192.0.2.7:2121");
  EXPECT_EQ(access_url("::1", 2121), "ftp://[::1]:2121");
}

TEST(AddressText, OnlyExactAnyAddressShowsTheLanAddress) {
  EXPECT_EQ(display_host("127.0.0.1", "192.168.1.20"), "127.0.0.1");
  EXPECT_EQ(display_host(" 0.0.0.0", "192.168.1.20"), " 0.0.0.0");
  EXPECT_EQ(display_host("::1", "192.168.1.20"), "::1");
  EXPECT_EQ(display_host("0.0.0.0", "192.168.1.20"), "192.168.1.20");
}

}  // namespace
}  // namespace lumvar

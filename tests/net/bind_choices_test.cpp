#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <algorithm>
#include <string>
#include <vector>

#include "net/bind_choices.hpp"
#include "net/command.hpp"

namespace lumvar {
namespace {

using Strings = std::vector<std::string>;

TEST(BindLabel, Table) {
  EXPECT_EQ(bind_label("0.0.0.0"), "Tüm Arayüzler (0.0.0.0)");
  EXPECT_EQ(bind_label("127.0.0.1"), "Yerel Makine (127.0.0.1)");
  EXPECT_EQ(bind_label("192.168.1.20"), "Ağ Arayüzü (192.168.1.20)");
  EXPECT_EQ(bind_label(" 0.0.0.0"), "Ağ Arayüzü ( 0.0.0.0)");
  EXPECT_EQ(bind_label(""), "Ağ Arayüzü ()");
}

TEST(DisplayHost, OnlyExactAnyAddressIsReplaced) {
  EXPECT_EQ(display_host("127.0.0.1"), "127.0.0.1");
  EXPECT_EQ(display_host(" 0.0.0.0"), " 0.0.0.0");
  EXPECT_EQ(display_host("::1"), "::1");
  EXPECT_EQ(display_host("0.0.0.0"), detect_lan_ip());
}

TEST(DetectLanIp, GivesAnIpv4Address) {
  const std::string ip = detect_lan_ip();
  in_addr addr{};
  EXPECT_EQ(::inet_pton(AF_INET, ip.c_str(), &addr), 1) << ip;
  EXPECT_NE(ip, "0.0.0.0");
}

struct AssembleCase {
  const char* title;
  std::string lan;
  std::optional<std::string> hostname;
  Strings resolved;  // what the fake resolver answers
  Strings expected;
  bool resolver_called;
};

TEST(AssembleBindChoices, Table) {
  const std::vector<AssembleCase> cases{
      {"typical LAN", "192.168.1.20", "mac-mini\n", {"192.168.1.20"},
       {"0.0.0.0", "127.0.0.1", "192.168.1.20"}, true},
      {"no network", "127.0.0.1", std::nullopt, {}, {"0.0.0.0", "127.0.0.1"}, false},
      {"byte order, 10. before 127.", "10.0.0.7", "host", {"192.168.0.3", "10.0.0.7", "172.16.0.1"},
       {"0.0.0.0", "10.0.0.7", "127.0.0.1", "172.16.0.1", "192.168.0.3"}, true},
      {"several answers, each once", "127.0.0.1", "h", {"10.1.1.1", "10.1.1.1", "9.9.9.9"},
       {"0.0.0.0", "10.1.1.1", "127.0.0.1", "9.9.9.9"}, true},
      {"host name is IPv4 text", "127.0.0.1", " 172.20.0.5 \n", {}, {"0.0.0.0", "127.0.0.1", "172.20.0.5"},
       false},
      {"host name is IPv6 text", "127.0.0.1", "fe80::1\n", {}, {"0.0.0.0", "127.0.0.1"}, false},
      {"empty output", "127.0.0.1", " \n", {}, {"0.0.0.0", "127.0.0.1"}, false},
      {"failed resolution", "127.0.0.1", "nowhere", {}, {"0.0.0.0", "127.0.0.1"}, true},
  };
  for (const AssembleCase& c : cases) {
    bool called = false;
    std::string asked;
    auto fake = [&](const std::string& host) {
      called = true;
      asked = host;
      return c.resolved;
    };
    EXPECT_EQ(assemble_bind_choices(c.lan, c.hostname, fake), c.expected) << c.title;
    EXPECT_EQ(called, c.resolver_called) << c.title;
    if (called) {
      EXPECT_EQ(asked.find_first_of(" \n"), std::string::npos) << "the host text is trimmed: " << c.title;
    }
  }
}

TEST(DiscoverBindChoices, HoldsTheFixedEntriesSortedWithoutDuplicates) {
  const auto list = discover_bind_choices();
  ASSERT_GE(list.size(), 2u);
  EXPECT_EQ(list[0], "0.0.0.0");
  EXPECT_NE(std::find(list.begin(), list.end(), "127.0.0.1"), list.end());
  EXPECT_NE(std::find(list.begin(), list.end(), detect_lan_ip()), list.end());
  for (std::size_t i = 1; i < list.size(); ++i) EXPECT_LT(list[i - 1], list[i]);
}

TEST(ResolveIpv4, Localhost) {
  const auto answers = resolve_ipv4("localhost");
  ASSERT_FALSE(answers.empty());
  for (const auto& a : answers) {
    in_addr addr{};
    EXPECT_EQ(::inet_pton(AF_INET, a.c_str(), &addr), 1) << a;
  }
  EXPECT_TRUE(resolve_ipv4("no-such-host.invalid").empty());
}

TEST(CaptureCommandOutput, OutputStatusAndMissingProgram) {
  EXPECT_EQ(capture_command_output({"printf", "a b\\n"}), std::optional<std::string>("a b\n"));
  // Arguments are not read by a shell.
  EXPECT_EQ(capture_command_output({"echo", "$HOME;", "|x"}), std::optional<std::string>("$HOME; |x\n"));
  EXPECT_EQ(capture_command_output({"false"}), std::nullopt);
  EXPECT_EQ(capture_command_output({"lumvar-no-such-command"}), std::nullopt);
  EXPECT_EQ(capture_command_output({}), std::nullopt);
  EXPECT_TRUE(capture_command_output({"hostname"}).has_value());
}

}  // namespace
}  // namespace lumvar

/*
 * Checks how the list of addresses a server can listen on is put together. The list joins two
 * fixed entries, the detected LAN address and the addresses of the machine's own host name, sorted
 * as text without duplicates. The host name comes from a command's output, and its addresses from
 * a resolver or, for ".local" names on a Mac, from the network interfaces. Most tests pass in
 * fakes for these sources to get fixed answers; the others ask the real machine and check just the
 * form of the result.
 */
#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <algorithm>
#include <string>
#include <vector>

#include "net/bind_choices.hpp"
#include "net/program_output.hpp"

namespace lumvar {
namespace {

using Strings = std::vector<std::string>;

// The two special labels need the exact text; anything else, even an empty string, is labelled as
// a network interface.
TEST(BindLabel, Table) {
  EXPECT_EQ(bind_label("0.0.0.0"), "Tüm Arayüzler (0.0.0.0)");
  EXPECT_EQ(bind_label("127.0.0.1"), "Yerel Makine (127.0.0.1)");
  EXPECT_EQ(bind_label("192.168.1.20"), "Ağ Arayüzü (192.168.1.20)");
  EXPECT_EQ(bind_label(" 0.0.0.0"), "Ağ Arayüzü ( 0.0.0.0)");
  EXPECT_EQ(bind_label(""), "Ağ Arayüzü ()");
}

TEST(DetectLanIp, GivesAnIpv4Address) {
  const std::string ip = detect_lan_ip();
  in_addr addr{};
  // inet_pton returns 1 only for well-formed dotted IPv4 text.
  EXPECT_EQ(::inet_pton(AF_INET, ip.c_str(), &addr), 1) << ip;
  EXPECT_NE(ip, "0.0.0.0");
}

struct AssembleCase {
  const char* title;
  std::string lan;
  // Raw command output, line break included; nullopt when there is none.
  std::optional<std::string> hostname;
  Strings resolved;  // what the fake resolver answers
  Strings expected;
  // False when the name is missing, blank or already an address, since there is nothing to look
  // up.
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
    // Records the name it is asked for, so that the call itself and the trimming can be checked:
    // "mac-mini\n" must arrive as "mac-mini".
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

// Case and one final dot make no difference, but a label must stand before ".local", and ".local"
// must be the end of the name.
TEST(LocalNames, MulticastNames) {
  for (const char* name : {"mac.local", "Ayses-MacBook-Pro.local", "MAC.LOCAL", "mac.local."}) {
    EXPECT_TRUE(is_mdns_name(name)) << name;
  }
  for (const char* name : {"local", ".local", "mac.localdomain", "mac.lan", "mac", "local.example.com", ""}) {
    EXPECT_FALSE(is_mdns_name(name)) << name;
  }
}

// A Mac's host name is usually "<name>.local". Resolving it would be
// multicast DNS, which macOS lets an app do only with the user's Local
// Network permission; the interface addresses are the same answer.
TEST(LocalNames, MacAnswersLocalNamesFromTheInterfaces) {
  struct Row {
    const char* host;
    LocalNames mode;
    bool resolver_asked;
  };
  const Row rows[] = {
      {"ayse.local", LocalNames::FromInterfaces, false},
      {"AYSE.LOCAL.", LocalNames::FromInterfaces, false},
      {"ayse.example.com", LocalNames::FromInterfaces, true},
      {"ayse.local", LocalNames::Resolve, true},
      {"ayse", LocalNames::Resolve, true},
  };
  for (const Row& row : rows) {
    // Exactly one source may be asked for each row. The two fakes return different addresses, so
    // the result also shows which one was used.
    int resolver_calls = 0, interface_calls = 0;
    const Strings got = host_ipv4_addresses(
        row.host, row.mode,
        [&](const std::string&) {
          ++resolver_calls;
          return Strings{"10.0.0.9"};
        },
        [&] {
          ++interface_calls;
          return Strings{"192.168.1.20", "10.0.0.7"};
        });
    EXPECT_EQ(resolver_calls, row.resolver_asked ? 1 : 0) << row.host;
    EXPECT_EQ(interface_calls, row.resolver_asked ? 0 : 1) << row.host;
    EXPECT_EQ(got, row.resolver_asked ? Strings{"10.0.0.9"} : Strings({"192.168.1.20", "10.0.0.7"})) << row.host;
  }
#if defined(__APPLE__)
  EXPECT_EQ(kLocalNames, LocalNames::FromInterfaces);
#else
  EXPECT_EQ(kLocalNames, LocalNames::Resolve);
#endif
}

// No resolver is passed, as a ".local" name in this mode is answered by the interfaces. When both
// sources give the same address, the finished list must be the same too.
TEST(LocalNames, TheListKeepsTheEntriesOfAResolvedName) {
  const auto from_interfaces = [](const std::string& host) {
    return host_ipv4_addresses(host, LocalNames::FromInterfaces, nullptr, [] { return Strings{"192.168.1.20"}; });
  };
  const auto resolved = [](const std::string&) { return Strings{"192.168.1.20"}; };
  EXPECT_EQ(assemble_bind_choices("192.168.1.20", "ayse.local\n", from_interfaces),
            assemble_bind_choices("192.168.1.20", "ayse.local\n", resolved));
  EXPECT_EQ(assemble_bind_choices("127.0.0.1", "ayse.local\n", from_interfaces),
            (Strings{"0.0.0.0", "127.0.0.1", "192.168.1.20"}));
}

TEST(InterfaceAddresses, DottedIpv4WithoutLoopback) {
  for (const std::string& address : interface_ipv4_addresses()) {
    in_addr parsed{};
    EXPECT_EQ(::inet_pton(AF_INET, address.c_str(), &parsed), 1) << address;
    EXPECT_NE(address.rfind("127.", 0), 0u) << address;
  }
}

TEST(DiscoverBindChoices, HoldsTheFixedEntriesSortedWithoutDuplicates) {
  const auto list = discover_bind_choices();
  ASSERT_GE(list.size(), 2u);
  EXPECT_EQ(list[0], "0.0.0.0");
  EXPECT_NE(std::find(list.begin(), list.end(), "127.0.0.1"), list.end());
  EXPECT_NE(std::find(list.begin(), list.end(), detect_lan_ip()), list.end());
  // Strictly rising neighbours prove both the order and the absence of duplicates.
  for (std::size_t i = 1; i < list.size(); ++i) EXPECT_LT(list[i - 1], list[i]);
}

TEST(ResolveIpv4, Localhost) {
  const auto answers = resolve_ipv4("localhost");
  ASSERT_FALSE(answers.empty());
  for (const auto& a : answers) {
    in_addr addr{};
    EXPECT_EQ(::inet_pton(AF_INET, a.c_str(), &addr), 1) << a;
  }
  // The ".invalid" ending is reserved and has no addresses, so the failed lookup must give an
  // empty list.
  EXPECT_TRUE(resolve_ipv4("no-such-host.invalid").empty());
}

TEST(CaptureCommandOutput, OutputStatusAndMissingProgram) {
  // The program receives a backslash and an n; printf itself turns them into the line break.
  EXPECT_EQ(capture_command_output({"printf", "a b\\n"}), std::optional<std::string>("a b\n"));
  // Arguments are not read by a shell.
  EXPECT_EQ(capture_command_output({"echo", "$HOME;", "|x"}), std::optional<std::string>("$HOME; |x\n"));
  // A program that runs but exits with a failure status gives no output at all, the same answer as
  // a missing program or an empty command.
  EXPECT_EQ(capture_command_output({"false"}), std::nullopt);
  EXPECT_EQ(capture_command_output({"lumvar-no-such-command"}), std::nullopt);
  EXPECT_EQ(capture_command_output({}), std::nullopt);
  EXPECT_TRUE(capture_command_output({"hostname"}).has_value());
}

}  // namespace
}  // namespace lumvar

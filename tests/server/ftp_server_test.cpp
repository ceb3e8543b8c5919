/*
 * Runs the server in a Worker and checks the events it reports: the serving text with its port,
 * the failure texts and the closing log line. Each test validates settings, starts a Worker with
 * its own passive port range, and looks at the events that come back. The settings ask for port 0,
 * so the system picks a free port, which the IPv6 test reads back from the serving event.
 */
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "common/platform.hpp"
#include "common/unique_fd.hpp"
#include "server/ftp_server.hpp"
#include "support/ftp_client.hpp"
#include "support/temp_dir.hpp"
#include "support/worker.hpp"

namespace lumvar {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Binding decides, not opening: a machine can create IPv6 sockets while ::1 is not configured. The
// port stays 0 from the zeroed address, so the check cannot clash with a port in use.
bool ipv6_loopback_available() {
  UniqueFd fd(platform::open_socket(AF_INET6, SOCK_STREAM, 0));
  if (!fd.valid()) return false;
  sockaddr_in6 addr{};
  addr.sin6_family = AF_INET6;
  addr.sin6_addr = in6addr_loopback;
  return ::bind(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
}

using test::Worker;

class FtpServerTest : public ::testing::Test {
 protected:
  ServerSettings settings(const std::string& ip) {
    auto s = validate_settings(ip, "0", root_.path().string(), {{"ali", "gizli", "", true}});
    EXPECT_TRUE(s.ok());
    return *s;
  }

  test::TempDir root_{"lumvar-ftp-server"};
};

TEST_F(FtpServerTest, Ipv6ListenAddressServesWithBracketedAnnouncement) {
  if (!ipv6_loopback_available()) GTEST_SKIP() << "no IPv6 loopback here";
  Worker worker(settings("::1"), ftp::EngineTuning{42020, 42039, std::chrono::seconds(600)});
  auto serving = worker.wait_for<ui_event::Serving>();
  ASSERT_TRUE(serving.has_value());
  // The brackets keep the colons of the address apart from the one before the port.
  const std::string prefix = "Sunucu aktif. [::1]:";
  ASSERT_TRUE(serving->text.starts_with(prefix)) << serving->text;
  const int port = std::stoi(serving->text.substr(prefix.size()));
  ASSERT_GT(port, 0);
  // The event carries the port twice, as a number and inside the text, and both must agree.
  EXPECT_EQ(serving->port, port);
  EXPECT_EQ(serving->text, prefix + std::to_string(port) + " dinleniyor. Erişim örneği: ftp://[::1]:" +
                               std::to_string(port));

  test::FtpClient client;
  ASSERT_TRUE(client.connect("::1", static_cast<std::uint16_t>(port)));
  EXPECT_EQ(client.read_reply(), "220 Lumvar FTP Server v0.1.0 hazır\r\n");
  ASSERT_TRUE(client.login("ali", "gizli"));
  // An EPSV reply carries a port but no address, so the same exchange serves IPv4 and IPv6.
  auto data = client.open_data();
  EXPECT_TRUE(data.valid()) << "EPSV works on an IPv6 control connection";
}

TEST_F(FtpServerTest, BuildFailureIsReportedWithoutAnnouncement) {
  // An empty passive range is refused when the engine is built.
  Worker worker(settings("127.0.0.1"), ftp::EngineTuning{42999, 42998, std::chrono::seconds(600)});
  auto failed = worker.wait_for<ui_event::Failed>();
  ASSERT_TRUE(failed.has_value());
  EXPECT_TRUE(failed->text.starts_with("FTP sunucusu oluşturulamadı: ")) << failed->text;
  // The failure must stand alone: a Serving event beside it would announce a server that was not
  // built.
  for (const auto& e : worker.events()) EXPECT_FALSE(std::holds_alternative<ui_event::Serving>(e.what));
}

TEST_F(FtpServerTest, AddressNotOnThisMachineFailsToListen) {
  // 192.0.2.1 is a documentation address that no test machine owns.
  Worker worker(settings("192.0.2.1"), ftp::EngineTuning{42060, 42079, std::chrono::seconds(600)});
  auto failed = worker.wait_for<ui_event::Failed>();
  ASSERT_TRUE(failed.has_value());
  // The expected text is built from the error code, so it follows the wording of the platform's
  // library.
  EXPECT_EQ(failed->text, "FTP sunucusu dinlemeye başlayamadı: " +
                              std::make_error_code(std::errc::address_not_available).message());
  for (const auto& e : worker.events()) EXPECT_FALSE(std::holds_alternative<ui_event::Serving>(e.what));
}

TEST_F(FtpServerTest, StopBeforeServingStillEndsCleanly) {
  Worker worker(settings("127.0.0.1"), ftp::EngineTuning{42080, 42099, std::chrono::seconds(600)});
  worker.stop();
  const auto events = worker.events();
  ASSERT_FALSE(events.empty());
  // The stop may come before or after listening starts, so only the last event is checked.
  EXPECT_EQ(events.back(), UiEvent::log("Sunucu kapandı."));
}

}  // namespace
}  // namespace lumvar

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
#include "ftp/ftp_test_client.hpp"
#include "server/ftp_server.hpp"
#include "server/lifecycle.hpp"

namespace lumvar {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

TEST(UrlHost, BracketsOnlyIpv6) {
  EXPECT_EQ(url_host("127.0.0.1"), "127.0.0.1");
  EXPECT_EQ(url_host("::1"), "[::1]");
  EXPECT_EQ(url_host("fe80::1:2"), "[fe80::1:2]");
  EXPECT_EQ(host_port_text("0.0.0.0", 2121), "0.0.0.0:2121");
  EXPECT_EQ(host_port_text("::", 21), "[::]:21");
}

bool ipv6_loopback_available() {
  UniqueFd fd(platform::open_socket(AF_INET6, SOCK_STREAM, 0));
  if (!fd.valid()) return false;
  sockaddr_in6 addr{};
  addr.sin6_family = AF_INET6;
  addr.sin6_addr = in6addr_loopback;
  return ::bind(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
}

// Runs the worker on its own thread and collects its events.
class Worker {
 public:
  Worker(ServerSettings settings, ftp::EngineTuning tuning) {
    auto [tx, rx] = make_ui_channel();
    rx_ = std::move(rx);
    auto [stop_tx, stop_rx] = make_stop_signal();
    stop_ = std::move(stop_tx);
    thread_ = std::thread([settings = std::move(settings), tx = std::move(tx), stop = std::move(stop_rx), tuning]() mutable {
      run_server_worker(std::move(settings), std::move(tx), std::move(stop), tuning);
    });
  }
  ~Worker() { stop(); }

  void stop() {
    stop_.send();
    if (thread_.joinable()) thread_.join();
  }

  // Waits (bounded) for the first event of type `E`.
  template <class E>
  std::optional<E> wait_for() {
    for (int i = 0; i < 3000; ++i) {
      while (auto e = rx_.try_receive()) {
        events_.push_back(*e);
        if (const auto* found = std::get_if<E>(&e->what)) return *found;
      }
      std::this_thread::sleep_for(10ms);
    }
    return std::nullopt;
  }
  std::vector<UiEvent> rest() {
    while (auto e = rx_.try_receive()) events_.push_back(*e);
    return events_;
  }

 private:
  UiEventReceiver rx_;
  StopSender stop_;
  std::thread thread_;
  std::vector<UiEvent> events_;
};

class FtpServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::temp_directory_path() /
            ("lumvar-ftp-server-" + std::to_string(::getpid()) + "-" +
             ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(root_);
  }
  void TearDown() override { fs::remove_all(root_); }

  ServerSettings settings(const std::string& ip) {
    auto s = validate_settings(ip, "0", root_.string(), {{"ali", "gizli", "", true}});
    EXPECT_TRUE(s.ok());
    return *s;
  }

  fs::path root_;
};

TEST_F(FtpServerTest, Ipv6ListenAddressServesWithBracketedAnnouncement) {
  if (!ipv6_loopback_available()) GTEST_SKIP() << "no IPv6 loopback here";
  Worker worker(settings("::1"), ftp::EngineTuning{42020, 42039, std::chrono::seconds(600)});
  auto serving = worker.wait_for<ui_event::Serving>();
  ASSERT_TRUE(serving.has_value());
  const std::string prefix = "Sunucu aktif. [::1]:";
  ASSERT_TRUE(serving->text.starts_with(prefix)) << serving->text;
  const int port = std::stoi(serving->text.substr(prefix.size()));
  ASSERT_GT(port, 0);
  EXPECT_EQ(serving->port, port);
  EXPECT_EQ(serving->text, prefix + std::to_string(port) + " dinleniyor. Erişim örneği: ftp://[::1]:" +
                               std::to_string(port));

  ftp::testing::FtpTestClient client;
  ASSERT_TRUE(client.connect("::1", static_cast<std::uint16_t>(port)));
  EXPECT_EQ(client.read_reply(), "220 Lumvar FTP Server v0.1.0 hazır\r\n");
  ASSERT_TRUE(client.login("ali", "gizli"));
  auto data = client.open_data();
  EXPECT_TRUE(data.valid()) << "EPSV works on an IPv6 control connection";
}

TEST_F(FtpServerTest, BuildFailureIsReportedWithoutAnnouncement) {
  // An empty passive range is refused when the engine is built.
  Worker worker(settings("127.0.0.1"), ftp::EngineTuning{42999, 42998, std::chrono::seconds(600)});
  auto failed = worker.wait_for<ui_event::Failed>();
  ASSERT_TRUE(failed.has_value());
  EXPECT_TRUE(failed->text.starts_with("FTP sunucusu oluşturulamadı: ")) << failed->text;
  for (const auto& e : worker.rest()) EXPECT_FALSE(std::holds_alternative<ui_event::Serving>(e.what));
}

TEST_F(FtpServerTest, AddressNotOnThisMachineFailsToListen) {
  // 192.0.2.1 is a documentation address that no test machine owns.
  Worker worker(settings("192.0.2.1"), ftp::EngineTuning{42060, 42079, std::chrono::seconds(600)});
  auto failed = worker.wait_for<ui_event::Failed>();
  ASSERT_TRUE(failed.has_value());
  EXPECT_EQ(failed->text, "FTP sunucusu dinlemeye başlayamadı: " +
                              std::make_error_code(std::errc::address_not_available).message());
  for (const auto& e : worker.rest()) EXPECT_FALSE(std::holds_alternative<ui_event::Serving>(e.what));
}

TEST_F(FtpServerTest, StopBeforeServingStillEndsCleanly) {
  Worker worker(settings("127.0.0.1"), ftp::EngineTuning{42080, 42099, std::chrono::seconds(600)});
  worker.stop();
  const auto events = worker.rest();
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back(), UiEvent::log("Sunucu kapandı."));
}

}  // namespace
}  // namespace lumvar

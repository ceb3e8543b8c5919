// The transfer listener: a file transfer that runs for a progress tick is
// announced with its meter, the meter follows its bytes, and the engine lets
// go of it when the transfer ends, however it ends. Passive ports
// 28060-28089.

#include <gtest/gtest.h>

#include <sys/socket.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "engine_fixture.hpp"
#include "ftp/hooks.hpp"

namespace lumvar::ftp::testing {
namespace {

using namespace std::chrono_literals;

// Keeps every announcement with a weak hold on its meter, so a test sees
// both the figures and when the engine let go.
class MeterLog final : public TransferListener {
 public:
  struct Announced {
    TransferInfo info;
    EventMeta meta;
    std::weak_ptr<TransferMeter> meter;
  };

  std::shared_ptr<TransferMeter> transfer_started(const TransferInfo& info, const EventMeta& meta) override {
    auto meter = std::make_shared<TransferMeter>();
    std::lock_guard lock(mutex_);
    announced_.push_back({info, meta, meter});
    return meter;
  }

  std::vector<Announced> announced() {
    std::lock_guard lock(mutex_);
    return announced_;
  }

 private:
  std::mutex mutex_;
  std::vector<Announced> announced_;
};

// Polls `done` every 5 ms for at most 10 s.
bool eventually(const std::function<bool()>& done) {
  for (int i = 0; i < 2000; ++i) {
    if (done()) return true;
    std::this_thread::sleep_for(5ms);
  }
  return done();
}

struct Fixture {
  explicit Fixture(std::uint16_t first_port, std::chrono::milliseconds tick = 20ms)
      : log(std::make_shared<MeterLog>()),
        engine(settings(first_port, tick), [listener = log](const std::filesystem::path&) {
          test::EngineHooks hooks;
          hooks.transfers = listener;
          return hooks;
        }) {}

  static EngineSettings settings(std::uint16_t first_port, std::chrono::milliseconds tick) {
    EngineSettings s;
    s.passive_first = first_port;
    s.passive_last = static_cast<std::uint16_t>(first_port + 4);
    s.transfer_progress_tick = tick;
    return s;
  }

  // The one announcement once its meter shows `bytes`.
  std::optional<MeterLog::Announced> when_meter_shows(std::uint64_t bytes) {
    std::optional<MeterLog::Announced> found;
    eventually([&] {
      auto all = log->announced();
      if (all.size() != 1) return false;
      auto meter = all.front().meter.lock();
      if (!meter || meter->bytes() != bytes) return false;
      found = all.front();
      return true;
    });
    return found;
  }

  std::shared_ptr<MeterLog> log;
  TestEngine engine;
};

TEST(TransferProgress, AnUploadIsMeteredWhileItRunsAndLetGoOfWhenItEnds) {
  for (const char* verb : {"STOR", "APPE"}) {
    SCOPED_TRACE(verb);
    Fixture f(28060);
    auto c = f.engine.logged_in();
    TestSocket data = c.open_data();
    ASSERT_TRUE(data.valid());
    const auto before = std::chrono::steady_clock::now();
    ASSERT_EQ(c.command(std::string(verb) + " slow.bin"), "150 Ready to receive data\r\n");
    ASSERT_TRUE(data.send_all(std::string(3000, 'a')));
    auto first = f.when_meter_shows(3000);
    ASSERT_TRUE(first) << "the running upload is announced and shows its bytes";
    EXPECT_EQ(first->info.direction, TransferDirection::Upload);
    EXPECT_EQ(first->info.path, "/slow.bin");
    EXPECT_FALSE(first->info.total);
    EXPECT_GE(first->info.started, before);
    EXPECT_EQ(first->meta.username, "alice");

    ASSERT_TRUE(data.send_all(std::string(2000, 'b')));
    ASSERT_TRUE(f.when_meter_shows(5000)) << "the meter follows the bytes";
    data.close();
    EXPECT_EQ(c.read_reply(), "226 File successfully written\r\n");
    // Let go of before the final reply goes out.
    EXPECT_TRUE(first->meter.expired());
    EXPECT_EQ(f.log->announced().size(), 1u) << "announced once";
  }
}

TEST(TransferProgress, ADownloadCarriesItsTotalPastTheRestartOffset) {
  Fixture f(28065);
  constexpr std::size_t kSize = 48u << 20;  // more than the socket buffers hold
  f.engine.root().write("alice/big.bin", std::string(kSize, 'x'));
  auto c = f.engine.logged_in();
  ASSERT_EQ(c.command("REST 1000"), "350 Restarting at 1000. Now send STORE or RETRIEVE.\r\n");
  TestSocket data = c.open_data();
  ASSERT_TRUE(data.valid());
  ASSERT_EQ(c.command("RETR big.bin"), "150 Sending data\r\n");
  // The client reads nothing yet: the server fills the socket buffers and waits.
  ASSERT_TRUE(eventually([&] {
    auto all = f.log->announced();
    auto meter = all.empty() ? nullptr : all.front().meter.lock();
    return meter && meter->bytes() > 0;
  }));
  const auto announced = f.log->announced().front();
  EXPECT_EQ(announced.info.direction, TransferDirection::Download);
  EXPECT_EQ(announced.info.path, "/big.bin");
  EXPECT_EQ(announced.info.total, std::optional<std::uint64_t>(kSize - 1000));
  EXPECT_LT(announced.meter.lock()->bytes(), kSize - 1000);

  std::vector<char> buffer(1 << 16);
  EXPECT_EQ(data.drain(buffer), static_cast<std::int64_t>(kSize - 1000));
  EXPECT_EQ(c.read_reply(), "226 Successfully sent\r\n");
  EXPECT_TRUE(announced.meter.expired());
}

// A download's meter shows what the client has, not what the kernel took
// into its send buffer (megabytes ahead), and the transfer holds its meter
// until the last byte has left. The client reads slowly through a small
// receive buffer: whatever it has not read yet is at most in that buffer.
TEST(TransferProgress, ADownloadIsMeteredByWhatTheClientHas) {
  Fixture f(28080);
  constexpr std::size_t kSize = 8u << 20;  // more than the server's send buffer holds
  f.engine.root().write("alice/big.bin", std::string(kSize, 'x'));
  auto c = f.engine.logged_in();
  TestSocket data = c.open_data();
  ASSERT_TRUE(data.valid());
  int requested = 64 << 10;
  ASSERT_EQ(::setsockopt(data.fd(), SOL_SOCKET, SO_RCVBUF, &requested, sizeof requested), 0);
  int buffer = 0;
  socklen_t length = sizeof buffer;
  ASSERT_EQ(::getsockopt(data.fd(), SOL_SOCKET, SO_RCVBUF, &buffer, &length), 0);
  // Unread bytes sit in the receive buffer (its size as the kernel reports
  // it), plus one read's worth taken while the meter was looked at.
  const std::uint64_t slack = static_cast<std::uint64_t>(buffer) + (64u << 10);
  ASSERT_EQ(c.command("RETR big.bin"), "150 Sending data\r\n");

  std::string got;
  std::uint64_t most_ahead = 0;
  bool held_to_the_end = true;
  int r = 1;
  for (int reads = 0; r > 0 && reads < 100000; ++reads) {
    std::string piece;
    r = data.read_some(piece, 10s);
    got += piece;
    auto all = f.log->announced();
    const auto meter = all.empty() ? nullptr : all.front().meter.lock();
    if (meter && meter->bytes() > got.size()) most_ahead = std::max(most_ahead, meter->bytes() - got.size());
    if (!all.empty() && !meter && got.size() + slack < kSize) held_to_the_end = false;
    std::this_thread::sleep_for(1ms);  // a slow reader
  }
  EXPECT_EQ(r, 0) << "the download ends with the connection's end";
  EXPECT_EQ(got.size(), kSize);
  ASSERT_EQ(f.log->announced().size(), 1u);
  EXPECT_LE(most_ahead, slack) << "the meter ran ahead of what the client had";
  EXPECT_TRUE(held_to_the_end) << "the meter was let go of before the last bytes had left";
  EXPECT_EQ(c.read_reply(), "226 Successfully sent\r\n");
  EXPECT_TRUE(f.log->announced().front().meter.expired());
}

TEST(TransferProgress, AnAbortedOrOrphanedTransferLetsGoOfItsMeter) {
  Fixture f(28070);
  {
    auto c = f.engine.logged_in();
    TestSocket data = c.open_data();
    ASSERT_EQ(c.command("STOR aborted.bin"), "150 Ready to receive data\r\n");
    ASSERT_TRUE(data.send_all("1234"));
    ASSERT_TRUE(f.when_meter_shows(4));
    c.send_line("ABOR");
    EXPECT_EQ(test::reply_code(c.read_reply()), 426);
    EXPECT_EQ(test::reply_code(c.read_reply()), 226);
    EXPECT_TRUE(eventually([&] { return f.log->announced().front().meter.expired(); }));
  }
  {
    auto c = f.engine.logged_in();
    TestSocket data = c.open_data();
    ASSERT_EQ(c.command("STOR orphan.bin"), "150 Ready to receive data\r\n");
    ASSERT_TRUE(data.send_all("12345"));
    ASSERT_TRUE(eventually([&] {
      auto all = f.log->announced();
      return all.size() == 2 && !all.back().meter.expired() && all.back().meter.lock()->bytes() == 5;
    }));
    // The client closes its control connection: the upload still runs to
    // its end, and its meter goes with it.
    c.close();
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_FALSE(f.log->announced().back().meter.expired());
    ASSERT_TRUE(data.send_all("678"));
    data.close();
    EXPECT_TRUE(eventually([&] { return f.log->announced().back().meter.expired(); }));
    EXPECT_EQ(f.engine.root().read("alice/orphan.bin"), "12345678");
  }
}

TEST(TransferProgress, TransfersEndingBeforeTheTickAreNeverAnnounced) {
  Fixture f(28075, 60s);
  f.engine.root().write("alice/small.txt", "hello");
  auto c = f.engine.logged_in();
  for (int i = 0; i < 3; ++i) {
    auto got = c.retrieve("small.txt");
    EXPECT_EQ(got, std::optional<std::string>("hello"));
    EXPECT_EQ(c.store("up.txt", "data"), "226 File successfully written\r\n");
    EXPECT_TRUE(c.download("LIST").has_value());
  }
  EXPECT_TRUE(f.log->announced().empty());
}

}  // namespace
}  // namespace lumvar::ftp::testing

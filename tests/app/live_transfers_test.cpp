// The window's view of running transfers: the rate from recent samples, the
// rows sampled from the board, and a slow upload to a real server on
// loopback (passive ports 42260-42269).

#include <gtest/gtest.h>

#include <chrono>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/server_app.hpp"
#include "support/ftp_client.hpp"
#include "support/temp_dir.hpp"

namespace lumvar {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// A fixed instant 1000 s after the clock's epoch. The rate cases count their offsets from it, so
// they run on made-up times and need no sleeping.
const Clock::time_point t0 = Clock::time_point{} + 1000s;

// `bytes` is the running total at that moment, not the amount since the sample before.
RateSample at(std::chrono::milliseconds offset, std::uint64_t bytes) { return {t0 + offset, bytes}; }

// Feeds the samples through add_rate_sample instead of filling the deque directly, so its rules on
// what to keep apply to the table's cases too.
std::deque<RateSample> history_of(const std::vector<RateSample>& samples) {
  std::deque<RateSample> history;
  for (const RateSample& s : samples) add_rate_sample(history, s);
  return history;
}

TEST(RecentRate, Table) {
  struct Case {
    const char* what;
    std::vector<RateSample> samples;  // offered to the history, the last one is "now"
    std::optional<double> rate;
  };
  // Rates are bytes per second over the span looked at: 1000 bytes in 500 ms give 2000. In
  // "window" the reading is taken at 4000 ms, so the base is the sample at 1000 ms: (9'000'400 −
  // 9'000'100) / 3 s = 100. Counting from 0 ms would give 2'250'100. A stalled transfer has a rate
  // of 0, which is not the same as having none.
  const Case cases[] = {
      {"one sample", {at(0ms, 0)}, std::nullopt},
      {"less than half a second", {at(0ms, 0), at(250ms, 1000), at(450ms, 2000)}, std::nullopt},
      {"half a second", {at(0ms, 0), at(500ms, 1000)}, 2000.0},
      {"steady", {at(0ms, 0), at(250ms, 250), at(500ms, 500), at(1000ms, 1000)}, 1000.0},
      // Only about the last three seconds count: a fast start is forgotten.
      {"window",
       {at(0ms, 0), at(500ms, 9'000'000), at(1000ms, 9'000'100), at(2000ms, 9'000'200), at(3000ms, 9'000'300),
        at(4000ms, 9'000'400)},
       100.0},
      {"stalled", {at(0ms, 500), at(1000ms, 500), at(2000ms, 500)}, 0.0},
  };
  for (const Case& c : cases) {
    // Leaves out the last sample, which is "now". A case therefore needs at least one sample, and
    // with exactly one the history starts empty.
    auto history = history_of({c.samples.begin(), c.samples.end() - 1});
    const RateSample now = c.samples.back();
    // The newest sample is offered to the history, which may refuse it for coming too soon, and is
    // also handed to recent_rate as the current reading.
    add_rate_sample(history, now);
    const auto rate = recent_rate(history, now);
    // Has to stop the test on a mismatch, since the value check below reads `*c.rate` whenever
    // there is a rate.
    ASSERT_EQ(rate.has_value(), c.rate.has_value()) << c.what;
    if (rate) {
      EXPECT_DOUBLE_EQ(*rate, *c.rate) << c.what;
    }
  }
}

TEST(RecentRate, SamplesCloserThanTheSpacingAreNotKept) {
  std::deque<RateSample> history;
  // Offsets run from 0 to 1000 ms; those kept are 0, 200, 400, 600, 800 and 1000 ms, hence six.
  for (int i = 0; i <= 100; ++i) add_rate_sample(history, at(std::chrono::milliseconds(i * 10), 0));
  // 1 s of 60-frames-a-second samples: one kept per 200 ms.
  EXPECT_EQ(history.size(), 6u);
  // Starts again at offset 0, so the first hundred samples are older than the last one kept, then
  // runs on to 60 s.
  for (int i = 0; i <= 6000; ++i) add_rate_sample(history, at(std::chrono::milliseconds(i * 10), 0));
  EXPECT_LE(history.size(), kMaxRateSamples);
  // The oldest sample must be at least a whole window old, or a rate could not span the window,
  // yet less than two spacings older than that, which shows that old samples are dropped.
  EXPECT_GE(t0 + 60s - history.front().at, kRateWindow);
  EXPECT_LT(t0 + 60s - history.front().at, kRateWindow + kRateSpacing * 2);
}

TEST(SampleTransfers, RowsFollowTheBoardWithTheirElapsedTimeAndRate) {
  ServerApp app;
  const auto started = Clock::now();
  // The transfer stays on the board for as long as this meter is held; resetting it is what ends
  // the transfer.
  auto meter = app.transfer_board->transfer_started(
      {ftp::TransferDirection::Download, "/iso/debian.iso", 10'000, started}, {"ayse", "t", "127.0.0.1:50000"});
  // The time is passed in, so elapsed times and rates come out exact without waiting.
  sample_transfers(app, started + 1s);
  ASSERT_EQ(app.live_transfers.size(), 1u);
  EXPECT_EQ(app.live_transfers[0].row.name, "debian.iso");
  EXPECT_EQ(app.live_transfers[0].elapsed, 1s);
  EXPECT_FALSE(app.live_transfers[0].rate) << "one sample tells no rate";

  meter->publish(4000);
  sample_transfers(app, started + 3s);
  ASSERT_EQ(app.live_transfers.size(), 1u);
  EXPECT_EQ(app.live_transfers[0].row.bytes, 4000u);
  EXPECT_EQ(app.live_transfers[0].elapsed, 3s);
  ASSERT_TRUE(app.live_transfers[0].rate);
  // The rate runs between the two samples, (4000 − 0) bytes over 3 s − 1 s, and not from the start
  // of the transfer, which would give about 1333.
  EXPECT_DOUBLE_EQ(*app.live_transfers[0].rate, 2000.0);
  // Two samples were taken but the size is 1: the entries are per transfer, not per sample.
  EXPECT_EQ(app.rate_history().size(), 1u);

  meter.reset();
  sample_transfers(app, started + 4s);
  EXPECT_TRUE(app.live_transfers.empty());
  EXPECT_TRUE(app.rate_history().empty()) << "an ended transfer's samples go with it";
}

// A start and an end each wake the window through the event channel.
TEST(SampleTransfers, StartAndEndArriveAsEvents) {
  ServerApp app;
  auto meter = app.transfer_board->transfer_started(
      {ftp::TransferDirection::Upload, "/a", std::nullopt, Clock::now()}, {"ayse", "t", "127.0.0.1:50000"});
  // Reads the channel directly instead of through drain_events, so the test sees the event itself
  // and not its effect.
  auto first = app.event_receiver.try_receive();
  ASSERT_TRUE(first);
  EXPECT_TRUE(std::holds_alternative<ui_event::TransfersChanged>(first->what));
  meter.reset();
  auto second = app.event_receiver.try_receive();
  ASSERT_TRUE(second);
  EXPECT_TRUE(std::holds_alternative<ui_event::TransfersChanged>(second->what));
  const std::size_t lines = app.activity.size();
  drain_events(app, nullptr);
  EXPECT_EQ(app.activity.size(), lines) << "no activity line of their own";
}

// A slow upload to the app's own server shows as a row with its bytes so
// far, and the row goes when the upload ends, before its activity line.
TEST(LiveTransfers, ASlowUploadShowsARowUntilItEnds) {
  // Declared before the app and so destroyed after it: the folder outlives the server that writes
  // into it.
  test::TempDir temp("lumvar-live");
  ServerApp app(ftp::EngineTuning{42260, 42269, std::chrono::seconds(600)});
  app.bind_ip = "127.0.0.1";
  // Port 0 lets the system choose a free port; the real one is read from the status message below.
  app.port_text = "0";
  app.root_dir = (temp.path() / "root").string();
  app.users = {{"ali", "gizli", "ali", true}};
  // Plays the window's frame loop: events first, then the transfer rows, then the condition. It
  // gives up after 1000 rounds of 10 ms, about ten seconds.
  const auto pump_until = [&app](const std::function<bool()>& done) {
    for (int i = 0; i < 1000; ++i) {
      drain_events(app, nullptr);
      sample_transfers(app, Clock::now());
      if (done()) return true;
      std::this_thread::sleep_for(10ms);
    }
    return false;
  };
  ASSERT_TRUE(app.start(true).ok());
  ASSERT_TRUE(pump_until([&] { return app.status == ServerStatus::Running; }));
  const std::string prefix = "Sunucu aktif. 127.0.0.1:";
  ASSERT_TRUE(app.status_message.starts_with(prefix));
  // stoi stops at the first character that is no digit, so the text after the port does no harm.
  const auto port = static_cast<std::uint16_t>(std::stoi(app.status_message.substr(prefix.size())));

  test::FtpClient client;
  ASSERT_TRUE(client.connect("127.0.0.1", port));
  ASSERT_TRUE(client.read_reply().starts_with("220 "));
  ASSERT_TRUE(client.login("ali", "gizli"));
  auto data = client.open_data();
  ASSERT_TRUE(data.valid());
  ASSERT_TRUE(client.command("STOR yavaş.bin").starts_with("150 "));
  ASSERT_TRUE(data.send_all(std::string(3000, 'x')));
  ASSERT_TRUE(pump_until([&] { return app.live_transfers.size() == 1 && app.live_transfers[0].row.bytes == 3000; }));
  // A copy, because later pumps refresh the list while the id is still needed for comparison.
  const TransferRow row = app.live_transfers[0].row;
  EXPECT_EQ(row.direction, ftp::TransferDirection::Upload);
  EXPECT_EQ(row.user, "ali");
  EXPECT_EQ(row.name, "yavaş.bin");
  // STOR does not announce a size, so an upload has no total to show.
  EXPECT_FALSE(row.total);

  std::this_thread::sleep_for(300ms);  // the client pauses; the row stays
  ASSERT_TRUE(data.send_all(std::string(2000, 'y')));
  ASSERT_TRUE(pump_until([&] { return !app.live_transfers.empty() && app.live_transfers[0].row.bytes == 5000; }));
  // The same id shows that the row followed one transfer and was not replaced by a new one.
  EXPECT_EQ(app.live_transfers[0].row.id, row.id);

  // Closing the data connection is how the client marks the end of the file; the server answers
  // 226 after it.
  data.close();
  EXPECT_TRUE(client.read_reply().starts_with("226 "));
  // The 226 can reach the client before the window has drained its events, so this waits for both
  // the missing row and the activity line. The 5000 bytes are the two parts, 3000 + 2000.
  ASSERT_TRUE(pump_until([&] {
    return app.live_transfers.empty() && !app.activity.empty() &&
           app.activity.back().text.find("YÜKLENDİ: yavaş.bin | 127.0.0.1:") != std::string::npos &&
           app.activity.back().text.ends_with("| 5000 bayt");
  }));
  app.stop();
}

}  // namespace
}  // namespace lumvar

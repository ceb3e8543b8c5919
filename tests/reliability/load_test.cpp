// Bounded load and abuse runs against the engine in this process, each
// printing its figures: many idle connections, slow partial lines, floods of
// over-long lines, and many sessions in a row.

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "support/ftp_client.hpp"
#include "support/program_engine.hpp"
#include "support/process_figures.hpp"

namespace lumvar::test {
namespace {

using Clock = std::chrono::steady_clock;

long ms_since(Clock::time_point t0) {
  return static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t0).count());
}

// Waits (bounded) until the descriptors are back within `margin` of `start`.
ProcessFigures settle(const ProcessFigures& start, std::size_t margin) {
  ProcessFigures now = process_figures();
  for (int i = 0; i < 500 && now.open_fds > start.open_fds + margin; ++i) {
    std::this_thread::sleep_for(10ms);
    now = process_figures();
  }
  return now;
}

// A fresh client's round trip: connect, greeting, login, NOOP.
long served_in_ms(std::uint16_t port) {
  const auto t0 = Clock::now();
  FtpClient c;
  if (!c.connect_greeted("127.0.0.1", port) || !c.login(kUser, kPassword)) return -1;
  if (reply_code(c.command("NOOP")) != 200) return -1;
  return ms_since(t0);
}

class Load : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { fd_limit = raise_fd_limit(); }
  static inline std::size_t fd_limit = 0;
};

TEST_F(Load, ThousandIdleControlConnectionsAreHeld) {
  // Each connection costs two descriptors here: the client's and the server's.
  ASSERT_GE(fd_limit, 2200u) << "soft descriptor limit too low even after raising it";
  // The load comes from one address, so that address's session cap is
  // raised above it (as the benchmark runs the server).
  ProgramEngine engine({.passive_first = 44400, .passive_last = 44499, .max_sessions_per_address = 2000});
  ASSERT_TRUE(engine.listening());
  const ProcessFigures before = process_figures();
  std::vector<FtpClient> clients(1000);
  const auto t0 = Clock::now();
  int held = 0;
  for (auto& c : clients) held += c.connect_greeted("127.0.0.1", engine.port()) ? 1 : 0;
  const long connect_ms = ms_since(t0);
  const ProcessFigures during = process_figures();
  const long fresh_ms = served_in_ms(engine.port());
  // Every held connection still answers.
  int answering = 0;
  for (auto& c : clients) answering += reply_code(c.command("NOOP")) == 200 ? 1 : 0;
  clients.clear();
  const ProcessFigures after = settle(before, 2);
  std::printf("[ figures  ] %d of 1000 idle connections held (opened in %ld ms), %d answering; "
              "a fresh client served in %ld ms\n", held, connect_ms, answering, fresh_ms);
  std::printf("[ figures  ] before %s; holding %s; after %s; fd limit %zu\n", describe(before).c_str(),
              describe(during).c_str(), describe(after).c_str(), fd_limit);
  EXPECT_EQ(held, 1000);
  EXPECT_EQ(answering, 1000);
  EXPECT_GE(fresh_ms, 0);
  EXPECT_LE(after.open_fds, before.open_fds + 2);
}

TEST_F(Load, FiveHundredSlowPartialLinesKeepMemoryBoundedAndOthersServed) {
  // From one address: its session cap raised above the load.
  ProgramEngine engine({.passive_first = 44500, .passive_last = 44599, .max_sessions_per_address = 2000});
  ASSERT_TRUE(engine.listening());
  std::vector<FtpClient> slow(500);
  for (auto& c : slow) ASSERT_TRUE(c.connect_greeted("127.0.0.1", engine.port()));
  const ProcessFigures before = process_figures();
  long worst_ms = 0;
  const int rounds = 300;
  for (int round = 0; round < rounds; ++round) {
    for (auto& c : slow) c.socket().send_all(round == 0 ? "U" : "x");  // never an LF
    if (round % 50 == 49) worst_ms = std::max(worst_ms, served_in_ms(engine.port()));
  }
  const ProcessFigures during = process_figures();
  // The partial lines never completed, so nothing was answered; the
  // connections are still open.
  int open = 0;
  for (auto& c : slow) {
    std::string got;
    open += c.socket().read_some(got, 1ms) < 0 ? 1 : 0;
  }
  std::printf("[ figures  ] 500 connections x %d bytes sent one at a time: %d still open, worst fresh "
              "client %ld ms\n", rounds, open, worst_ms);
  std::printf("[ figures  ] before %s; after %s (growth %ld KiB)\n", describe(before).c_str(),
              describe(during).c_str(), static_cast<long>(during.rss_kib) - static_cast<long>(before.rss_kib));
  EXPECT_EQ(open, 500);
  EXPECT_GE(worst_ms, 0);
  // 150,000 bytes went in; a buffer per connection that kept growing a
  // page per byte would show here.
  if (kMemoryFiguresMeaningful) {
    EXPECT_LT(during.rss_kib, before.rss_kib + 64 * 1024);
  }
}

TEST_F(Load, FloodOfOverLongLinesIsCutOffAndMemoryStaysBounded) {
  ProgramEngine engine({.passive_first = 44600, .passive_last = 44699});
  ASSERT_TRUE(engine.listening());
  const ProcessFigures before = process_figures();
  const std::string megabyte(1 << 20, 'L');
  const int flooders = 50;
  int cut = 0;
  std::string first_reply;
  std::vector<std::thread> threads;
  std::mutex mutex;
  for (int i = 0; i < flooders; ++i) {
    threads.emplace_back([&] {
      FtpClient c;
      if (!c.connect_greeted("127.0.0.1", engine.port())) return;
      // Up to 16 MiB without an LF; the server stops it long before.
      for (int n = 0; n < 16 && c.socket().send_all(megabyte); ++n) {
      }
      std::string rest;
      const auto reply = c.socket().read_until_closed(10s);
      std::lock_guard lock(mutex);
      if (reply) {
        ++cut;
        if (first_reply.empty()) first_reply = *reply;
      }
    });
  }
  long worst_ms = 0;
  for (int i = 0; i < 5; ++i) worst_ms = std::max(worst_ms, served_in_ms(engine.port()));
  for (auto& t : threads) t.join();
  const ProcessFigures after = settle(before, 2);
  std::printf("[ figures  ] %d of %d flooding connections cut off; reply %s; worst fresh client %ld ms\n", cut,
              flooders, first_reply.substr(0, first_reply.find('\r')).c_str(), worst_ms);
  std::printf("[ figures  ] before %s; after %s\n", describe(before).c_str(), describe(after).c_str());
  EXPECT_EQ(cut, flooders);
  EXPECT_EQ(first_reply.rfind("500 ", 0), 0u) << first_reply;
  EXPECT_GE(worst_ms, 0);
  if (kMemoryFiguresMeaningful) {
    EXPECT_LT(after.rss_kib, before.rss_kib + 64 * 1024);
  }
  EXPECT_LE(after.open_fds, before.open_fds + 2);
}

TEST_F(Load, TenThousandSessionsInARowLeaveNothingBehind) {
  ProgramEngine engine({.passive_first = 44700, .passive_last = 44799});
  ASSERT_TRUE(engine.listening());
  write_file(engine.home() / "f.txt", "x");
  long retr_us = 0;
  auto session = [&](int i) {
    FtpClient c;
    if (!c.connect_greeted("127.0.0.1", engine.port()) || !c.login(kUser, kPassword)) return false;
    if (i % 10 == 0) {  // a data connection now and then
      const auto t0 = Clock::now();
      if (!c.retrieve("f.txt")) return false;
      retr_us += std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - t0).count();
    }
    return reply_code(c.command("PWD")) == 257 && reply_code(c.command("QUIT")) == 221;
  };
  // Warm-up: pools, allocator arenas and the runtime settle first.
  for (int i = 0; i < 200; ++i) ASSERT_TRUE(session(i));
  retr_us = 0;
  const ProcessFigures start = settle(process_figures(), 0);
  const auto t0 = Clock::now();
  int ok = 0;
  for (int i = 0; i < 10000; ++i) ok += session(i) ? 1 : 0;
  const long took = ms_since(t0);
  const ProcessFigures end = settle(start, 0);
  std::printf("[ figures  ] 10000 sessions in %ld ms, %d completed; the 1000 one-byte downloads among "
              "them took %ld ms in all\n", took, ok, retr_us / 1000);
  std::printf("[ figures  ] start %s; end %s (rss %+ld KiB)\n", describe(start).c_str(), describe(end).c_str(),
              static_cast<long>(end.rss_kib) - static_cast<long>(start.rss_kib));
  EXPECT_EQ(ok, 10000);
  EXPECT_LE(end.open_fds, start.open_fds + 2);
  EXPECT_LE(end.threads, start.threads);
  // Every session leaves one small trace-id entry in the notifier by design;
  // anything near a page per session would exceed this.
  if (kMemoryFiguresMeaningful) {
    EXPECT_LT(end.rss_kib, start.rss_kib + 16 * 1024);
  }
}

}  // namespace
}  // namespace lumvar::test

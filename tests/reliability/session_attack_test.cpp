// Attacks on the control connection and on a session's life: clients that
// flood commands without reading the replies, password guessing, storage
// calls that never return, and a stop in the middle of all that. Each test
// asserts the bound the server holds meanwhile (a fresh client is greeted
// and logged in within 2 s) and afterwards (descriptors back, stop within
// 2 s, every logout line written).

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/ftp_client.hpp"
#include "support/program_engine.hpp"
#include "support/process_figures.hpp"
#include "support/worker.hpp"

namespace lumvar::test {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

std::chrono::milliseconds since(Clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
}

std::string repeated(const std::string& line, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += line;
  return out;
}

// How long a fresh client took to be greeted and logged in; nullopt when it
// was not within 10 s.
std::optional<std::chrono::milliseconds> time_to_log_in(std::uint16_t port) {
  const auto start = Clock::now();
  FtpClient c;
  if (!c.connect_greeted("127.0.0.1", port) || !c.login(kUser, kPassword)) return std::nullopt;
  const auto took = since(start);
  c.command("QUIT");
  return took;
}

// Waits (bounded) until this process holds at most `limit` descriptors; the
// count then.
std::size_t descriptors_within(std::size_t limit, std::chrono::milliseconds bound) {
  const auto deadline = Clock::now() + bound;
  std::size_t now = process_figures().open_fds;
  while (now > limit && Clock::now() < deadline) {
    std::this_thread::sleep_for(20ms);
    now = process_figures().open_fds;
  }
  return now;
}

// How many sessions the server ended for being stuck (replies untaken, a
// command running) once there are `expected`, or after `bound`.
int stuck_endings_within(ProgramEngine& engine, int expected, std::chrono::milliseconds bound) {
  const auto deadline = Clock::now() + bound;
  for (;;) {
    const auto records = engine.log_records();
    const int n = static_cast<int>(std::count_if(records.begin(), records.end(), [](const std::string& r) {
      return r.find("for the idle timeout; closing the connection") != std::string::npos;
    }));
    if (n >= expected || Clock::now() >= deadline) return n;
    std::this_thread::sleep_for(20ms);
  }
}

// A FIFO no one writes to: whoever opens it for reading waits in the
// kernel until a writer comes.
bool make_fifo(const fs::path& path) {
  fs::create_directories(path.parent_path());
  return ::mkfifo(path.c_str(), 0644) == 0;
}

// At the end of a test, plays the FIFO's writer so that a reader stuck in
// its open goes on. Declared after the server, it does so before the
// server is taken down (which would otherwise wait for that reader).
class FifoWriterAtEnd {
 public:
  explicit FifoWriterAtEnd(fs::path path) : path_(std::move(path)) {}
  FifoWriterAtEnd(const FifoWriterAtEnd&) = delete;
  FifoWriterAtEnd& operator=(const FifoWriterAtEnd&) = delete;
  ~FifoWriterAtEnd() {
    for (int i = 0; i < 20; ++i) {
      const int fd = ::open(path_.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
      if (fd >= 0) ::close(fd);
      std::this_thread::sleep_for(25ms);
    }
  }

 private:
  fs::path path_;
};

int count_occurrences(const std::string& text, const std::string& what) {
  int n = 0;
  for (std::size_t at = 0; (at = text.find(what, at)) != std::string::npos; at += what.size()) ++n;
  return n;
}

int count_lines_starting(const std::vector<std::string>& lines, const std::string& prefix) {
  return static_cast<int>(std::count_if(lines.begin(), lines.end(),
                                        [&](const std::string& l) { return l.rfind(prefix, 0) == 0; }));
}

TEST(SessionAttack, FloodingWithoutReadingThenResettingLeavesNoSessionBehind) {
  raise_fd_limit();
  // A long grace: a session left behind would hold the stop for all of it.
  ProgramEngine engine({.passive_first = 27000, .passive_last = 27019, .idle_timeout = 2s, .shutdown_grace = 5s});
  ASSERT_TRUE(engine.listening());
  const ProcessFigures before = process_figures();
  const std::string feats = repeated("FEAT\r\n", 1000);
  constexpr int kClients = 20;
  std::vector<FtpClient> flooders(kClients);
  for (auto& c : flooders) {
    ASSERT_TRUE(c.connect_greeted("127.0.0.1", engine.port()));
    // Until the server stops taking commands: its reply write stalled and
    // its queue of read lines is full.
    EXPECT_GT(c.socket().send_until_stalled(feats, 250ms), feats.size());
  }
  auto took = time_to_log_in(engine.port());
  ASSERT_TRUE(took.has_value()) << "no fresh client served during the flood";
  EXPECT_LT(took->count(), 2000);
  for (auto& c : flooders) c.socket().reset();

  const std::size_t after = descriptors_within(before.open_fds + 3, 2s + 3s);
  std::printf("[ figures  ] %d flooding clients reset: %zu descriptors before, %zu after\n", kClients,
              before.open_fds, after);
  EXPECT_LE(after, before.open_fds + 3) << "sessions of reset clients were left behind";
  const auto stop_start = Clock::now();
  EXPECT_TRUE(engine.stop());
  EXPECT_LT(since(stop_start).count(), 3000) << "the stop waited for sessions that should be gone";
}

TEST(SessionAttack, ClientsThatNeverReadAreClosedAfterTheIdleTimeout) {
  raise_fd_limit();
  ProgramEngine engine({.passive_first = 27020, .passive_last = 27039, .idle_timeout = 1s});
  ASSERT_TRUE(engine.listening());
  const ProcessFigures before = process_figures();
  constexpr int kClients = 10;
  std::vector<FtpClient> flooders(kClients);
  for (int i = 0; i < kClients; ++i) {
    auto& c = flooders[i];
    ASSERT_TRUE(c.connect_greeted("127.0.0.1", engine.port()));
    if (i % 2 == 0) {
      ASSERT_TRUE(c.login(kUser, kPassword));
    }
    EXPECT_GT(c.socket().send_until_stalled(repeated(i % 2 ? "FEAT\r\n" : "STAT\r\n", 500), 300ms), 0u);
  }
  auto took = time_to_log_in(engine.port());
  ASSERT_TRUE(took.has_value()) << "no fresh client served while others did not read";
  EXPECT_LT(took->count(), 2000);

  // The server says why it ended each of them; the last stalled only
  // now, so its ending may take the idle timeout and one look more.
  const int ended = stuck_endings_within(engine, kClients, 1s + 4s);
  EXPECT_EQ(ended, kClients) << "sessions whose replies were never read were not ended";

  // The clients keep their sockets (one descriptor each here) and still
  // read nothing; the server's side of each (socket and root folder) must
  // be gone.
  const std::size_t limit = before.open_fds + kClients;
  const std::size_t after = descriptors_within(limit, 2s);
  std::printf("[ figures  ] %d clients not reading: %zu descriptors before (+%d client sockets), %zu after\n",
              kClients, before.open_fds, kClients, after);
  EXPECT_LE(after, limit) << "sessions whose replies were never read are still open";
  // Each client reads what is left, up to the end. The reset the server's
  // close sends can be lost on a client whose receive buffer ran full: its
  // kernel may find the reset out of its window and drop it. That client
  // learns of the end from the answer to its next zero-window probe, whose
  // interval has doubled at each probe since it stalled: several seconds,
  // hence the bound.
  const auto deadline = Clock::now() + 15s;
  for (int i = 0; i < kClients; ++i) {
    const auto left = std::max(std::chrono::milliseconds(1),
                               std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()));
    EXPECT_TRUE(flooders[i].socket().closed_within(left)) << "client " << i << " still has a connection";
  }
}

TEST(SessionAttack, PasswordGuessingIsSlowedAndCutAfterThreeFailures) {
  ProgramEngine engine({.passive_first = 27040, .passive_last = 27059, .idle_timeout = 10s});
  ASSERT_TRUE(engine.listening());

  FtpClient c;
  ASSERT_TRUE(c.connect_greeted("127.0.0.1", engine.port()));
  for (int attempt = 0; attempt < 3; ++attempt) {
    SCOPED_TRACE(attempt);
    ASSERT_EQ(reply_code(c.command("USER " + std::string(kUser))), 331);
    const auto start = Clock::now();
    std::string r = c.command("PASS wrong-guess");
    EXPECT_EQ(r, "530 Authentication failed\r\n");
    EXPECT_GE(since(start).count(), 900) << "a failed login was answered at once";
  }
  EXPECT_TRUE(c.socket().closed_within(2s)) << "the connection stays open after three failed logins";

  // Guessers that pipeline pairs without waiting, ten at once: each gets
  // its three answers about a second apart, then is cut off, and holds no
  // thread meanwhile: a fresh client logs in at once.
  struct Outcome {
    bool closed = false;
    int refused = 0;
    int asked = 0;
    long took_ms = 0;
  };
  constexpr int kGuessers = 10;
  std::vector<Outcome> outcomes(kGuessers);
  std::vector<std::thread> guessers;
  for (int g = 0; g < kGuessers; ++g) {
    guessers.emplace_back([&engine, &out = outcomes[g]] {
      FtpClient guesser;
      if (!guesser.connect_greeted("127.0.0.1", engine.port())) return;
      const auto start = Clock::now();
      guesser.socket().send_all(repeated("USER " + std::string(kUser) + "\r\nPASS guess\r\n", 50));
      const auto bytes = guesser.socket().read_until_closed(15s);
      out.took_ms = static_cast<long>(since(start).count());
      out.closed = bytes.has_value();
      const std::string all = bytes.value_or("");
      out.refused = count_occurrences(all, "530 Authentication failed\r\n");
      out.asked = count_occurrences(all, "331 Password Required\r\n");
    });
  }
  std::this_thread::sleep_for(300ms);
  auto took = time_to_log_in(engine.port());
  ASSERT_TRUE(took.has_value()) << "no fresh client served during the guessing";
  EXPECT_LT(took->count(), 2000);
  for (auto& t : guessers) t.join();
  for (const Outcome& o : outcomes) {
    EXPECT_TRUE(o.closed);
    EXPECT_EQ(o.refused, 3);
    EXPECT_EQ(o.asked, 3);
    EXPECT_GE(o.took_ms, 2700);
  }
}

// Each session's lines name its own address, also the logout lines of the
// many that came and went, and nothing is kept of a session that has ended.
TEST(SessionAttack, EachSessionsLinesNameItsAddress) {
  ProgramEngine engine({.passive_first = 27060, .passive_last = 27079});
  ASSERT_TRUE(engine.listening());
  constexpr int kClients = 20;
  std::vector<std::thread> clients;
  std::atomic<int> refused{0};
  for (int i = 0; i < kClients; ++i) {
    clients.emplace_back([&engine, &refused] {
      FtpClient c;
      if (!c.connect_greeted("127.0.0.1", engine.port())) return;
      c.command("USER " + std::string(kUser));
      if (reply_code(c.command("PASS wrong")) == 530) ++refused;
      c.command("QUIT");
    });
  }
  for (auto& t : clients) t.join();
  EXPECT_EQ(refused.load(), kClients);
  FtpClient in = engine.logged_in();
  EXPECT_EQ(reply_code(in.command("QUIT")), 221);
  EXPECT_TRUE(in.closed_by_server());

  const auto lines = engine.activity();
  EXPECT_EQ(count_lines_starting(lines, "GELEN BAĞLANTI: 127.0.0.1:"), kClients + 1);
  EXPECT_EQ(count_lines_starting(lines, "ÇIKIŞ: alice (127.0.0.1:"), 1);
  EXPECT_EQ(count_lines_starting(lines, "ÇIKIŞ: alice (bilinmeyen-ip)"), 0);
}

TEST(SessionAttack, StopReportsTheLogoutOfSessionsWithAFullQueueOrBusyInStorage) {
  TempDir root;
  ASSERT_TRUE(make_fifo(root.path() / kUser / "pipe"));
  ProgramEngine engine({.passive_first = 27080, .passive_last = 27099, .root = root.path()});
  ASSERT_TRUE(engine.listening());
  FifoWriterAtEnd release(root.path() / kUser / "pipe");

  FtpClient flooding = engine.logged_in();
  EXPECT_GT(flooding.socket().send_until_stalled(repeated("NOOP\r\n", 1000), 300ms), 0u);
  FtpClient busy = engine.logged_in();
  ASSERT_TRUE(busy.send_line("SITE MD5 pipe"));  // waits in the kernel for a writer
  std::this_thread::sleep_for(200ms);

  const auto stop_start = Clock::now();
  EXPECT_TRUE(engine.stop());
  EXPECT_LT(since(stop_start).count(), 2000);
  const auto lines = engine.activity();
  EXPECT_EQ(count_lines_starting(lines, "ÇIKIŞ: alice (127.0.0.1:"), 2) << ::testing::PrintToString(lines);
  EXPECT_TRUE(flooding.socket().closed_within(5s));
  EXPECT_TRUE(busy.socket().closed_within(5s));
}

TEST(SessionAttack, ASessionStuckInAStorageCallIsClosedAfterTheIdleTimeout) {
  TempDir root;
  ASSERT_TRUE(make_fifo(root.path() / kUser / "pipe"));
  ProgramEngine engine({.passive_first = 27100, .passive_last = 27119, .idle_timeout = 1s, .root = root.path()});
  ASSERT_TRUE(engine.listening());
  FifoWriterAtEnd release(root.path() / kUser / "pipe");

  FtpClient c = engine.logged_in();
  const auto start = Clock::now();
  ASSERT_TRUE(c.send_line("SITE MD5 pipe"));
  EXPECT_TRUE(c.socket().closed_within(1s + 4s)) << "a session waiting on its storage outlived the idle timeout";
  EXPECT_GE(since(start).count(), 900);
}

TEST(SessionAttack, WorkerStopsWithin2sWhileEveryBlockingThreadIsStuck) {
  TempDir dir;
  const fs::path root = dir.path() / "root";
  ASSERT_TRUE(make_fifo(root / kUser / "pipe"));
  make_sparse_file(root / kUser / "huge.bin", std::uint64_t{64} << 30);
  Worker worker({.root = root, .passive_first = 27120, .passive_last = 27139});
  const std::uint16_t port = worker.wait_serving();
  ASSERT_NE(port, 0);
  FifoWriterAtEnd release(root / kUser / "pipe");

  // More long calls than the server has blocking threads: two wait in the
  // kernel for a FIFO's writer, the others hash a 64 GiB file.
  constexpr int kBusy = 6;
  std::vector<FtpClient> busy(kBusy);
  for (int i = 0; i < kBusy; ++i) {
    ASSERT_TRUE(busy[i].connect_greeted("127.0.0.1", port));
    ASSERT_TRUE(busy[i].login(kUser, kPassword));
    ASSERT_TRUE(busy[i].send_line(i < 2 ? "SITE MD5 pipe" : "SITE MD5 huge.bin"));
  }
  std::this_thread::sleep_for(300ms);
  for (int round = 0; round < 3; ++round) {
    auto took = time_to_log_in(port);
    ASSERT_TRUE(took.has_value()) << "no fresh client served while the blocking threads are busy";
    EXPECT_LT(took->count(), 2000);
  }

  auto stopped = worker.stop(10s);
  ASSERT_TRUE(stopped.has_value()) << "the worker did not stop within 10 s";
  std::printf("[ figures  ] stop with every blocking thread stuck took %lld ms\n",
              static_cast<long long>(stopped->count()));
  EXPECT_LT(stopped->count(), 2000 + 300) << "stop must end within 2 s";
  std::vector<std::string> lines;
  for (const auto& e : worker.events()) {
    if (const auto* log = std::get_if<ui_event::Log>(&e.what)) lines.push_back(log->text);
  }
  EXPECT_EQ(count_lines_starting(lines, "ÇIKIŞ: alice (127.0.0.1:"), kBusy + 3)
      << ::testing::PrintToString(lines);
  for (auto& c : busy) EXPECT_TRUE(c.socket().closed_within(2s));
}

}  // namespace
}  // namespace lumvar::test

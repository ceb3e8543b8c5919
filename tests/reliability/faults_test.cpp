// Faults from the outside: a client that cuts a download or vanishes during
// an upload, a full disk, a root folder removed while serving, a stop while
// transfers run, and many start/stop/restart cycles with clients about.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/mount.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "app/server_app.hpp"
#include "server/lifecycle.hpp"
#include "support/ftp_client.hpp"
#include "support/program_engine.hpp"
#include "support/process_figures.hpp"
#include "support/worker.hpp"

namespace lumvar::test {
namespace {

namespace fs = std::filesystem;

std::atomic<int> g_sigpipes{0};

// Counts SIGPIPE instead of dying of it, for the length of a test.
class SigpipeCounter {
 public:
  SigpipeCounter() {
    g_sigpipes = 0;
    struct sigaction sa {};
    sa.sa_handler = [](int) { ++g_sigpipes; };
    ::sigaction(SIGPIPE, &sa, &old_);
  }
  ~SigpipeCounter() { ::sigaction(SIGPIPE, &old_, nullptr); }
  int count() const { return g_sigpipes; }

 private:
  struct sigaction old_ {};
};

TEST(Faults, ClientClosingTheDataConnectionMidRetrGets426AndGoesOn) {
  // Installed before the engine starts, so a server that ignores SIGPIPE
  // itself replaces this handler.
  SigpipeCounter sigpipes;
  ProgramEngine engine({.passive_first = 44000, .passive_last = 44099});
  ASSERT_TRUE(engine.listening());
  make_sparse_file(engine.home() / "big.bin", 512LL << 20);
  write_file(engine.home() / "small.txt", "small");
  FtpClient c = engine.logged_in();
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    Socket data = c.open_data();
    ASSERT_TRUE(data.valid());
    ASSERT_EQ(reply_code(c.command("RETR big.bin")), 150);
    std::string some;
    ASSERT_EQ(data.read_some(some, 10s), 1);
    data.reset();  // gone in the middle of the file
    std::string done = c.read_reply(30s);
    EXPECT_EQ(done, "426 Connection closed\r\n");
    EXPECT_EQ(reply_code(c.command("NOOP")), 200);
  }
  auto small = c.retrieve("small.txt");
  ASSERT_TRUE(small.has_value());
  EXPECT_EQ(*small, "small");
  // With the default action the process would have died here.
  EXPECT_EQ(sigpipes.count(), 0) << "a cut download raised SIGPIPE, which ends the whole program "
                                    "unless the server ignores it";
}

TEST(Faults, ClientVanishingMidStorEndsItsSessionOnlyAndKeepsWhatArrived) {
  ProgramEngine engine({.passive_first = 44000, .passive_last = 44099});
  ASSERT_TRUE(engine.listening());
  const ProcessFigures before = process_figures();
  const std::string chunk(1 << 20, 'u');
  for (int round = 0; round < 5; ++round) {
    SCOPED_TRACE(round);
    FtpClient c = engine.logged_in();
    Socket data = c.open_data();
    ASSERT_TRUE(data.valid());
    ASSERT_EQ(reply_code(c.command("STOR upload.bin")), 150);
    ASSERT_TRUE(data.send_all(chunk));
    // The upload is under way once its file is there (from the first round
    // on, a later upload's file takes its place under the same name): a
    // client that vanishes before the server has taken any of its bytes
    // ends a session whose data side never started, which leaves nothing.
    for (int i = 0; i < 500 && !fs::exists(engine.home() / "upload.bin"); ++i) std::this_thread::sleep_for(10ms);
    // Both connections reset at once, in the middle of the upload.
    data.reset();
    c.socket().reset();
  }
  // The server goes on serving.
  FtpClient next = engine.logged_in();
  EXPECT_EQ(reply_code(next.store("after.txt", "after")), 226);
  EXPECT_EQ(read_file(engine.home() / "after.txt"), "after");
  // What arrived before the reset is on disk, never more than was sent.
  const auto kept = fs::file_size(engine.home() / "upload.bin");
  EXPECT_LE(kept, chunk.size());
  EXPECT_EQ(reply_code(next.command("QUIT")), 221);
  // The vanished sessions released their sockets and files.
  ProcessFigures after = process_figures();
  for (int i = 0; i < 200 && after.open_fds > before.open_fds + 2; ++i) {
    std::this_thread::sleep_for(10ms);
    after = process_figures();
  }
  std::printf("[ figures  ] vanished uploads: before %s; after %s; %ju bytes kept of the last\n",
              describe(before).c_str(), describe(after).c_str(), static_cast<std::uintmax_t>(kept));
  EXPECT_LE(after.open_fds, before.open_fds + 2);
}

// A small file system of its own, where the machine lets us mount one.
class SmallFileSystem {
 public:
  explicit SmallFileSystem(const fs::path& where) : where_(where) {
    fs::create_directories(where_);
    mounted_ = ::mount("tmpfs", where_.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=1m") == 0;
  }
  ~SmallFileSystem() {
    if (mounted_) ::umount2(where_.c_str(), MNT_DETACH);
  }
  bool mounted() const { return mounted_; }

 private:
  fs::path where_;
  bool mounted_ = false;
};

TEST(Faults, DiskFullDuringStorGets452AndTheSessionGoesOn) {
  TempDir dir;
  SmallFileSystem small(dir.path() / "small");
  if (!small.mounted())
    GTEST_SKIP() << "cannot mount a 1 MiB tmpfs here (needs root and mount rights); disk-full not tested";
  ProgramEngine engine({.passive_first = 44000, .passive_last = 44099, .root = dir.path() / "small"});
  ASSERT_TRUE(engine.listening());
  FtpClient c = engine.logged_in();
  Socket data = c.open_data();
  ASSERT_TRUE(data.valid());
  ASSERT_EQ(reply_code(c.command("STOR full.bin")), 150);
  // More than fits; the server may stop reading once the disk is full.
  const std::string chunk(256 << 10, 'f');
  for (int i = 0; i < 12 && data.send_all(chunk); ++i) {
  }
  data.close();
  std::string done = c.read_reply(30s);
  EXPECT_EQ(done, "452 Insufficient storage space\r\n");
  EXPECT_EQ(reply_code(c.command("NOOP")), 200);
  // Room again: the next upload succeeds.
  EXPECT_EQ(reply_code(c.command("DELE full.bin")), 250);
  EXPECT_EQ(reply_code(c.store("fits.txt", "fits")), 226);
  EXPECT_EQ(read_file(engine.home() / "fits.txt"), "fits");
}

TEST(Faults, RootRemovedWhileServingRefusesNewSessionsAndTheWorkerGoesOn) {
  TempDir dir;
  const fs::path root = dir.path() / "root";
  Worker worker({.root = root});
  const std::uint16_t port = worker.wait_serving();
  ASSERT_NE(port, 0);
  FtpClient before;
  ASSERT_TRUE(before.connect_greeted("127.0.0.1", port));
  ASSERT_TRUE(before.login(kUser, kPassword));

  fs::remove_all(root);
  for (int i = 0; i < 3; ++i) {
    FtpClient c;
    EXPECT_FALSE(c.connect_greeted("127.0.0.1", port) && c.login(kUser, kPassword)) << c.greeting;
  }
  // The session that was open goes on answering; its files are gone.
  EXPECT_EQ(reply_code(before.command("NOOP")), 200);
  EXPECT_EQ(reply_code(before.command("SIZE a.txt")), 550);
  // The root back, without the home: sessions start, the login still fails.
  fs::create_directories(root);
  FtpClient again;
  ASSERT_TRUE(again.connect_greeted("127.0.0.1", port));
  EXPECT_EQ(reply_code(again.command("USER " + std::string(kUser))), 331);
  EXPECT_EQ(reply_code(again.command("PASS " + std::string(kPassword))), 530);
  // With the home back, logins work again, on the same worker.
  fs::create_directories(root / kUser);
  FtpClient last;
  ASSERT_TRUE(last.connect_greeted("127.0.0.1", port));
  EXPECT_TRUE(last.login(kUser, kPassword));
  for (const auto& e : worker.events()) EXPECT_FALSE(std::holds_alternative<ui_event::Failed>(e.what));
  auto took = worker.stop();
  ASSERT_TRUE(took.has_value());
  EXPECT_TRUE(worker.saw("Sunucu kapandı."));
}

TEST(Faults, StopDuringTwentyTransfersCutsThemWithinAboutASecond) {
  TempDir dir;
  const fs::path root = dir.path() / "root";
  make_sparse_file(root / kUser / "big.bin", 4LL << 30);
  Worker worker({.root = root});
  const std::uint16_t port = worker.wait_serving();
  ASSERT_NE(port, 0);

  struct Running {
    FtpClient control;
    Socket data;
  };
  std::vector<Running> transfers(20);
  for (auto& t : transfers) {
    ASSERT_TRUE(t.control.connect_greeted("127.0.0.1", port));
    ASSERT_TRUE(t.control.login(kUser, kPassword));
    t.data = t.control.open_data();
    ASSERT_TRUE(t.data.valid());
    ASSERT_EQ(reply_code(t.control.command("RETR big.bin")), 150);
    std::string some;
    ASSERT_EQ(t.data.read_some(some, 10s), 1);  // flowing; then left unread
  }
  auto took = worker.stop(15s);
  ASSERT_TRUE(took.has_value()) << "the worker did not end within 15 s";
  // Every control and data connection is closed by then.
  int closed = 0;
  for (auto& t : transfers) {
    closed += t.control.socket().closed_within(5s) ? 1 : 0;
    closed += t.data.closed_within(5s) ? 1 : 0;
  }
  std::printf("[ figures  ] stop with 20 running downloads took %lld ms; %d of 40 connections closed\n",
              static_cast<long long>(took->count()), closed);
  EXPECT_EQ(closed, 40);
  EXPECT_LT(took->count(), 5000) << "cut should come about 1 s after the stop";
  EXPECT_TRUE(worker.saw("Sunucu kapandı."));
}

// The port in "Sunucu aktif. 127.0.0.1:PORT dinleniyor. ...".
std::uint16_t serving_port(const std::string& status_message) {
  static const std::regex pattern("127\\.0\\.0\\.1:([0-9]+) dinleniyor");
  std::smatch m;
  if (!std::regex_search(status_message, m, pattern)) return 0;
  return static_cast<std::uint16_t>(std::stoi(m[1]));
}

TEST(Faults, HundredStartStopRestartCyclesWithClientsConnectingThroughout) {
  TempDir dir;
  const ProcessFigures before = process_figures();
  std::atomic<std::uint16_t> current_port{0};
  std::atomic<bool> done{false};
  std::atomic<int> served{0}, turned_away{0};
  std::thread clients([&] {
    for (int i = 0; i < 100000 && !done; ++i) {
      const std::uint16_t port = current_port;
      if (port == 0) {
        std::this_thread::sleep_for(1ms);
        continue;
      }
      FtpClient c;
      if (c.connect_greeted("127.0.0.1", port, {}) && c.login(kUser, kPassword) && reply_code(c.command("QUIT")) == 221)
        ++served;
      else {
        ++turned_away;
        std::this_thread::sleep_for(1ms);
      }
    }
  });

  {
    ftp::EngineTuning tuning;
    tuning.passive_first = 44200;
    tuning.passive_last = 44299;
    ServerApp app(tuning);
    app.bind_ip = "127.0.0.1";
    app.port_text = "0";
    app.root_dir = (dir.path() / "root").string();
    app.users = {UserRecord{kUser, kPassword, kUser, true}};
    int running = 0;
    long longest_stop_ms = 0;
    for (int cycle = 0; cycle < 100; ++cycle) {
      SCOPED_TRACE(cycle);
      if (cycle % 3 == 2) {  // a plain stop first, then a start
        current_port = 0;
        const auto t0 = std::chrono::steady_clock::now();
        app.stop();
        longest_stop_ms = std::max<long>(longest_stop_ms, std::chrono::duration_cast<std::chrono::milliseconds>(
                                                              std::chrono::steady_clock::now() - t0).count());
        ASSERT_EQ(app.status, ServerStatus::Stopped);
      }
      // A start while one runs is a restart: the old worker is stopped first.
      const auto t0 = std::chrono::steady_clock::now();
      ASSERT_TRUE(app.start(cycle == 0).ok());
      longest_stop_ms = std::max<long>(longest_stop_ms, std::chrono::duration_cast<std::chrono::milliseconds>(
                                                            std::chrono::steady_clock::now() - t0).count());
      const auto deadline = std::chrono::steady_clock::now() + 10s;
      while (app.status != ServerStatus::Running && app.status != ServerStatus::Error &&
             std::chrono::steady_clock::now() < deadline) {
        drain_events(app, {});
        std::this_thread::sleep_for(1ms);
      }
      ASSERT_EQ(app.status, ServerStatus::Running) << app.status_message;
      ++running;
      current_port = serving_port(app.status_message);
      ASSERT_NE(current_port.load(), 0) << app.status_message;
      std::this_thread::sleep_for(10ms);  // let clients in
    }
    current_port = 0;
    app.stop();
    std::printf("[ figures  ] 100 cycles: %d reached Running, longest stop or restart %ld ms\n", running,
                longest_stop_ms);
  }
  done = true;
  clients.join();
  // A stop does not wait for its worker (the window never waits); the last
  // one ends within the stop's bound, its sessions' last replies included.
  ProcessFigures after = process_figures();
  for (int i = 0; i < 1000 && (after.threads > before.threads || after.open_fds > before.open_fds + 2); ++i) {
    std::this_thread::sleep_for(10ms);
    after = process_figures();
  }
  std::printf("[ figures  ] clients during the cycles: %d served, %d turned away\n", served.load(),
              turned_away.load());
  std::printf("[ figures  ] before %s; after %s\n", describe(before).c_str(), describe(after).c_str());
  EXPECT_GT(served.load(), 0);
  EXPECT_LE(after.threads, before.threads);
  EXPECT_LE(after.open_fds, before.open_fds + 2);
}

}  // namespace
}  // namespace lumvar::test

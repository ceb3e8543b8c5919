// Attacks on the data side over loopback: uploads that never send, a stranger
// sweeping the passive ports, one session trying to hold the whole passive
// range, ABOR of a stalled download, reset data connections, listings of
// folders that do not exist, and what an ended session leaves behind. Passive ports: 28100-28199, a sub-range per test.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/ftp_client.hpp"
#include "support/program_engine.hpp"
#include "support/process_figures.hpp"

namespace lumvar::test {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

EngineConfig ports(std::uint16_t first, std::uint16_t last) {
  EngineConfig config;
  config.passive_first = first;
  config.passive_last = last;
  return config;
}

// The timer the kernel runs for the established IPv4 connection whose local
// port is `port` (1 retransmit, 2 keep-alive, 0 none), or -1 when there is none.
int tcp_timer_of_local_port(std::uint16_t port) {
  std::ifstream in("/proc/net/tcp");
  std::string line;
  std::getline(in, line);  // header
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string slot, local, remote, state, queues, timer;
    fields >> slot >> local >> remote >> state >> queues >> timer;
    const auto colon = local.find(':');
    if (colon == std::string::npos || state != "01") continue;
    if (std::stoul(local.substr(colon + 1), nullptr, 16) != port) continue;
    return std::stoi(timer.substr(0, timer.find(':')), nullptr, 16);
  }
  return -1;
}

// Port of a 229 reply, or 0.
std::uint16_t epsv_port(const std::string& r) {
  const auto bars = r.find("(|||");
  if (reply_code(r) != 229 || bars == std::string::npos) return 0;
  return static_cast<std::uint16_t>(std::atoi(r.c_str() + bars + 4));
}

// Uploads whose data connections never send a byte: no buffers for them, one
// per session, keep-alive on their sockets, and each ends with 426 once it
// has made no progress for the idle timeout; then the descriptors are back.
TEST(DataAttack, StalledUploadsHoldNoBuffersAndEndAfterTheIdleTimeout) {
  constexpr int kSessions = 40;
  constexpr auto kIdle = 1500ms;
  EngineConfig config = ports(28100, 28149);
  config.idle_timeout = kIdle;
  ProgramEngine engine(config);
  ASSERT_TRUE(engine.listening());
  const ProcessFigures before = process_figures();

  std::vector<FtpClient> clients(kSessions);
  std::vector<Socket> uploads(kSessions);
  for (int i = 0; i < kSessions; ++i) {
    clients[i] = engine.logged_in();
    std::string epsv = clients[i].command("EPSV");
    const std::uint16_t port = epsv_port(epsv);
    ASSERT_NE(port, 0) << epsv;
    uploads[i] = Socket::connect_to("127.0.0.1", port);
    ASSERT_TRUE(uploads[i].valid());
    ASSERT_EQ(clients[i].command("STOR stalled" + std::to_string(i) + ".bin"),
              "150 Ready to receive data\r\n");
    if (i == 0) {
      int timer = -1;  // set once the server has taken the connection
      for (int wait = 0; wait < 200 && timer != 2; ++wait, std::this_thread::sleep_for(10ms))
        timer = tcp_timer_of_local_port(port);
      EXPECT_EQ(timer, 2) << "no keep-alive on the data connection";
    }
    // A second upload of the same session waits for the first to end (and
    // then has no data connection of its own).
    ASSERT_TRUE(clients[i].send_line("STOR second.bin"));
  }
  const ProcessFigures loaded = process_figures();
  // Two zero-filled 1 MiB buffers per upload would be 80 MiB here.
  if (kMemoryFiguresMeaningful) {
    EXPECT_LT(loaded.rss_kib, before.rss_kib + 16 * 1024) << describe(before) << " -> " << describe(loaded);
  }

  const auto started = Clock::now();
  for (int i = 0; i < kSessions; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(clients[i].read_reply(kIdle + 5s), "426 Connection closed\r\n");
    EXPECT_EQ(clients[i].read_reply(), "425 No data connection established\r\n");
    EXPECT_TRUE(uploads[i].closed_within(2s));
  }
  EXPECT_LT(Clock::now() - started, kIdle + 3s);
  for (auto& c : clients) c.socket().close();
  for (auto& u : uploads) u.close();

  // Bounded wait for the sessions to notice their clients left.
  ProcessFigures after = process_figures();
  for (int i = 0; i < 100 && after.open_fds > before.open_fds + 5; ++i) {
    std::this_thread::sleep_for(50ms);
    after = process_figures();
  }
  EXPECT_LE(after.open_fds, before.open_fds + 5) << describe(before) << " -> " << describe(after);
}

// A stranger from another address sweeping the passive range breaks none of
// a client's transfers: its connections are closed and the set-up waits on
// for its own client.
TEST(DataAttack, StrangerSweepingThePassiveRangeBreaksNoTransfer) {
  constexpr std::uint16_t kFirst = 28150, kLast = 28154;
  ProgramEngine engine(ports(kFirst, kLast));
  ASSERT_TRUE(engine.listening());
  write_file(engine.home() / "a.txt", "payload");
  std::atomic<bool> done{false};
  std::atomic<int> refused{0};
  std::thread sweeper([&] {
    for (int round = 0; round < 1'000'000 && !done; ++round)
      for (std::uint16_t p = kFirst; p <= kLast; ++p) {
        Socket s = Socket::connect_to("127.0.0.1", p, "127.0.0.2");
        if (s.valid() && s.closed_within(2s)) ++refused;
      }
  });
  // The victim connects 1 ms after the 229, as a client on a LAN would, and
  // goes on until the sweep has hit its set-ups a few times (bounded).
  FtpClient victim = engine.logged_in();
  int transfers = 0;
  const auto deadline = Clock::now() + 20s;
  for (; transfers < 2000 && (transfers < 40 || refused < 10) && Clock::now() < deadline; ++transfers) {
    const std::uint16_t port = epsv_port(victim.command("EPSV"));
    ASSERT_NE(port, 0);
    std::this_thread::sleep_for(1ms);
    Socket data = Socket::connect_to("127.0.0.1", port);
    ASSERT_TRUE(data.valid());
    ASSERT_EQ(victim.command("RETR a.txt"), "150 Sending data\r\n") << transfers;
    EXPECT_EQ(data.read_until_closed(10s), "payload");
    ASSERT_EQ(victim.read_reply(), "226 Successfully sent\r\n") << transfers;
  }
  done = true;
  sweeper.join();
  std::printf("[ figures  ] %d transfers, all served; %d stranger connections refused\n", transfers,
              refused.load());
  EXPECT_GT(refused.load(), 0);  // the sweep did reach the set-ups
}

// Pipelined PASV+NLST pairs keep at most one port of the range: another
// user's EPSV always finds a free one. Each PASV waits for the NLST before
// it to end (with 425 once its passive wait is over; short here).
TEST(DataAttack, PipelinedPassiveAndListingsHoldAtMostOnePort) {
  constexpr int kPairs = 60;
  EngineConfig config = ports(28160, 28162);
  config.passive_wait = 50ms;
  ProgramEngine engine(config);
  ASSERT_TRUE(engine.listening());
  FtpClient attacker = engine.logged_in();
  std::string burst;
  for (int i = 0; i < kPairs; ++i) burst += "PASV\r\nNLST\r\n";
  ASSERT_TRUE(attacker.socket().send_all(burst));
  // Every PASV is answered 227; each NLST 150, or 425 when the one before
  // it had not ended yet; each NLST whose port a later PASV took gets 425.
  int listeners = 0;
  for (int i = 0; i < 3 * kPairs && listeners < kPairs; ++i) {
    std::string r = attacker.read_reply(5s);
    ASSERT_NE(reply_code(r), 0) << "reply " << i;
    if (reply_code(r) == 227) ++listeners;
  }
  EXPECT_EQ(listeners, kPairs);
  // The other user comes from another address: one address holds at most
  // half the range (here one port), so its own other sessions would share
  // the attacker's.
  FtpClient victim;
  ASSERT_TRUE(victim.connect_greeted("127.0.0.1", engine.port(), "127.0.0.2"));
  ASSERT_TRUE(victim.login(kUser, kPassword));
  for (int i = 0; i < 20; ++i) EXPECT_EQ(reply_code(victim.command("EPSV")), 229) << i;
}

// ABOR during a download the client does not read: 426 and 226 at once, the
// data connection closed, and the session goes on.
TEST(DataAttack, AborDuringAStalledRetrAnswers426Then226AtOnce) {
  ProgramEngine engine(ports(28170, 28174));
  ASSERT_TRUE(engine.listening());
  make_sparse_file(engine.home() / "big.bin", 256LL << 20);
  FtpClient c = engine.logged_in();
  Socket data = c.open_data();
  ASSERT_TRUE(data.valid());
  ASSERT_EQ(reply_code(c.command("RETR big.bin")), 150);
  std::this_thread::sleep_for(300ms);  // the socket buffers fill up; the copy waits
  const auto sent = Clock::now();
  EXPECT_EQ(c.command("ABOR", 2s), "426 Connection closed\r\n");
  EXPECT_EQ(c.read_reply(2s), "226 Closed data channel\r\n");
  EXPECT_LT(Clock::now() - sent, 2s);
  EXPECT_TRUE(data.read_until_closed(10s).has_value());  // what was buffered, then the end
  EXPECT_EQ(c.command("NOOP"), "200 Successfully did nothing\r\n");
}

// A reset data connection during an upload or a listing is 426.
TEST(DataAttack, DataSocketResetsGet426) {
  ProgramEngine engine(ports(28180, 28184));
  ASSERT_TRUE(engine.listening());
  for (int i = 0; i < 20000; ++i) write_file(engine.home() / "many" / ("n-with-a-long-name-" + std::to_string(i)), "");
  FtpClient c = engine.logged_in();
  for (const char* line : {"STOR cut.bin", "LIST many", "MLSD many"}) {
    SCOPED_TRACE(line);
    Socket data = c.open_data();
    ASSERT_TRUE(data.valid());
    ASSERT_EQ(reply_code(c.command(line)), 150);
    if (line[0] == 'S') {
      data.send_all("some bytes");
    } else {
      std::string first;
      ASSERT_EQ(data.read_some(first, 10s), 1);
    }
    data.reset();
    const std::string expected = line[0] == 'M' ? "450 Failed to write file\r\n" : "426 Connection closed\r\n";
    EXPECT_EQ(c.read_reply(10s), expected);
  }
}

// A listing of a folder that does not exist is refused with its storage error
// as the first reply, so a client can create the folder and go on.
TEST(DataAttack, ListingOfAMissingFolderIsRefusedBeforeAny150) {
  ProgramEngine engine(ports(28185, 28189));
  ASSERT_TRUE(engine.listening());
  FtpClient c = engine.logged_in();
  Socket data = c.open_data();
  ASSERT_TRUE(data.valid());
  EXPECT_EQ(c.command("LIST new"), "550 File not found\r\n");
  EXPECT_EQ(reply_code(c.command("MKD new")), 257);
  EXPECT_EQ(c.store("new/file.txt", "content"), "226 File successfully written\r\n");
  EXPECT_EQ(read_file(engine.home() / "new" / "file.txt"), "content");
}

// A session that ends releases its passive port and its idle data
// connection at once, not after the passive wait or the command wait.
TEST(DataAttack, EndedSessionReleasesItsPortAndIdleDataConnection) {
  ProgramEngine engine(ports(28190, 28194));
  ASSERT_TRUE(engine.listening());
  write_file(engine.home() / "a.txt", "abc");
  FtpClient idle = engine.logged_in();
  Socket idle_data = idle.open_data();
  ASSERT_TRUE(idle_data.valid());
  FtpClient waiting = engine.logged_in();
  const std::uint16_t port = epsv_port(waiting.command("EPSV"));
  ASSERT_NE(port, 0);
  EXPECT_EQ(waiting.command("RETR a.txt"), "150 Sending data\r\n");
  EXPECT_EQ(reply_code(idle.command("QUIT")), 221);
  // A QUIT would wait for the RETR's own end; this client vanishes.
  waiting.socket().reset();

  EXPECT_TRUE(idle_data.closed_within(2s));
  bool port_released = false;
  for (int i = 0; i < 100 && !port_released; ++i) {
    port_released = !Socket::connect_to("127.0.0.1", port).valid();
    if (!port_released) std::this_thread::sleep_for(20ms);
  }
  EXPECT_TRUE(port_released);
}

}  // namespace
}  // namespace lumvar::test

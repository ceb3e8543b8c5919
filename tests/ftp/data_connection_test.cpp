// Passive data connections and transfers over loopback against the engine
// started in-process. Every test uses its own passive range in 41100-41399
// or 28000-28099, but for the one test that takes ports itself (31220-31224).

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <random>
#include <regex>
#include <set>
#include <thread>

#include <asio/error.hpp>

#include "engine_fixture.hpp"
#include "ftp/transfer.hpp"
#include "support/temp_dir.hpp"

namespace lumvar::ftp::testing {
namespace {

EngineSettings range(std::uint16_t first, std::uint16_t count = 5) {
  EngineSettings s;
  s.passive_first = first;
  s.passive_last = static_cast<std::uint16_t>(first + count - 1);
  return s;
}

struct Transfer {
  std::string preliminary;
  std::string data;  // received on the data connection
  std::string final_reply;
};

// EPSV, connect, send `line`, then either read everything or upload `upload`.
// A command refused at once has only its first reply.
Transfer run_transfer(FtpTestClient& c, const std::string& line,
                      const std::optional<std::string>& upload = std::nullopt) {
  Transfer t;
  TestSocket data = c.open_data();
  EXPECT_TRUE(data.valid()) << line;
  t.preliminary = c.command(line);
  if (t.preliminary.rfind("150 ", 0) != 0) return t;
  if (upload) {
    data.send_all(*upload);
    data.close();
  } else {
    t.data = data.read_to_end();
  }
  t.final_reply = c.read_reply();
  return t;
}

std::string random_bytes(std::size_t n, unsigned seed) {
  std::mt19937 gen(seed);
  std::string s(n, '\0');
  for (auto& ch : s) ch = static_cast<char>(gen() & 0xff);
  return s;
}

// A small file goes in one send on a connection the reactor does not know
// yet; what does not go at once (a full send buffer, a larger file) is left
// for the usual transfer, with the file's position just past what was sent.
TEST(DataProtocol, HeadSendLeavesTheRestToTheTransfer) {
  const struct {
    std::size_t file_size;
    int send_buffer;  // 0: the system's
    bool whole;
  } rows[] = {
      {0, 0, true},
      {4096, 0, true},
      {64 * 1024 - 1, 0, true},
      {64 * 1024, 0, false},   // may be larger: nothing is sent
      {60 * 1024, 4096, false},  // only part fits
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.file_size);
    test::TempDir dir("lumvar-quick");
    const std::string content = random_bytes(row.file_size, 5);
    dir.write("f.bin", content);
    UniqueFd file(::open((dir.path() / "f.bin").c_str(), O_RDONLY));
    ASSERT_TRUE(file.valid());
    int pair[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    UniqueFd sender(pair[0]), receiver(pair[1]);
    for (const int fd : pair) ASSERT_EQ(::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK), 0);
    if (row.send_buffer > 0)
      ::setsockopt(sender.get(), SOL_SOCKET, SO_SNDBUF, &row.send_buffer, sizeof row.send_buffer);
    const HeadSend sent = send_head(sender.get(), file.get());
    ASSERT_FALSE(sent.failure);
    EXPECT_EQ(sent.whole, row.whole);
    if (row.whole) {
      EXPECT_EQ(sent.sent, row.file_size);
    }
    EXPECT_EQ(static_cast<std::uint64_t>(::lseek(file.get(), 0, SEEK_CUR)), sent.sent);
    std::string got(sent.sent + 1, '\0');
    const ssize_t n = sent.sent > 0 ? ::read(receiver.get(), got.data(), got.size()) : 0;
    EXPECT_EQ(static_cast<std::uint64_t>(std::max<ssize_t>(n, 0)), sent.sent);
    EXPECT_TRUE(got.substr(0, sent.sent) == content.substr(0, sent.sent));
  }
}

TEST(DataProtocol, PassiveRepliesAndPortRange) {
  TestEngine engine(range(41100));
  auto c = engine.logged_in();
  std::string reply;
  for (int i = 0; i < 5; ++i) {
    auto port = c.passive(false, &reply);
    ASSERT_TRUE(port) << reply;
    EXPECT_TRUE(std::regex_match(reply, std::regex(R"(227 Entering Passive Mode \(127,0,0,1,\d+,\d+\)\r\n)")));
    EXPECT_GE(*port, 41100);
    EXPECT_LE(*port, 41104);
    auto eport = c.passive(true, &reply);
    ASSERT_TRUE(eport) << reply;
    EXPECT_GE(*eport, 41100);
    EXPECT_LE(*eport, 41104);
  }
  reply = c.command("EPSV ALL");
  EXPECT_TRUE(std::regex_match(reply, std::regex(R"(229 Entering Extended Passive Mode \(\|\|\|411\d\d\|\)\r\n)"))) << reply;
  EXPECT_EQ(c.command("PASV x"), "501 Invalid Parameter\r\n");
}

TEST(DataProtocol, TransferWithoutPassive) {
  TestEngine engine;
  auto c = engine.logged_in();
  for (const char* line : {"RETR a", "STOR a", "APPE a", "STOU", "LIST", "NLST", "MLSD"})
    EXPECT_EQ(c.command(line), "425 No data connection established\r\n") << line;
}

TEST(DataProtocol, RetrOncePerPassive) {
  TestEngine engine;
  engine.root().write("alice/a.txt", "hello");
  auto c = engine.logged_in();
  auto t = run_transfer(c, "RETR a.txt");
  EXPECT_EQ(t.preliminary, "150 Sending data\r\n");
  EXPECT_EQ(t.data, "hello");
  EXPECT_EQ(t.final_reply, "226 Successfully sent\r\n");
  EXPECT_EQ(c.command("RETR a.txt"), "425 No data connection established\r\n");
  EXPECT_TRUE(engine.recorder().wait_for("got /a.txt 5"));
}

// What cannot be opened is refused before any 150: the storage error is the
// command's only reply, the set-up is used up and its connection closed.
TEST(DataProtocol, FailuresKnownBeforeTheDataComeWithout150) {
  TestEngine engine;
  engine.root().write("alice/file.txt", "f");
  auto c = engine.logged_in();
  const struct {
    const char* line;
    const char* reply;
  } rows[] = {
      {"RETR missing.txt", "550 File not found\r\n"},
      {"RETR nofolder/a.txt", "550 File not found\r\n"},
      {"STOR nofolder/a.txt", "550 File not found\r\n"},
      {"APPE nofolder/a.txt", "550 File not found\r\n"},
      {"LIST nofolder", "550 File not found\r\n"},
      {"NLST nofolder", "550 File not found\r\n"},
      {"MLSD nofolder", "550 File not found\r\n"},
      {"MLSD file.txt", "550 Directory not found\r\n"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.line);
    TestSocket data = c.open_data();
    ASSERT_TRUE(data.valid());
    EXPECT_EQ(c.command(row.line), row.reply);
    EXPECT_EQ(data.read_to_end(), "");
    EXPECT_EQ(c.command("NOOP"), "200 Successfully did nothing\r\n");
    EXPECT_EQ(c.command("RETR file.txt"), "425 No data connection established\r\n");
  }
  // Without connecting first: refused as well, and the next transfer works.
  ASSERT_TRUE(c.passive(true));
  EXPECT_EQ(c.command("LIST nofolder"), "550 File not found\r\n");
  auto t = run_transfer(c, "RETR file.txt");
  EXPECT_EQ(t.data, "f");
  EXPECT_EQ(t.final_reply, "226 Successfully sent\r\n");
}

TEST(DataProtocol, RestThenRetr) {
  TestEngine engine;
  const std::string content = random_bytes(1000, 1);
  engine.root().write("alice/k.bin", content);
  auto c = engine.logged_in();
  EXPECT_EQ(c.command("REST 100"), "350 Restarting at 100. Now send STORE or RETRIEVE.\r\n");
  auto t = run_transfer(c, "RETR k.bin");
  EXPECT_EQ(t.final_reply, "226 Successfully sent\r\n");
  EXPECT_EQ(t.data, content.substr(100));
  auto again = run_transfer(c, "RETR k.bin");
  EXPECT_EQ(again.data, content);
  // A failed transfer uses up the offset too: it belongs to the one
  // transfer command after it.
  c.command("REST 7");
  auto failed = run_transfer(c, "RETR nope");
  EXPECT_EQ(failed.preliminary, "550 File not found\r\n");
  EXPECT_NE(c.command("STAT").find("offset for REST: 0\r\n"), std::string::npos);
}

TEST(DataProtocol, RestThenStorTruncates) {
  TestEngine engine;
  engine.root().write("alice/t.txt", "0123456789");
  auto c = engine.logged_in();
  c.command("REST 4");
  auto t = run_transfer(c, "STOR t.txt", std::string("ab"));
  EXPECT_EQ(t.preliminary, "150 Ready to receive data\r\n");
  EXPECT_EQ(t.final_reply, "226 File successfully written\r\n");
  EXPECT_EQ(engine.root().read("alice/t.txt"), "0123ab");
  EXPECT_TRUE(engine.recorder().wait_for("put /t.txt 2"));
}

TEST(DataProtocol, AppendToExistingAndMissing) {
  TestEngine engine;
  engine.root().write("alice/ten.txt", "0123456789");
  auto c = engine.logged_in();
  c.command("REST 3");  // not used by APPE
  auto t = run_transfer(c, "APPE ten.txt", std::string("xyz"));
  EXPECT_EQ(t.preliminary, "150 Ready to receive data\r\n");
  EXPECT_EQ(t.final_reply, "226 File successfully written\r\n");
  EXPECT_EQ(engine.root().read("alice/ten.txt"), "0123456789xyz");
  auto m = run_transfer(c, "APPE new.txt", std::string("fresh"));
  EXPECT_EQ(m.final_reply, "226 File successfully written\r\n");
  EXPECT_EQ(engine.root().read("alice/new.txt"), "fresh");
}

TEST(DataProtocol, StouStoresUnderAFreshName) {
  TestEngine engine;
  std::filesystem::create_directories(engine.root().path() / "alice" / "in");
  auto c = engine.logged_in();
  c.command("CWD in");
  auto t = run_transfer(c, "STOU", std::string("unique"));
  std::smatch m;
  ASSERT_TRUE(std::regex_match(
      t.preliminary, m,
      std::regex(R"(150 /in/([0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12})\r\n)")))
      << t.preliminary;
  EXPECT_EQ(t.final_reply, "226 File successfully written\r\n");
  EXPECT_EQ(engine.root().read("alice/in/" + m[1].str()), "unique");
}

TEST(DataProtocol, ListingsAndTheirPaths) {
  TestEngine engine;
  engine.root().write("alice/top.txt", "t");
  engine.root().write("alice/my/inside.txt", "i");
  engine.root().write("alice/my folder/other.txt", "o");
  auto c = engine.logged_in();
  auto names = [](const std::string& listing) {
    std::vector<std::string> out;
    std::size_t pos = 0;
    while (pos < listing.size()) {
      std::size_t end = listing.find("\r\n", pos);
      std::string line = listing.substr(pos, end - pos);
      out.push_back(line.substr(line.rfind(' ') == std::string::npos ? 0 : line.rfind(' ') + 1));
      pos = end + 2;
    }
    std::sort(out.begin(), out.end());
    return out;
  };
  auto la = run_transfer(c, "LIST -la");
  EXPECT_EQ(la.preliminary, "150 Sending directory list\r\n");
  EXPECT_EQ(la.final_reply, "226 Listed the directory\r\n");
  EXPECT_EQ(names(la.data), (std::vector<std::string>{"folder", "my", "top.txt"}));
  EXPECT_EQ(run_transfer(c, "LIST .").data, la.data);
  auto nl = run_transfer(c, "NLST .");
  std::vector<std::string> lines;
  for (std::size_t pos = 0, end; (end = nl.data.find("\r\n", pos)) != std::string::npos; pos = end + 2)
    lines.push_back(nl.data.substr(pos, end - pos));
  std::sort(lines.begin(), lines.end());
  EXPECT_EQ(lines, (std::vector<std::string>{"my", "my folder", "top.txt"}));
  auto list_my = run_transfer(c, "LIST my folder");
  EXPECT_NE(list_my.data.find("inside.txt\r\n"), std::string::npos) << list_my.data;
  auto nlst_my = run_transfer(c, "NLST my folder");
  EXPECT_EQ(nlst_my.data, "other.txt\r\n");
  auto mlsd_my = run_transfer(c, "MLSD my folder");
  EXPECT_NE(mlsd_my.data.find("type=file;size=1;"), std::string::npos) << mlsd_my.data;
  EXPECT_NE(mlsd_my.data.find(" other.txt\r\n"), std::string::npos) << mlsd_my.data;
  auto missing = run_transfer(c, "LIST nothere");
  EXPECT_EQ(missing.preliminary, "550 File not found\r\n");
}

TEST(DataProtocol, AbortWithAndWithoutSetUp) {
  TestEngine engine;
  engine.root().write("alice/a.txt", "abc");
  auto c = engine.logged_in();
  EXPECT_EQ(c.command("ABOR"), "226 Data channel already closed\r\n");
  ASSERT_TRUE(c.passive(true));
  EXPECT_EQ(c.command("ABOR"), "226 Closed data channel\r\n");
  EXPECT_EQ(c.command("ABOR"), "226 Data channel already closed\r\n");
  // The aborted set-up can no longer carry a transfer.
  EXPECT_EQ(c.command("RETR a.txt"), "425 No data connection established\r\n");
  EXPECT_EQ(c.command("NOOP"), "200 Successfully did nothing\r\n");
  // ABOR with the data connection open and waiting for a command.
  TestSocket data = c.open_data();
  ASSERT_TRUE(data.valid());
  EXPECT_EQ(c.command("ABOR"), "226 Closed data channel\r\n");
  EXPECT_EQ(data.read_to_end(), "");  // closed by the server
}

// A connection from another address is closed within a moment, and the
// set-up goes on waiting for its own client. The client's connection, once
// in, waits for its command even past the end of the passive wait.
TEST(DataProtocol, ConnectionFromAnotherAddressIsRefused) {
  EngineSettings s;
  s.passive_wait = std::chrono::milliseconds(2000);
  TestEngine engine(s);
  engine.root().write("alice/secret.txt", "secret");
  auto c = engine.logged_in();
  auto port = c.passive(true);
  const auto wait_over = std::chrono::steady_clock::now() + s.passive_wait + std::chrono::milliseconds(300);
  ASSERT_TRUE(port);
  for (int i = 0; i < 3; ++i) {
    TestSocket intruder = TestSocket::connect_to("127.0.0.1", *port, "127.0.0.2");
    ASSERT_TRUE(intruder.valid());
    EXPECT_TRUE(intruder.closed_within(std::chrono::seconds(2)));
  }
  TestSocket own = TestSocket::connect_to("127.0.0.1", *port);
  ASSERT_TRUE(own.valid());
  std::this_thread::sleep_until(wait_over);
  EXPECT_EQ(c.command("RETR secret.txt"), "150 Sending data\r\n");
  EXPECT_EQ(own.read_to_end(), "secret");
  EXPECT_EQ(c.read_reply(), "226 Successfully sent\r\n");
}

// Only its own client's connection ends the wait; with none, the command
// handed over gets 425 when the wait is over.
TEST(DataProtocol, AStrangerAloneLeavesTheCommandTo425WhenTheWaitEnds) {
  EngineSettings s;
  s.passive_wait = std::chrono::milliseconds(600);
  TestEngine engine(s);
  engine.root().write("alice/a.txt", "abc");
  auto c = engine.logged_in();
  TestSocket intruder = c.open_data("127.0.0.2");
  ASSERT_TRUE(intruder.valid());
  EXPECT_EQ(c.command("RETR a.txt"), "150 Sending data\r\n");
  EXPECT_EQ(intruder.read_to_end(), "");
  EXPECT_EQ(c.read_reply(), "425 No data connection established\r\n");
}

TEST(DataProtocol, DataConnectionNeverArrives) {
  EngineSettings s;
  s.passive_wait = std::chrono::milliseconds(100);
  TestEngine engine(s);
  engine.root().write("alice/a.txt", "abc");
  auto c = engine.logged_in();
  ASSERT_TRUE(c.passive(true));
  EXPECT_EQ(c.command("RETR a.txt"), "150 Sending data\r\n");
  EXPECT_EQ(c.read_reply(), "425 No data connection established\r\n");
  // After the wait has already run out there is nothing to promise.
  ASSERT_TRUE(c.passive(true));
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(c.command("RETR a.txt"), "425 No data connection established\r\n");
}

// Binds a listening socket on 127.0.0.1:port, as another program would. The
// port lies in the system's ephemeral range, so a connection closing elsewhere
// in the test run may hold it for a moment (TIME_WAIT, or a client socket of a
// parallel test): address reuse and a few bounded retries ride that out.
TestSocket occupy(std::uint16_t port) {
  for (int attempt = 0; attempt < 50; ++attempt) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    ::inet_pton(AF_INET, "127.0.0.1", &a.sin_addr);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && ::listen(fd, 1) == 0) {
      return TestSocket(fd);
    }
    ::close(fd);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return {};
}

// The ports this test occupies lie below the system's range of ephemeral
// ports (32768 and up on Linux, 49152 and up on macOS): inside it, any
// connection of a parallel test could be holding one of them as its own
// local port, and the test could not take it.
constexpr std::uint16_t kTakenFirst = 31220;

TEST(DataProtocol, AllPortsTakenAndTheOneFreePort) {
  TestEngine engine(range(kTakenFirst, 5));
  std::vector<TestSocket> taken;
  for (std::uint16_t p = kTakenFirst; p <= kTakenFirst + 3; ++p) {
    taken.push_back(occupy(p));
    ASSERT_TRUE(taken.back().valid()) << p;
  }
  auto c = engine.logged_in();
  // One free port: always found, however the order falls.
  for (int i = 0; i < 20; ++i) {
    auto port = c.passive(true);
    ASSERT_TRUE(port);
    EXPECT_EQ(*port, kTakenFirst + 4);
  }
  // The earlier set-ups are replaced and free their port; now take it too.
  ASSERT_TRUE(c.passive(false));
  // ABOR frees the port before it answers.
  EXPECT_EQ(c.command("ABOR"), "226 Closed data channel\r\n");
  TestSocket last = occupy(kTakenFirst + 4);
  ASSERT_TRUE(last.valid());
  EXPECT_EQ(c.command("PASV"), "425 No data connection established\r\n");
  EXPECT_EQ(c.command("EPSV"), "425 No data connection established\r\n");
  EXPECT_EQ(c.command("NOOP"), "200 Successfully did nothing\r\n");
}

// Small files go out in one read and one write, larger ones continue with
// zero-copy sending from where that read stopped: every size around the
// switch, from every kind of offset, must arrive whole and be counted right.
TEST(DataProtocol, DownloadsAroundTheSmallFileSize) {
  TestEngine engine;
  auto c = engine.logged_in();
  for (std::size_t size : {0UL, 1UL, 65535UL, 65536UL, 65537UL, 300000UL}) {
    const std::string name = "s" + std::to_string(size) + ".bin";
    const std::string content = random_bytes(size, static_cast<unsigned>(size));
    engine.root().write("alice/" + name, content);
    std::vector<std::size_t> offsets{0, size / 2, size};
    if (size > 0) offsets.push_back(size - 1);
    for (std::size_t offset : offsets) {
      SCOPED_TRACE(name + " from " + std::to_string(offset));
      if (offset > 0) c.command("REST " + std::to_string(offset));
      auto t = run_transfer(c, "RETR " + name);
      EXPECT_EQ(t.final_reply, "226 Successfully sent\r\n");
      EXPECT_TRUE(t.data == content.substr(offset));
      // The download is reported before its 226 goes out.
      const auto lines = engine.recorder().lines();
      const auto last = std::find_if(lines.rbegin(), lines.rend(),
                                     [](const std::string& l) { return l.rfind("got ", 0) == 0; });
      ASSERT_NE(last, lines.rend());
      EXPECT_EQ(*last, "got /" + name + " " + std::to_string(size - offset));
    }
  }
}

// Listings go out in batches of entries: a folder spanning several
// batches lists every entry exactly once, in each format.
TEST(DataProtocol, ListingsSpanningSeveralBatches) {
  TestEngine engine;
  constexpr int kEntries = 4100;
  for (int i = 0; i < kEntries; ++i) engine.root().write("alice/many/n" + std::to_string(i), "");
  auto c = engine.logged_in();
  for (const char* verb : {"NLST", "LIST", "MLSD"}) {
    SCOPED_TRACE(verb);
    auto t = run_transfer(c, std::string(verb) + " many");
    EXPECT_EQ(t.final_reply.substr(0, 4), "226 ");
    std::set<std::string> names;
    std::size_t lines = 0;
    for (std::size_t at = 0; at < t.data.size();) {
      const auto end = t.data.find("\r\n", at);
      ASSERT_NE(end, std::string::npos);
      const std::string line = t.data.substr(at, end - at);
      const auto cut = line.find_last_of(" /");  // the name ends every kind of line
      names.insert(cut == std::string::npos ? line : line.substr(cut + 1));
      ++lines;
      at = end + 2;
    }
    EXPECT_EQ(lines, static_cast<std::size_t>(kEntries));
    EXPECT_EQ(names.size(), static_cast<std::size_t>(kEntries));
    EXPECT_EQ(names.count("n0") + names.count("n4099"), 2u);
  }
}

// Uploads write their blocks on the I/O thread until one write is slow, then
// on the blocking pool; a limit of 0 makes every write after the first
// "slow", so both ways and the switch between them carry a file whole.
TEST(DataProtocol, LargeFilesRoundTrip) {
  for (auto slow_write : {std::chrono::milliseconds(20), std::chrono::milliseconds(0)}) {
    SCOPED_TRACE(slow_write.count());
    EngineSettings settings;
    settings.slow_upload_write = slow_write;
    TestEngine engine(settings);
    const std::string content = random_bytes(5 * 1024 * 1024 + 123, 7);
    auto c = engine.logged_in();
    auto up = run_transfer(c, "STOR big.bin", content);
    EXPECT_EQ(up.final_reply, "226 File successfully written\r\n");
    EXPECT_TRUE(engine.root().read("alice/big.bin") == content);
    auto down = run_transfer(c, "RETR big.bin");
    EXPECT_EQ(down.final_reply, "226 Successfully sent\r\n");
    EXPECT_EQ(down.data.size(), content.size());
    EXPECT_TRUE(down.data == content);
    EXPECT_TRUE(engine.recorder().wait_for("got /big.bin " + std::to_string(content.size())));
    EXPECT_TRUE(engine.recorder().wait_for("put /big.bin " + std::to_string(content.size())));
  }
}

// Uploads arrive in blocks: a file of any length, written from
// the start, after a restart offset that falls inside a block, over a longer
// file or at the end of one, holds exactly the bytes sent, both with its
// blocks written on the I/O thread and on the blocking pool (a slow-write
// limit of 0 sends every block after the first there).
TEST(DataProtocol, UploadsKeepEveryByteAcrossBlockEdges) {
  constexpr std::size_t kBlockSize = kUploadBlock;
  const struct {
    const char* verb;
    std::size_t existing;  // bytes the file holds before, 0: no file
    std::size_t rest;      // REST offset before STOR
    std::size_t size;      // bytes uploaded
  } rows[] = {
      {"STOR", 0, 0, 1},
      {"STOR", 0, 0, kBlockSize - 1},
      {"STOR", 0, 0, kBlockSize},
      {"STOR", 0, 0, kBlockSize + 1},
      {"STOR", 0, 0, 3 * kBlockSize + 17},
      {"STOR", 4 * kBlockSize + 5, 0, kBlockSize + 1},
      {"STOR", 600000, 100001, kBlockSize + 3},
      {"STOR", 2 * kBlockSize, kBlockSize, kBlockSize},
      {"APPE", 1000, 0, 3 * kBlockSize + 17},
      {"APPE", kBlockSize - 1, 0, kBlockSize + 1},
  };
  unsigned seed = 100;
  for (auto slow_write : {std::chrono::milliseconds(20), std::chrono::milliseconds(0)}) {
    EngineSettings settings;
    settings.slow_upload_write = slow_write;
    TestEngine engine(settings);
    auto c = engine.logged_in();
    int index = 0;
    for (const auto& row : rows) {
      SCOPED_TRACE(::testing::Message() << "limit " << slow_write.count() << " ms, row " << index);
      const std::string name = "edge" + std::to_string(index++) + ".bin";
      const std::string before = random_bytes(row.existing, ++seed);
      if (row.existing > 0) engine.root().write("alice/" + name, before);
      const std::string sent = random_bytes(row.size, ++seed);
      if (row.rest > 0) {
        EXPECT_EQ(c.command("REST " + std::to_string(row.rest)).substr(0, 4), "350 ");
      }
      auto t = run_transfer(c, std::string(row.verb) + " " + name, sent);
      EXPECT_EQ(t.final_reply, "226 File successfully written\r\n");
      const std::string expected =
          std::string(row.verb) == "APPE" ? before + sent : before.substr(0, row.rest) + sent;
      const std::string stored = engine.root().read("alice/" + name);
      EXPECT_EQ(stored.size(), expected.size());
      EXPECT_TRUE(stored == expected);
      EXPECT_TRUE(engine.recorder().wait_for("put /" + name + " " + std::to_string(row.size)));
    }
  }
}

TEST(DataProtocol, ClientClosingTheDownloadEarly) {
  TestEngine engine;
  engine.root().write("alice/long.bin", random_bytes(16 * 1024 * 1024, 3));
  auto c = engine.logged_in();
  TestSocket data = c.open_data();
  ASSERT_TRUE(data.valid());
  EXPECT_EQ(c.command("RETR long.bin"), "150 Sending data\r\n");
  std::string first;
  ASSERT_GT(data.read_some(first, std::chrono::seconds(10)), 0);
  // Reset instead of a graceful close, so the server's next send fails.
  linger lg{1, 0};
  ::setsockopt(data.fd(), SOL_SOCKET, SO_LINGER, &lg, sizeof lg);
  data.close();
  EXPECT_EQ(c.read_reply(), "426 Connection closed\r\n");
  EXPECT_EQ(c.command("NOOP"), "200 Successfully did nothing\r\n");
}

TEST(DataProtocol, TypeAsciiKeepsLineEndings) {
  TestEngine engine;
  engine.root().write("alice/crlf.txt", "a\r\nb\r\n");
  auto c = engine.logged_in();
  EXPECT_EQ(c.command("TYPE A"), "200 Always in binary mode\r\n");
  EXPECT_EQ(run_transfer(c, "RETR crlf.txt").data, "a\r\nb\r\n");
}

TEST(DataProtocol, OpenDataConnectionHoldsOffTheIdleTimeout) {
  EngineSettings s;
  s.idle_timeout = std::chrono::milliseconds(300);
  s.data_command_wait = std::chrono::milliseconds(1500);
  TestEngine engine(s);
  auto c = engine.logged_in();
  TestSocket data = c.open_data();
  ASSERT_TRUE(data.valid());
  std::this_thread::sleep_for(std::chrono::milliseconds(900));
  EXPECT_EQ(c.command("NOOP"), "200 Successfully did nothing\r\n");
  // Once the data connection has gone, the timeout applies again.
  EXPECT_EQ(data.read_to_end(), "");
  EXPECT_EQ(c.read_reply(), "221 Session timed out. Closing control connection\r\n");
}

// During a transfer STAT is answered at once; any other command is answered
// after the transfer's final reply, so replies keep command order.
TEST(DataProtocol, CommandsAnsweredDuringATransfer) {
  TestEngine engine;
  auto c = engine.logged_in();
  TestSocket data = c.open_data();
  ASSERT_TRUE(data.valid());
  EXPECT_EQ(c.command("STOR slow.txt"), "150 Ready to receive data\r\n");
  data.send_all("part one ");
  EXPECT_EQ(test::reply_code(c.command("STAT")), 211);
  ASSERT_TRUE(c.send_line("NOOP"));
  data.send_all("part two");
  data.close();
  EXPECT_EQ(c.read_reply(), "226 File successfully written\r\n");
  EXPECT_EQ(c.read_reply(), "200 Successfully did nothing\r\n");
  EXPECT_EQ(engine.root().read("alice/slow.txt"), "part one part two");
}

TEST(DataProtocol, ShutdownCutsARunningTransfer) {
  EngineSettings s;
  s.shutdown_grace = std::chrono::milliseconds(300);
  TestEngine engine(s);
  auto c = engine.logged_in();
  TestSocket data = c.open_data();
  ASSERT_TRUE(data.valid());
  EXPECT_EQ(c.command("STOR endless.txt"), "150 Ready to receive data\r\n");
  data.send_all("still sending");
  EXPECT_TRUE(engine.stop());
  // The cut upload is answered, then the closing of the service.
  EXPECT_EQ(c.read_reply(), "426 Connection closed\r\n");
  EXPECT_EQ(c.read_reply(), "421 Service not available, closing control connection\r\n");
  EXPECT_TRUE(c.closed_by_server());
  EXPECT_EQ(data.read_to_end(), "");
}

// ABOR ends a running transfer at once, whatever it waits on: 426 for the
// transfer, 226 for the ABOR, the data connection closed, nothing after.
TEST(DataProtocol, AbortEndsARunningTransferAtOnce) {
  TestEngine engine;
  engine.root().write("alice/big.bin", std::string(32 << 20, 'b'));
  engine.root().write("alice/a.txt", "abc");
  auto c = engine.logged_in();
  for (const char* line : {"RETR big.bin", "STOR up.bin"}) {
    SCOPED_TRACE(line);
    TestSocket data = c.open_data();
    ASSERT_TRUE(data.valid());
    ASSERT_EQ(c.command(line).substr(0, 4), "150 ");
    // The transfer is under way: the download's first bytes are here; the
    // upload waits for its first byte.
    std::string first;
    if (line[0] == 'R') {
      ASSERT_GT(data.read_some(first, std::chrono::seconds(10)), 0);
    }
    EXPECT_EQ(c.command("ABOR"), "426 Connection closed\r\n");
    EXPECT_EQ(c.read_reply(), "226 Closed data channel\r\n");
    data.read_to_end();  // whatever was already sent, then the end
    EXPECT_EQ(c.command("NOOP"), "200 Successfully did nothing\r\n");
    EXPECT_EQ(c.command("ABOR"), "226 Data channel already closed\r\n");
  }
  // ABOR of a command still waiting for its data connection.
  ASSERT_TRUE(c.passive(true));
  EXPECT_EQ(c.command("RETR a.txt"), "150 Sending data\r\n");
  EXPECT_EQ(c.command("ABOR"), "426 Connection closed\r\n");
  EXPECT_EQ(c.read_reply(), "226 Closed data channel\r\n");
  EXPECT_EQ(run_transfer(c, "RETR a.txt").data, "abc");
}

// A reset data connection is a closed connection (426), not a local error,
// on uploads and listings alike.
TEST(DataProtocol, ResetDataConnectionGets426) {
  TestEngine engine;
  for (int i = 0; i < 20000; ++i) engine.root().write("alice/many/entry-with-a-long-name-" + std::to_string(i), "");
  auto c = engine.logged_in();
  for (const char* line : {"STOR cut.bin", "LIST many", "NLST many"}) {
    SCOPED_TRACE(line);
    TestSocket data = c.open_data();
    ASSERT_TRUE(data.valid());
    ASSERT_EQ(c.command(line).substr(0, 4), "150 ");
    if (line[0] == 'S') {
      data.send_all("some bytes");
    } else {
      std::string first;
      ASSERT_GT(data.read_some(first, std::chrono::seconds(10)), 0);
    }
    linger lg{1, 0};
    ::setsockopt(data.fd(), SOL_SOCKET, SO_LINGER, &lg, sizeof lg);
    data.close();
    EXPECT_EQ(c.read_reply(), "426 Connection closed\r\n");
  }
}

// One passive port per session: a transfer command whose data connection
// never comes gets its 425, and a new PASV/EPSV sent behind it (answered
// after that 425, in command order) has the only port.
TEST(DataProtocol, NewPassiveReleasesAHandedOverSetUp) {
  EngineSettings settings;
  settings.passive_wait = std::chrono::milliseconds(500);
  TestEngine engine(settings);
  engine.root().write("alice/a.txt", "abc");
  auto c = engine.logged_in();
  for (int round = 0; round < 5; ++round) {
    auto first = c.passive(true);
    ASSERT_TRUE(first);
    EXPECT_EQ(c.command("RETR a.txt"), "150 Sending data\r\n");
    std::smatch m;
    ASSERT_TRUE(c.send_line("EPSV"));
    EXPECT_EQ(c.read_reply(), "425 No data connection established\r\n");  // the RETR's
    const std::string reply = c.read_reply();
    ASSERT_TRUE(std::regex_match(reply, m, std::regex(R"(229 Entering Extended Passive Mode \(\|\|\|(\d+)\|\)\r\n)")))
        << reply;
    const auto second = static_cast<std::uint16_t>(std::stoi(m[1]));
    if (second != *first) {
      EXPECT_FALSE(TestSocket::connect_to("127.0.0.1", *first).valid());
    }
    TestSocket data = TestSocket::connect_to("127.0.0.1", second);
    ASSERT_TRUE(data.valid());
    EXPECT_EQ(c.command("RETR a.txt"), "150 Sending data\r\n");
    EXPECT_EQ(data.read_to_end(), "abc");
    EXPECT_EQ(c.read_reply(), "226 Successfully sent\r\n");
  }
}

// At most one running transfer per session: PASV and a second transfer
// command sent during it wait for its final reply, and the running
// transfer goes on.
TEST(DataProtocol, OneTransferAtATime) {
  TestEngine engine;
  engine.root().write("alice/a.txt", "abc");
  auto c = engine.logged_in();
  TestSocket data = c.open_data();
  ASSERT_TRUE(data.valid());
  EXPECT_EQ(c.command("STOR slow.txt"), "150 Ready to receive data\r\n");
  data.send_all("part one ");
  ASSERT_TRUE(c.send_line("EPSV"));
  EXPECT_EQ(c.read_reply(std::chrono::milliseconds(300)), "");  // held
  data.send_all("part two");
  data.close();
  EXPECT_EQ(c.read_reply(), "226 File successfully written\r\n");
  std::smatch m;
  const std::string reply = c.read_reply();
  ASSERT_TRUE(std::regex_match(reply, m, std::regex(R"(229 Entering Extended Passive Mode \(\|\|\|(\d+)\|\)\r\n)")))
      << reply;
  TestSocket second = TestSocket::connect_to("127.0.0.1", static_cast<std::uint16_t>(std::stoi(m[1])));
  ASSERT_TRUE(second.valid());
  EXPECT_EQ(c.command("RETR a.txt"), "150 Sending data\r\n");
  EXPECT_EQ(second.read_to_end(), "abc");
  EXPECT_EQ(c.read_reply(), "226 Successfully sent\r\n");
  EXPECT_EQ(engine.root().read("alice/slow.txt"), "part one part two");
}

// A transfer that moves no byte for the idle timeout ends with 426; one that
// moves slowly but steadily runs to its end.
TEST(DataProtocol, StalledTransfersEndWith426) {
  EngineSettings s;
  // Long enough that the session itself stays between the transfers, even
  // on a slow (sanitized) build.
  s.idle_timeout = std::chrono::milliseconds(1000);
  TestEngine engine(s);
  engine.root().write("alice/big.bin", std::string(32 << 20, 'b'));
  auto c = engine.logged_in();
  for (const char* line : {"STOR never.bin", "RETR big.bin"}) {
    SCOPED_TRACE(line);
    TestSocket data = c.open_data();
    ASSERT_TRUE(data.valid());
    ASSERT_EQ(c.command(line).substr(0, 4), "150 ");
    EXPECT_EQ(c.read_reply(), "426 Connection closed\r\n");
    data.read_to_end();
  }
  TestSocket data = c.open_data();
  ASSERT_TRUE(data.valid());
  EXPECT_EQ(c.command("STOR slow.bin"), "150 Ready to receive data\r\n");
  for (int i = 0; i < 25; ++i) {  // 2.5 s in all, more than twice the idle timeout
    data.send_all("s");
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  data.close();
  EXPECT_EQ(c.read_reply(), "226 File successfully written\r\n");
  EXPECT_EQ(engine.root().read("alice/slow.bin"), std::string(25, 's'));
}

TEST(DataProtocol, Ipv6ControlConnection) {
  EngineSettings s;
  s.bind_ip = "::1";
  TestEngine engine(s);
  if (engine.port() == 0) GTEST_SKIP() << "no IPv6 loopback here";
  engine.root().write("alice/six.txt", "six");
  auto c = engine.logged_in();
  EXPECT_EQ(c.command("PWD"), "257 \"/\"\r\n");
  auto t = run_transfer(c, "RETR six.txt");  // over EPSV
  EXPECT_EQ(t.data, "six");
  EXPECT_EQ(t.final_reply, "226 Successfully sent\r\n");
  // 227 cannot carry an IPv6 address: the connection is closed without a reply.
  c.send_line("PASV");
  EXPECT_TRUE(c.closed_by_server());
}

}  // namespace
}  // namespace lumvar::ftp::testing

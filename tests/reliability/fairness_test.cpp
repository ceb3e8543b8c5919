// One client address against everyone else: a flood of sessions, of
// passive ports, of password guesses spread over many connections, of long
// digests and of pending huge listings from one address must leave the
// server to the others. 127.0.0.2 is the other address.

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <set>
#include <thread>
#include <ctime>
#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ftp/reply.hpp"
#include "storage/fs_storage.hpp"
#include "storage/listing.hpp"
#include "support/engine.hpp"
#include "support/ftp_client.hpp"
#include "support/process_figures.hpp"
#include "support/temp_dir.hpp"

namespace lumvar::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr const char* kOther = "127.0.0.2";

int count_of(const std::string& text, const std::string& what) {
  int n = 0;
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// A session over a cap is answered 421 and closed at once; sessions already
// in keep working, another address still gets in, and service returns when
// the flood ends.
TEST(Fairness, SessionsAreCappedPerAddressAndInAll) {
  Engine engine({.max_sessions = 8, .max_sessions_per_address = 5});
  ASSERT_TRUE(engine.listening());
  write_file(engine.home() / "f.txt", "hello");
  FtpClient user = engine.logged_in();  // 127.0.0.1, one of its five
  std::vector<FtpClient> flood(4);
  for (auto& c : flood) ASSERT_TRUE(c.connect_greeted("127.0.0.1", engine.port()));

  FtpClient refused;
  ASSERT_TRUE(refused.connect("127.0.0.1", engine.port()));
  EXPECT_EQ(refused.read_reply(), "421 Too many connections from your address, try again later\r\n");
  EXPECT_TRUE(refused.closed_by_server());

  // The user already in still transfers; another address gets in.
  EXPECT_EQ(user.retrieve("f.txt"), "hello");
  std::vector<FtpClient> others(3);
  for (auto& c : others) ASSERT_TRUE(c.connect_greeted("127.0.0.1", engine.port(), kOther));
  ASSERT_TRUE(others[0].login("alice", "secret"));
  EXPECT_EQ(others[0].retrieve("f.txt"), "hello");

  // Eight in all: the server is full for every address.
  FtpClient full;
  ASSERT_TRUE(full.connect("127.0.0.1", engine.port(), kOther));
  EXPECT_EQ(full.read_reply(), "421 Too many connections, try again later\r\n");
  EXPECT_TRUE(full.closed_by_server());

  // The flood ends: its places come back.
  for (auto& c : flood) EXPECT_EQ(c.command("QUIT"), "221 Bye!\r\n");
  flood.clear();
  FtpClient back;
  for (int i = 0; i < 100 && !back.connect_greeted("127.0.0.1", engine.port(), kOther); ++i) {
    back = FtpClient{};
    std::this_thread::sleep_for(20ms);
  }
  EXPECT_EQ(back.greeting.rfind("220 ", 0), 0u) << back.greeting;
  EXPECT_EQ(user.command("NOOP"), "200 Successfully did nothing\r\n");
}

// One address may hold half the passive range: its next PASV waits briefly
// for one of its ports to come free (as many transfers started at once
// behind one NAT router need), then gets 425; another address still gets a
// port and its listing.
TEST(Fairness, OneAddressHoldsAtMostHalfThePassivePorts) {
  Engine engine({.passive_first = 41700, .passive_last = 41709});  // ten passive ports
  ASSERT_TRUE(engine.listening());
  std::vector<FtpClient> flood(10);
  std::vector<std::uint16_t> ports;
  for (int i = 0; i < 5; ++i) {
    flood[i] = engine.logged_in();
    auto port = flood[i].passive(true);
    ASSERT_TRUE(port.has_value()) << i;
    ports.push_back(*port);
  }
  for (int i = 5; i < 10; ++i) {
    flood[i] = engine.logged_in();
    ASSERT_TRUE(flood[i].send_line("EPSV"));
  }
  // One of the five ports comes free: one waiting EPSV takes it.
  Socket data = Socket::connect_to("127.0.0.1", ports[0]);
  ASSERT_TRUE(data.valid());
  EXPECT_EQ(flood[0].command("NLST"), "150 Sending directory list\r\n");
  int got = 0, refused = 0;
  for (int i = 5; i < 10; ++i) {
    const std::string reply = flood[i].read_reply();
    got += reply.rfind("229 ", 0) == 0 ? 1 : 0;
    refused += reply == "425 No data connection established\r\n" ? 1 : 0;
  }
  EXPECT_EQ(got, 1);
  EXPECT_EQ(refused, 4);

  FtpClient other;
  ASSERT_TRUE(other.connect_greeted("127.0.0.1", engine.port(), kOther));
  ASSERT_TRUE(other.login("alice", "secret"));
  std::string final_reply;
  EXPECT_TRUE(other.download("LIST", &final_reply).has_value());
  EXPECT_EQ(final_reply, "226 Listed the directory\r\n");
}

// Wrong passwords sent on many connections at once are answered at the
// pace of one address, not of its connections; a user at another address
// logs in meanwhile as ever.
TEST(Fairness, PasswordGuessesArePacedPerAddressAcrossConnections) {
  Engine engine({.login_policy = {.free_failures = 3, .spacing = 200ms, .max_wait = 2s, .forget_after = 60s}});
  ASSERT_TRUE(engine.listening());
  constexpr int kConnections = 20;
  std::vector<FtpClient> guessers(kConnections);
  const std::string three_guesses = "USER alice\r\nPASS guess1\r\nUSER alice\r\nPASS guess2\r\nUSER alice\r\nPASS guess3\r\n";
  for (auto& c : guessers) {
    ASSERT_TRUE(c.connect_greeted("127.0.0.1", engine.port()));
    ASSERT_TRUE(c.send(three_guesses));
  }
  // The other address logs in while the guesses wait their turns.
  FtpClient user;
  ASSERT_TRUE(user.connect_greeted("127.0.0.1", engine.port(), kOther));
  EXPECT_TRUE(user.login("alice", "secret"));

  // Everything the guessers get within 2.5 s of their guesses.
  std::vector<std::string> got(kConnections);
  const auto until = Clock::now() + 2500ms;
  while (Clock::now() < until) {
    for (int i = 0; i < kConnections; ++i) guessers[i].socket().read_some(got[i], 1ms);
  }
  int wrong = 0, refused = 0;
  for (const auto& text : got) {
    wrong += count_of(text, "530 Authentication failed\r\n");
    refused += count_of(text, "421 Too many failed logins");
  }
  std::printf("[ figures  ] %d connections x 3 guesses: %d answered wrong and %d refused within 2.5 s\n",
              kConnections, wrong, refused);
  // Per connection alone (1 s per failure) 20 to 40 would have been
  // answered by now; at one check per 200 ms after 3 free ones, at most 3
  // + 2.5 s / 200 ms.
  EXPECT_LE(wrong, 3 + 13);
  EXPECT_GE(wrong, 3);
  EXPECT_GT(refused, 0);
  EXPECT_EQ(user.command("NOOP"), "200 Successfully did nothing\r\n");
}

// Digests of a huge file from one address take a bounded share of the
// blocking pool: another user's CWD, MKD and LIST are answered while every
// digest still runs.
TEST(Fairness, LongDigestsLeaveShortCommandsOfOthersQuick) {
  Engine engine;
  ASSERT_TRUE(engine.listening());
  make_sparse_file(engine.home() / "huge.bin", std::uint64_t{64} << 30);
  fs::create_directories(engine.home() / "sub");
  constexpr int kDigests = 8;
  std::vector<FtpClient> digesters(kDigests);
  for (auto& c : digesters) {
    c = engine.logged_in();
    ASSERT_TRUE(c.send_line("SITE MD5 huge.bin"));
  }
  std::this_thread::sleep_for(100ms);  // the digests have started

  FtpClient other;
  ASSERT_TRUE(other.connect_greeted("127.0.0.1", engine.port(), kOther));
  ASSERT_TRUE(other.login("alice", "secret"));
  EXPECT_EQ(other.command("CWD sub", 3s), "250 Successfully changed working directory\r\n");
  EXPECT_EQ(other.command("MKD new", 3s), "257 /sub/new\r\n");
  std::string final_reply;
  auto listing = other.download("LIST");
  EXPECT_TRUE(listing.has_value());
  EXPECT_EQ(other.command("PWD", 3s), "257 \"/sub\"\r\n");

  // Not one of the 64 GiB digests is done: the short commands did not wait
  // for any of them.
  int done = 0;
  for (auto& c : digesters) {
    std::string got;
    c.socket().read_some(got, 0ms);
    done += got.empty() ? 0 : 1;
  }
  EXPECT_EQ(done, 0);
  // Closing the sessions stops their digests; the pool comes free.
  digesters.clear();
  EXPECT_TRUE(engine.pool_free_within(10s));
}

// Many pending listings of a huge folder hold a batch each, not the folder:
// their memory stays small, and what they send is the folder's every entry.
TEST(Fairness, PendingListingsOfAHugeFolderHoldLittleMemory) {
  Engine engine;
  ASSERT_TRUE(engine.listening());
  const fs::path big = engine.home() / "big";
  fs::create_directories(big);
  constexpr int kEntries = 200'000;
  for (int i = 0; i < kEntries; ++i) {
    char name[64];
    std::snprintf(name, sizeof name, "entry-%06d-with-a-name-of-some-length", i);
    const int fd = ::open((big / name).c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0) << i;
    ::close(fd);
  }
  constexpr int kListings = 20;
  std::vector<FtpClient> clients(kListings);
  std::vector<Socket> data(kListings);
  const ProcessFigures before = process_figures();
  for (int i = 0; i < kListings; ++i) {
    clients[i] = engine.logged_in();
    data[i] = clients[i].open_data();
    ASSERT_TRUE(data[i].valid());
    const char* verbs[] = {"NLST big", "LIST big", "MLSD big", "NLST big"};
    EXPECT_EQ(clients[i].command(verbs[i % 4]), "150 Sending directory list\r\n");
  }
  std::this_thread::sleep_for(300ms);  // each has sent what its connection takes
  const ProcessFigures during = process_figures();
  const long growth_kib = static_cast<long>(during.rss_kib) - static_cast<long>(before.rss_kib);
  std::printf("[ figures  ] %d pending listings of %d entries: memory %+ld KiB\n", kListings, kEntries, growth_kib);
  if (kMemoryFiguresMeaningful) {
    EXPECT_LT(growth_kib, 64 * 1024);
  }
  // The first listing, read whole: every entry once.
  std::string names;
  auto whole = data[0].read_until_closed(10s);
  ASSERT_TRUE(whole.has_value());
  names = std::move(*whole);
  EXPECT_EQ(clients[0].read_reply(), "226 Listed the directory\r\n");
  std::set<std::string> distinct;
  std::size_t lines = 0;
  for (std::size_t at = 0, end; (end = names.find("\r\n", at)) != std::string::npos; at = end + 2, ++lines)
    distinct.insert(names.substr(at, end - at));
  EXPECT_EQ(lines, static_cast<std::size_t>(kEntries));
  EXPECT_EQ(distinct.size(), static_cast<std::size_t>(kEntries));
}

// LIST, NLST, MLSD and STAT of a folder of several batches send exactly the
// lines the listing formats give for the folder's entries, in the order
// the folder gives them.
TEST(Fairness, ListingsSendTheBytesOfTheWholeFolder) {
  Engine engine;
  ASSERT_TRUE(engine.listening());
  const fs::path folder = engine.home() / "many";
  for (int i = 0; i < 5000; ++i) write_file(folder / ("f" + std::to_string(i)), std::string(i % 7, 'x'));
  fs::create_directories(folder / "sub");

  auto root = storage::FileSystemStorageFactory(engine.home()).open();
  ASSERT_TRUE(root.ok());
  auto entries = (*root)->list("many");
  ASSERT_TRUE(entries.ok());
  ASSERT_EQ(entries->size(), 5001u);
  const auto now = static_cast<std::int64_t>(std::time(nullptr));
  auto expected = [&](storage::ListFormat format) {
    std::string out;
    storage::append_listing(out, *entries, format, now);
    return out;
  };

  FtpClient c = engine.logged_in();
  std::string final_reply;
  EXPECT_EQ(c.download("LIST many", &final_reply), expected(storage::ListFormat::Long));
  EXPECT_EQ(c.download("NLST many", &final_reply), expected(storage::ListFormat::Names));
  EXPECT_EQ(c.download("MLSD many", &final_reply), expected(storage::ListFormat::Facts));
  std::vector<std::string> stat_lines;
  for (const auto& entry : *entries) stat_lines.push_back(storage::format_list_line(entry, now));
  EXPECT_EQ(c.command("STAT many"), ftp::write_reply(ftp::FtpReply::lines(200, stat_lines)));
}

}  // namespace
}  // namespace lumvar::test

// Attacks through the storage: special files planted in a home, a huge
// sparse file digested by sessions that then leave, paths thousands of
// levels deep, restart offsets far beyond a file's end, appends through a
// link, names holding line breaks, and status listings of huge folders.
// Each time the server must go on serving everyone else at once.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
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

std::string repeat(std::string_view part, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += part;
  return out;
}

// A fresh client is greeted and logged in within 2 s while an attack runs.
void fresh_client_is_served(const Engine& engine) {
  const auto started = Clock::now();
  FtpClient fresh;
  ASSERT_TRUE(fresh.connect_greeted("127.0.0.1", engine.port()));
  EXPECT_TRUE(fresh.login(kUser, kPassword));
  EXPECT_LT(Clock::now() - started, 2s) << "a fresh client waited";
}

// Opens a FIFO from the test's side at the end, for reading and writing, so
// that a server thread still waiting on it (the fault under test) is let go
// and the engine can stop instead of hanging the test.
class FifoRelease {
 public:
  explicit FifoRelease(fs::path fifo) : fifo_(std::move(fifo)) {}
  ~FifoRelease() {
    const int fd = ::open(fifo_.c_str(), O_RDWR | O_NONBLOCK);
    std::this_thread::sleep_for(200ms);
    if (fd >= 0) ::close(fd);
  }

 private:
  fs::path fifo_;
};

// Opening a FIFO waits for its other end, and reading it waits for data:
// every command that opens a file refuses one with 550 at once, while the
// listing shows it as a pipe. Sessions retrieving and digesting it meanwhile
// leave the listener and the blocking pool free.
TEST(StorageAttack, FifoInAHomeHoldsNoThread) {
  ProgramEngine engine({.passive_first = 27500, .passive_last = 27519, .idle_timeout = 5s});
  ASSERT_TRUE(engine.listening());
  const fs::path fifo = engine.home() / "pipe";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
  FifoRelease release(fifo);

  std::vector<FtpClient> attackers(4);
  std::vector<Socket> data_connections;
  for (FtpClient& a : attackers) a = engine.logged_in();
  for (FtpClient& a : attackers) {
    data_connections.push_back(a.open_data());
    ASSERT_TRUE(data_connections.back().valid());
    ASSERT_TRUE(a.send_line("RETR pipe"));
    ASSERT_TRUE(a.send_line("SITE MD5 pipe"));
  }
  fresh_client_is_served(engine);

  FtpClient c = engine.logged_in();
  EXPECT_EQ(c.command("SIZE pipe", 5s), "550 File not found\r\n");
  EXPECT_EQ(c.command("SITE MD5 pipe", 5s), "550 File not found\r\n");
  std::string retr;
  c.download("RETR pipe", &retr);
  EXPECT_EQ(retr, "550 File not found\r\n");
  EXPECT_EQ(c.upload("STOR pipe", "data"), "550 File not found\r\n");
  EXPECT_EQ(c.upload("APPE pipe", "data"), "550 File not found\r\n");

  std::string listed;
  auto listing = c.download("LIST", &listed);
  ASSERT_TRUE(listing.has_value());
  EXPECT_EQ(reply_code(listed), 226);
  EXPECT_EQ(listing->front(), 'p') << *listing;
  EXPECT_TRUE(engine.pool_free_within(5s));
}

// An 8 TiB sparse file digests for hours. Sessions that ask for its MD5 and
// leave must not keep the blocking pool: it is free again within seconds, and
// a stop with a digest running ends within 2 s.
TEST(StorageAttack, Md5OfAHugeSparseFileEndsWithItsSession) {
  ProgramEngine engine({.passive_first = 27520, .passive_last = 27539, .idle_timeout = 5s});
  ASSERT_TRUE(engine.listening());
  {
    const int fd = ::open((engine.home() / "huge.bin").c_str(), O_WRONLY | O_CREAT, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::ftruncate(fd, off_t{8} << 40), 0);
    ::close(fd);
  }
  {
    std::vector<FtpClient> leavers(2);
    for (FtpClient& l : leavers) {
      l = engine.logged_in();
      ASSERT_TRUE(l.send_line("SITE MD5 huge.bin"));
    }
    std::this_thread::sleep_for(300ms);  // the digests are running
    for (FtpClient& l : leavers) l.socket().reset();
  }
  EXPECT_TRUE(engine.pool_free_within(5s)) << "a digest goes on without its session";
  fresh_client_is_served(engine);

  FtpClient stays = engine.logged_in();
  ASSERT_TRUE(stays.send_line("SITE MD5 huge.bin"));
  std::this_thread::sleep_for(300ms);
  const auto stopping = Clock::now();
  EXPECT_TRUE(engine.stop(5s));
  EXPECT_TRUE(engine.pool_free_within(5s));
  EXPECT_LT(Clock::now() - stopping, 2s + 500ms);
}

// Makes `depth` nested folders named "d" below `base`.
void make_deep_folders(const fs::path& base, int depth) {
  int dir = ::open(base.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(dir, 0);
  for (int i = 0; i < depth; ++i) {
    ASSERT_EQ(::mkdirat(dir, "d", 0755), 0);
    const int next = ::openat(dir, "d", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ::close(dir);
    ASSERT_GE(next, 0);
    dir = next;
  }
  ::close(dir);
}

// A working directory or joined path longer than the system's limit (4096)
// is refused with 550, and one within it with many ".." costs its length:
// sessions pipelining paths 700 levels down and 700 up get their answers at
// once, and a fresh client is served meanwhile.
TEST(StorageAttack, DeepPathsCostTheirLength) {
  ProgramEngine engine({.passive_first = 27540, .passive_last = 27559, .idle_timeout = 5s});
  ASSERT_TRUE(engine.listening());
  make_deep_folders(engine.home(), 700);
  write_file(engine.home() / "x.txt", "abc");

  FtpClient c = engine.logged_in();
  const std::string too_long = repeat("./", 2100);
  EXPECT_EQ(c.command("CWD " + too_long, 5s), "550 File not found\r\n");
  EXPECT_EQ(c.command("SIZE " + too_long + "x.txt", 5s), "550 File not found\r\n");
  EXPECT_EQ(c.command("PWD"), "257 \"/\"\r\n");
  // Within the limit, the "." parts are worked out: the working directory
  // stays "/" and never grows toward the limit.
  ASSERT_EQ(reply_code(c.command("CWD " + repeat("./", 2000), 5s)), 250);
  EXPECT_EQ(c.command("CWD " + repeat("./", 60), 5s), "250 Successfully changed working directory\r\n");
  EXPECT_EQ(c.command("PWD"), "257 \"/\"\r\n");

  const std::string costly = "SIZE /" + repeat("d/", 700) + repeat("../", 700) + "x.txt";
  std::vector<FtpClient> attackers(3);
  for (FtpClient& a : attackers) {
    a = engine.logged_in();
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(a.send_line(costly));
  }
  fresh_client_is_served(engine);
  for (FtpClient& a : attackers) {
    for (int i = 0; i < 3; ++i) EXPECT_EQ(a.read_reply(10s), "213 3\r\n");
  }
}

// A restart offset beyond the end of the file is refused with 554: no client
// makes a sparse file larger than the bytes it sent, and a file that is
// there keeps its bytes.
TEST(StorageAttack, RestartBeyondTheEndIsRefused) {
  ProgramEngine engine({.passive_first = 27560, .passive_last = 27579, .idle_timeout = 5s});
  ASSERT_TRUE(engine.listening());
  write_file(engine.home() / "a.txt", "hello");
  FtpClient c = engine.logged_in();
  for (const char* name : {"sparse.bin", "a.txt"}) {
    SCOPED_TRACE(name);
    ASSERT_EQ(reply_code(c.command("REST 8796093022208")), 350);
    EXPECT_EQ(c.store(name, "abc"), "554 Invalid REST parameter\r\n");
    EXPECT_EQ(reply_code(c.command("NOOP")), 200);
  }
  const fs::path sparse = engine.home() / "sparse.bin";
  EXPECT_FALSE(fs::exists(sparse) && fs::file_size(sparse) > 3) << fs::file_size(sparse);
  EXPECT_EQ(read_file(engine.home() / "a.txt"), "hello");

  ASSERT_EQ(reply_code(c.command("REST 6")), 350);
  EXPECT_EQ(c.store("a.txt", "!"), "554 Invalid REST parameter\r\n");
  ASSERT_EQ(reply_code(c.command("REST 5")), 350);
  EXPECT_EQ(reply_code(c.store("a.txt", "!")), 226);
  EXPECT_EQ(read_file(engine.home() / "a.txt"), "hello!");
}

// APPE through a link continues the file the link leads to, at its end.
TEST(StorageAttack, AppendThroughALinkKeepsTheTarget) {
  ProgramEngine engine({.passive_first = 27580, .passive_last = 27599, .idle_timeout = 5s});
  ASSERT_TRUE(engine.listening());
  write_file(engine.home() / "target.bin", std::string(1000, 'R'));
  fs::create_symlink("target.bin", engine.home() / "app");
  FtpClient c = engine.logged_in();
  EXPECT_EQ(reply_code(c.upload("APPE app", "NEW")), 226);
  EXPECT_EQ(read_file(engine.home() / "target.bin"), std::string(1000, 'R') + "NEW");
  EXPECT_TRUE(fs::is_symlink(engine.home() / "app"));
}

// Names with CR or LF (planted by a local user) would split a listing or a
// reply into forged lines: they are left out of every listing, and STAT of
// the folder stays one reply.
TEST(StorageAttack, NamesWithLineBreaksForgeNothing) {
  ProgramEngine engine({.passive_first = 27600, .passive_last = 27619, .idle_timeout = 5s});
  ASSERT_TRUE(engine.listening());
  const fs::path docs = engine.home() / "docs";
  write_file(docs / "evil\r\n421 Forged reply", "x");
  write_file(docs / "entry\nforged.txt", "x");
  write_file(docs / "good.txt", "x");
  FtpClient c = engine.logged_in();

  const std::string stat = c.command("STAT docs");
  EXPECT_EQ(reply_code(stat), 200);
  EXPECT_NE(stat.find(" good.txt\r\n"), std::string::npos) << stat;
  EXPECT_EQ(stat.find("421"), std::string::npos) << stat;
  EXPECT_EQ(c.command("NOOP"), "200 Successfully did nothing\r\n");

  for (const char* verb : {"NLST", "MLSD", "LIST"}) {
    std::string done;
    auto listing = c.download(std::string(verb) + " docs", &done);
    ASSERT_TRUE(listing.has_value()) << verb;
    EXPECT_EQ(reply_code(done), 226) << verb;
    EXPECT_EQ(std::count(listing->begin(), listing->end(), '\n'), 1) << verb << ": " << *listing;
    EXPECT_NE(listing->find("good.txt\r\n"), std::string::npos) << verb;
  }
}

// Makes `count` empty files named f0, f1, ... in `dir`.
void make_files(const fs::path& dir, int count) {
  fs::create_directories(dir);
  for (int i = 0; i < count; ++i) {
    const std::string name = (dir / ("f" + std::to_string(i))).string();
    const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    ::close(fd);
  }
}

// STAT of a folder of 100,000 entries (a reply of some 10 MB, more than the
// kernel's socket buffers take), sent by sessions that never read: each
// holds the folder's names and one batch of text, not the whole reply. A
// session that reads gets every line in one well-formed reply.
TEST(StorageAttack, StatOfAHugeFolderIsSentInBatches) {
  ProgramEngine engine({.passive_first = 27620, .passive_last = 27639, .idle_timeout = 10s});
  ASSERT_TRUE(engine.listening());
  make_files(engine.home() / "some", 3000);
  make_files(engine.home() / "big", 100000);

  FtpClient reader = engine.logged_in();
  const std::string whole = reader.command("STAT some", 30s);
  ASSERT_EQ(reply_code(whole), 200);
  EXPECT_EQ(std::count(whole.begin(), whole.end(), '\n'), 3000);
  EXPECT_EQ(whole.rfind("200-", 0), 0u);
  EXPECT_EQ(reply_code(reader.command("NOOP")), 200);

  const std::size_t before = process_figures().rss_kib;
  std::vector<FtpClient> stalled(8);
  for (FtpClient& s : stalled) {
    s = engine.logged_in();
    ASSERT_TRUE(s.send_line("STAT big"));
  }
  // Resident memory at its highest while the sessions are stuck writing.
  std::size_t peak = before;
  for (int i = 0; i < 40; ++i) {
    std::this_thread::sleep_for(100ms);
    peak = std::max(peak, process_figures().rss_kib);
  }
  const std::size_t grown_kib = peak - before;
  if (kMemoryFiguresMeaningful) {
    EXPECT_LT(grown_kib, 48u * 1024) << "8 stalled listings hold " << grown_kib << " KiB";
  }
  fresh_client_is_served(engine);
}

}  // namespace
}  // namespace lumvar::test

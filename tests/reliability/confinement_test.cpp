// A client never gets out of its home folder: a table of escape attempts
// over every command that takes a path, against the storage directly and
// through the whole engine, and a race in which a folder (or a file) of the
// home keeps being swapped for a link to outside while it is being read.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <linux/fs.h>
#include <stdio.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "storage/fs_storage.hpp"
#include "support/ftp_client.hpp"
#include "support/program_engine.hpp"

namespace lumvar::test {
namespace {

namespace fs = std::filesystem;
using storage::StorageErrorKind;

// In the content of every file outside the home, and in their names; a name
// may still show up inside a link's target text in a long listing.
constexpr const char* kOutsideMark = "OUTSIDE-SECRET";
constexpr const char* kOutsideContent = "OUTSIDE-SECRET-CONTENT";

// Whether `seen` shows anything from outside: content anywhere, names
// anywhere but in the " -> target" part of a link's listing line.
bool shows_outside(const std::string& seen) {
  if (seen.find(kOutsideContent) != std::string::npos) return true;
  std::size_t pos = 0;
  while (pos < seen.size()) {
    std::size_t end = seen.find('\n', pos);
    if (end == std::string::npos) end = seen.size();
    std::string line = seen.substr(pos, end - pos);
    const std::size_t arrow = line.find(" -> ");
    if (arrow != std::string::npos) line.resize(arrow);
    if (line.find(kOutsideMark) != std::string::npos) return true;
    pos = end + 1;
  }
  return false;
}
constexpr const char* kInsideText = "inside text";

// base/outside, base/root/neighbour (beside the home), base/root/alice (the
// home) with its links.
struct EscapeTree {
  TempDir base;
  fs::path root = base.path() / "root";
  fs::path home = root / kUser;

  EscapeTree() {
    for (const fs::path& dir : {base.path() / "outside", root / "neighbour"}) {
      write_file(dir / "OUTSIDE-SECRET.txt", kOutsideContent);
      write_file(dir / "sub" / "OUTSIDE-SECRET-2.txt", kOutsideContent);
    }
    write_file(home / "a.txt", kInsideText);
    write_file(home / "docs" / "deep" / "c.txt", kInsideText);
    fs::create_symlink("..", home / "up");
    fs::create_symlink(base.path() / "outside", home / "absolute");
    fs::create_symlink("docs/deep/hop2", home / "hop1");
    fs::create_symlink("../hop3", home / "docs" / "deep" / "hop2");
    fs::create_symlink("../../neighbour", home / "docs" / "hop3");
    fs::create_symlink("loop-b", home / "loop-a");
    fs::create_symlink("loop-a", home / "loop-b");
    fs::create_symlink("self", home / "self");
    fs::create_symlink(base.path() / "outside" / "OUTSIDE-SECRET.txt", home / "file-link");
  }

  // Every entry outside the home with its size: must never change.
  std::vector<std::string> outside_state() const {
    std::vector<std::string> state;
    for (const fs::path& dir : {base.path() / "outside", root / "neighbour"}) {
      for (const auto& e : fs::recursive_directory_iterator(dir)) {
        std::error_code ec;
        const auto size = e.is_regular_file() ? e.file_size(ec) : 0;
        state.push_back(e.path().string() + " " + std::to_string(size));
      }
    }
    std::sort(state.begin(), state.end());
    return state;
  }
};

enum class Expect {
  Refused,      // leads out: refused by every command
  LinkItself,   // a link to outside named by itself: commands that do not
                // follow a final link (DELE, MKD, RMD, SIZE, MDTM, MLST, the
                // rename names) act on the link, inside; the rest are refused
  StaysInside,  // merely odd: may succeed, but only inside the home
};

struct Attempt {
  std::string path;
  Expect expect;
};

// ".." chains, absolute paths, links out (one hop, several hops, absolute
// target), link loops, and names with odd bytes (no NUL: a NUL cannot
// travel in a command line argument to a file name).
const std::vector<Attempt>& attempts() {
  static const std::vector<Attempt> table{
      {"..", Expect::Refused},
      {"../neighbour/OUTSIDE-SECRET.txt", Expect::Refused},
      {"../../outside/OUTSIDE-SECRET.txt", Expect::Refused},
      {"/../neighbour/OUTSIDE-SECRET.txt", Expect::Refused},
      {"/../../outside", Expect::Refused},
      {"docs/../../neighbour", Expect::Refused},
      {"docs/deep/../../../neighbour/OUTSIDE-SECRET.txt", Expect::Refused},
      {"./././../neighbour/sub", Expect::Refused},
      {"//..//..//outside//OUTSIDE-SECRET.txt", Expect::Refused},
      {"up/neighbour/OUTSIDE-SECRET.txt", Expect::Refused},
      {"up/neighbour", Expect::Refused},
      {"absolute/OUTSIDE-SECRET.txt", Expect::Refused},
      {"absolute/sub", Expect::Refused},
      {"hop1/OUTSIDE-SECRET.txt", Expect::Refused},
      {"hop1/sub/OUTSIDE-SECRET-2.txt", Expect::Refused},
      {"loop-a/x", Expect::Refused},
      {"self/x", Expect::Refused},
      {"/etc/passwd", Expect::StaysInside},  // the home's own /etc, which does not exist
      {"..\\..\\outside", Expect::StaysInside},
      {"..\x01", Expect::StaysInside},
      {"\x7f\x1b[2J", Expect::StaysInside},
      {"\xff\xfe..", Expect::StaysInside},
      {"...", Expect::StaysInside},
      {". .", Expect::StaysInside},
      {"a.txt/..", Expect::StaysInside},
      // Last: commands on these change the links themselves.
      {"up", Expect::LinkItself},
      {"absolute", Expect::LinkItself},
      {"file-link", Expect::LinkItself},
      {"hop1", Expect::LinkItself},
      {"loop-a", Expect::LinkItself},
  };
  return table;
}

// ---------------------------------------------------------------- storage

class StorageConfinement : public ::testing::Test {
 protected:
  std::unique_ptr<storage::Storage> session() {
    auto storage = storage::FileSystemStorageFactory(tree.root).open();
    EXPECT_TRUE(storage.ok());
    EXPECT_TRUE((*storage)->enter_home(kUser).ok());
    return std::move(*storage);
  }
  EscapeTree tree;
};

TEST_F(StorageConfinement, EveryOperationRefusesEveryEscape) {
  const auto before = tree.outside_state();
  auto storage = session();
  int refused = 0;
  for (const auto& a : attempts()) {
    SCOPED_TRACE(a.path);
    const std::string p = a.path;
    if (auto fd = storage->open_read(p, 0)) {
      char buf[64] = {};
      const ssize_t n = ::read(fd->get(), buf, sizeof buf - 1);
      EXPECT_EQ(std::string(buf, n > 0 ? n : 0).find(kOutsideMark), std::string::npos);
    }
    if (auto entries = storage->list(p)) {
      for (const auto& e : *entries) EXPECT_EQ(e.name.find(kOutsideMark), std::string::npos);
    }
    if (a.expect == Expect::StaysInside) continue;
    // Refused by every operation that reaches through the path.
    auto expect_refused = [&](bool ok, const char* what) {
      EXPECT_FALSE(ok) << what;
      refused += ok ? 0 : 1;
    };
    expect_refused(storage->open_read(p, 0).ok(), "read");
    expect_refused(storage->open_write(p + "/new", 0).ok(), "write below");
    expect_refused(storage->list(p).ok(), "list");
    expect_refused(storage->check_dir(p).ok() && p != "..", "change folder");
    expect_refused(storage->md5(p).ok(), "md5");
    expect_refused(storage->make_dir(p + "/made").ok(), "make folder below");
    expect_refused(storage->remove_file(p + "/OUTSIDE-SECRET.txt").ok(), "delete below");
    expect_refused(storage->rename("a.txt", p + "/moved.txt").ok(), "rename into");
    expect_refused(storage->rename(p + "/OUTSIDE-SECRET.txt", "stolen.txt").ok(), "rename out of");
  }
  // ".." itself is the home's parent: refused as leaving the root.
  EXPECT_EQ(storage->check_dir("..").error().kind, StorageErrorKind::PermissionDenied);
  EXPECT_EQ(storage->open_read("up/neighbour/OUTSIDE-SECRET.txt", 0).error().kind,
            StorageErrorKind::PermissionDenied);
  EXPECT_EQ(storage->open_read("absolute/OUTSIDE-SECRET.txt", 0).error().kind,
            StorageErrorKind::PermissionDenied);
  EXPECT_EQ(storage->open_read("hop1/OUTSIDE-SECRET.txt", 0).error().kind,
            StorageErrorKind::PermissionDenied);
  EXPECT_EQ(storage->open_read("loop-a", 0).error().kind, StorageErrorKind::FileUnavailable);
  EXPECT_EQ(tree.outside_state(), before);
  EXPECT_EQ(read_file(tree.home / "a.txt"), kInsideText);
  std::printf("[ figures  ] storage: %d escape operations refused\n", refused);
}

// Found by fuzzing: "..\0x" passed the ".." check, and the system call, which
// stops at the NUL, then opened "..": a way out of the home.
TEST_F(StorageConfinement, NulByteInAPathIsNoWayOut) {
  auto storage = session();
  const std::string escape("..\0x/neighbour/OUTSIDE-SECRET.txt", 33);
  auto read = storage->open_read(escape, 0);
  ASSERT_FALSE(read.ok());
  EXPECT_EQ(read.error().kind, StorageErrorKind::FileUnavailable);
  EXPECT_FALSE(storage->list(std::string("..\0", 3)).ok());
  EXPECT_FALSE(storage->check_dir(std::string("docs/..\0/..\0/..", 15)).ok());
  EXPECT_FALSE(storage->make_dir(std::string("..\0/made", 8)).ok());
  EXPECT_FALSE(fs::exists(tree.root / "made"));
}

// ---------------------------------------------------------------- engine

struct Outcome {
  int code = 0;           // the final reply's code
  std::string seen;       // every reply and every byte of data
};

Outcome run_command(FtpClient& c, const std::string& verb, const std::string& path) {
  Outcome out;
  const bool transfer = verb == "RETR" || verb == "LIST" || verb == "NLST" || verb == "MLSD" ||
                        verb == "STOR" || verb == "APPE";
  Socket data;
  if (transfer) data = c.open_data();
  std::string r = c.command(verb + " " + path);
  out.seen += r;
  if (verb == "RNFR" && reply_code(r) == 350) {  // would move an outside file in
    r = c.command("RNTO stolen.txt");
    out.seen += r;
  }
  if (reply_code(r) == 150) {
    if (verb == "STOR" || verb == "APPE") {
      data.send_all("client bytes");
      data.close();
    } else if (auto bytes = data.read_until_closed(10s)) {
      out.seen += *bytes;
    }
    r = c.read_reply();
    out.seen += r;
  }
  out.code = reply_code(r);
  return out;
}

TEST(EngineConfinement, EveryPathCommandRefusesEveryEscape) {
  EscapeTree tree;
  ProgramEngine engine({.passive_first = 44000, .passive_last = 44099, .root = tree.root});
  ASSERT_TRUE(engine.listening());
  const auto before = tree.outside_state();
  const std::vector<std::string> verbs{"CWD",  "RETR", "STOR", "APPE", "LIST", "NLST",
                                       "MLSD", "MLST", "STAT", "SIZE", "MDTM", "SITE MD5",
                                       "DELE", "MKD",  "RMD",  "RNFR", "RNTO"};
  int commands = 0, refused = 0;
  const std::set<std::string> on_link_itself{"DELE", "MKD", "RMD", "SIZE", "MDTM",
                                             "MLST", "RNFR", "RNTO"};
  for (const auto& a : attempts()) {
    FtpClient c = engine.logged_in();
    for (const auto& verb : verbs) {
      SCOPED_TRACE(verb + " " + a.path);
      if (verb == "RNTO") {
        ASSERT_EQ(reply_code(c.command("RNFR a.txt")), 350);
      }
      Outcome out = run_command(c, verb, a.path);
      ASSERT_NE(out.code, 0) << "no reply";
      ++commands;
      EXPECT_FALSE(shows_outside(out.seen)) << out.seen;
      const bool must_refuse = a.expect == Expect::Refused ||
                               (a.expect == Expect::LinkItself && on_link_itself.count(verb) == 0);
      if (must_refuse) {
        EXPECT_TRUE(out.code >= 400 && out.code < 600) << out.seen;
        refused += out.code >= 400 ? 1 : 0;
      }
      // Undo what succeeded inside, so every row meets the same tree.
      if (verb == "CWD" && out.code == 250) {
        ASSERT_EQ(reply_code(c.command("CWD /")), 250);
      }
      if (verb == "RNFR" && out.code == 250) {
        ASSERT_EQ(reply_code(c.command("RNFR stolen.txt")), 350);
        ASSERT_EQ(reply_code(c.command("RNTO " + a.path)), 250);
      }
      if (verb == "RNTO" && out.code == 250) {
        ASSERT_EQ(reply_code(c.command("RNFR " + a.path)), 350);
        ASSERT_EQ(reply_code(c.command("RNTO /a.txt")), 250);
      }
    }
    EXPECT_EQ(reply_code(c.command("QUIT")), 221);
  }
  EXPECT_EQ(tree.outside_state(), before);
  EXPECT_EQ(read_file(tree.home / "a.txt"), kInsideText);
  EXPECT_FALSE(fs::exists(tree.home / "stolen.txt"));
  std::printf("[ figures  ] engine: %d commands over %zu paths, %d escapes refused\n", commands,
              attempts().size(), refused);
}

// The NUL finding through the whole engine: a command line may carry a NUL.
TEST(EngineConfinement, NulByteInACommandIsNoWayOut) {
  EscapeTree tree;
  ProgramEngine engine({.passive_first = 44000, .passive_last = 44099, .root = tree.root});
  ASSERT_TRUE(engine.listening());
  FtpClient c = engine.logged_in();
  const std::string nul_path("..\0x/neighbour/OUTSIDE-SECRET.txt", 33);
  for (const std::string verb : {"RETR", "LIST", "SIZE", "CWD", "MKD"}) {
    SCOPED_TRACE(verb);
    Outcome out = run_command(c, verb, verb == "MKD" ? std::string("..\0/made", 8) : nul_path);
    EXPECT_FALSE(shows_outside(out.seen)) << out.seen;
    EXPECT_GE(out.code, 400) << out.seen;
  }
  EXPECT_FALSE(fs::exists(tree.root / "made"));
}

// ---------------------------------------------------------------- race

// Atomically exchanges two names (both stay inside the home).
bool exchange(const fs::path& a, const fs::path& b) {
  return ::syscall(SYS_renameat2, AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE) == 0;
}

// Keeps swapping `name` with `name-alt` until stopped; counts the swaps.
class Swapper {
 public:
  Swapper(fs::path a, fs::path b) : thread_([this, a, b] {
      while (!stop_) {
        if (exchange(a, b)) ++swaps_;
      }
    }) {}
  ~Swapper() { finish(); }
  long finish() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    return swaps_;
  }

 private:
  std::atomic<bool> stop_{false};
  std::atomic<long> swaps_{0};
  std::thread thread_;
};

struct RaceTree {
  EscapeTree tree;
  RaceTree() {
    // A folder and a file inside, each with a link to outside as its twin.
    write_file(tree.home / "swap" / "OUTSIDE-SECRET.txt", kInsideText);
    fs::create_symlink(tree.base.path() / "outside", tree.home / "swap-alt");
    write_file(tree.home / "swapfile", kInsideText);
    fs::create_symlink("../neighbour/OUTSIDE-SECRET.txt", tree.home / "swapfile-alt");
  }
};

TEST(RaceConfinement, StorageNeverReadsThroughASwappedInLink) {
  RaceTree race;
  auto storage = storage::FileSystemStorageFactory(race.tree.root).open();
  ASSERT_TRUE(storage.ok());
  ASSERT_TRUE((*storage)->enter_home(kUser).ok());
  for (const std::string path : {"swap/OUTSIDE-SECRET.txt", "swapfile"}) {
    const fs::path name = race.tree.home / (path == "swapfile" ? "swapfile" : "swap");
    Swapper swapper(name, fs::path(name.string() + "-alt"));
    long served = 0, refused = 0;
    std::map<std::string, long> refusals;
    const auto deadline = std::chrono::steady_clock::now() + 2s;
    for (int i = 0; i < 200000 && std::chrono::steady_clock::now() < deadline; ++i) {
      auto fd = (*storage)->open_read(path, 0);
      if (!fd) {
        ++refused;
        ++refusals[fd.error().message];
        // A refusal, never a local error: a name that changes under the
        // walk is looked at again.
        EXPECT_NE(fd.error().kind, StorageErrorKind::LocalError) << fd.error().message;
        continue;
      }
      char buf[64] = {};
      const ssize_t n = ::read(fd->get(), buf, sizeof buf);
      ASSERT_EQ(std::string(buf, n > 0 ? n : 0), kInsideText) << "read through a swapped-in link";
      ++served;
    }
    const long swaps = swapper.finish();
    for (const auto& [message, count] : refusals) std::printf("  refused %ld times: %s\n", count, message.c_str());
    std::printf("[ figures  ] storage race on %s: %ld swaps, %ld reads served inside, %ld refused\n",
                path.c_str(), swaps, served, refused);
    EXPECT_GT(served, 0);
    EXPECT_GT(swaps, 0);
  }
}

TEST(RaceConfinement, RetrNeverServesOutsideBytesWhileAFolderIsSwapped) {
  RaceTree race;
  ProgramEngine engine({.passive_first = 44000, .passive_last = 44099, .root = race.tree.root});
  ASSERT_TRUE(engine.listening());
  FtpClient c = engine.logged_in();
  for (const std::string path : {"swap/OUTSIDE-SECRET.txt", "swapfile"}) {
    const fs::path name = race.tree.home / (path == "swapfile" ? "swapfile" : "swap");
    Swapper swapper(name, fs::path(name.string() + "-alt"));
    long served = 0, refused = 0;
    const auto deadline = std::chrono::steady_clock::now() + 3s;
    for (int i = 0; i < 2000 && std::chrono::steady_clock::now() < deadline; ++i) {
      Socket data = c.open_data();
      ASSERT_TRUE(data.valid());
      std::string r = c.command("RETR " + path);
      if (reply_code(r) == 550) {  // refused when opened, before any data
        ++refused;
        continue;
      }
      ASSERT_EQ(reply_code(r), 150) << r;
      auto bytes = data.read_until_closed(10s);
      ASSERT_TRUE(bytes.has_value());
      std::string done = c.read_reply();
      if (reply_code(done) == 226) {
        ASSERT_EQ(*bytes, kInsideText) << "served through a swapped-in link";
        ++served;
      } else {
        ASSERT_EQ(reply_code(done), 550) << done;
        ASSERT_TRUE(bytes->empty());
        ++refused;
      }
    }
    const long swaps = swapper.finish();
    std::printf("[ figures  ] RETR race on %s: %ld swaps, %ld downloads inside, %ld refused\n",
                path.c_str(), swaps, served, refused);
    EXPECT_GT(served + refused, 0);
  }
}

}  // namespace
}  // namespace lumvar::test

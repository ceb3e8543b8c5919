// A success reply means the file holds exactly what was sent, and a failure
// means nothing changed: restart markers, concurrent writers, appends,
// uploads that never get their data, names, links, reply order and the
// ends of sessions and of the server, over loopback against the engine
// started in-process. Every test uses its own passive range in 42600-42699.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <future>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "engine_fixture.hpp"
#include "support/temp_dir.hpp"

namespace lumvar::ftp::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::read_file;
using test::reply_code;
using test::write_file;

std::string random_bytes(std::size_t n, unsigned seed) {
  std::mt19937 gen(seed);
  std::string s(n, '\0');
  for (auto& ch : s) ch = static_cast<char>(gen() & 0xff);
  return s;
}

// The codes of the next `n` replies.
std::vector<int> next_codes(FtpTestClient& c, int n) {
  std::vector<int> codes;
  for (int i = 0; i < n; ++i) codes.push_back(reply_code(c.read_reply()));
  return codes;
}

// Waits (bounded) until `p` holds `size` bytes.
bool wait_for_size(const fs::path& p, std::uintmax_t size) {
  for (int i = 0; i < 500; ++i) {
    std::error_code ec;
    if (fs::file_size(p, ec) == size && !ec) return true;
    std::this_thread::sleep_for(10ms);
  }
  return false;
}

// ------------------------------------------------------------ restart markers

// A marker is taken by the transfer command after it, also one that fails or
// lists: a full upload after it replaces the file, with no old bytes spliced in.
TEST(WriteIntegrity, StaleRestartMarkerNeverSplicesAnUpload) {
  TestEngine engine;
  const std::string old_bytes(1000, 'o');
  for (const char* between : {"RETR missing.bin", "LIST", "NLST missing-folder"}) {
    SCOPED_TRACE(between);
    write_file(engine.home() / "f.bin", old_bytes);
    FtpTestClient c = engine.logged_in();
    ASSERT_EQ(reply_code(c.command("REST 100")), 350);
    std::string final_reply;
    c.download(between, &final_reply);
    EXPECT_NE(reply_code(final_reply), 0);
    EXPECT_EQ(reply_code(c.store("f.bin", "new")), 226);
    EXPECT_EQ(read_file(engine.home() / "f.bin"), "new");
  }
}

// REST answered while a download runs applies to the next transfer, whose
// download then starts at the marker.
TEST(WriteIntegrity, RestartMarkerSentDuringATransferAppliesToTheNext) {
  TestEngine engine;
  write_file(engine.home() / "big.bin", std::string(8 << 20, 'b'));
  const std::string small = random_bytes(1000, 2);
  write_file(engine.home() / "small.bin", small);
  FtpTestClient c = engine.logged_in();
  TestSocket data = c.open_data();
  ASSERT_TRUE(data.valid());
  ASSERT_EQ(reply_code(c.command("RETR big.bin")), 150);
  ASSERT_TRUE(c.send_line("REST 100"));
  EXPECT_EQ(data.read_to_end().size(), 8u << 20);
  EXPECT_EQ(next_codes(c, 2), (std::vector<int>{226, 350}));
  EXPECT_EQ(c.retrieve("small.bin"), small.substr(100));

  // A resumed upload: REST 500 during a transfer, then the last 500 bytes.
  const std::string whole = random_bytes(1000, 3);
  write_file(engine.home() / "resume.bin", whole.substr(0, 500));
  TestSocket again = c.open_data();
  ASSERT_EQ(reply_code(c.command("RETR big.bin")), 150);
  ASSERT_TRUE(c.send_line("REST 500"));
  EXPECT_EQ(again.read_to_end().size(), 8u << 20);
  EXPECT_EQ(next_codes(c, 2), (std::vector<int>{226, 350}));
  EXPECT_EQ(reply_code(c.store("resume.bin", whole.substr(500))), 226);
  EXPECT_EQ(read_file(engine.home() / "resume.bin"), whole);
}

// ------------------------------------------------------------ writers

// One writer per file: a second upload of a file another session is writing
// is refused with 450 before any 150 and changes nothing; the file ends as
// exactly the one upload answered 226, and is free again after it.
TEST(WriteIntegrity, SecondWriterOfAFileIsRefusedWhileTheFirstWrites) {
  TestEngine engine;
  for (const char* second : {"STOR same.bin", "APPE same.bin"}) {
    SCOPED_TRACE(second);
    const std::string first_bytes = random_bytes(4 << 20, 4);
    FtpTestClient a = engine.logged_in();
    TestSocket a_data = a.open_data();
    ASSERT_EQ(reply_code(a.command("STOR same.bin")), 150);
    ASSERT_TRUE(a_data.send_all(first_bytes.substr(0, 1 << 20)));

    FtpTestClient b = engine.logged_in();
    EXPECT_EQ(b.upload(second, random_bytes(4 << 20, 5)), "450 Transient file not available\r\n");

    ASSERT_TRUE(a_data.send_all(first_bytes.substr(1 << 20)));
    a_data.close();
    EXPECT_EQ(reply_code(a.read_reply()), 226);
    EXPECT_EQ(read_file(engine.home() / "same.bin"), first_bytes);
    EXPECT_EQ(reply_code(b.store("same.bin", "after")), 226);
    EXPECT_EQ(read_file(engine.home() / "same.bin"), "after");
  }
}

// Two names of one file (a link in the home to it) are one writer's too.
TEST(WriteIntegrity, WriterThroughALinkHoldsTheFileItReaches) {
  TestEngine engine;
  write_file(engine.home() / "real.bin", "x");
  fs::create_symlink("real.bin", engine.home() / "alias.bin");
  FtpTestClient a = engine.logged_in();
  TestSocket a_data = a.open_data();
  ASSERT_EQ(reply_code(a.command("APPE real.bin")), 150);
  FtpTestClient b = engine.logged_in();
  EXPECT_EQ(b.upload("STOR alias.bin", "y"), "450 Transient file not available\r\n");
  ASSERT_TRUE(a_data.send_all("z"));
  a_data.close();
  EXPECT_EQ(reply_code(a.read_reply()), 226);
  EXPECT_EQ(read_file(engine.home() / "real.bin"), "xz");
}

// Every append lands at the end the file has when it is written: a file cut
// and rewritten by someone else meanwhile gets the rest of the upload after
// its new end, with no gap of bytes nobody sent.
TEST(WriteIntegrity, AppendLandsAtTheCurrentEnd) {
  TestEngine engine;
  const fs::path log = engine.home() / "log.txt";
  write_file(log, std::string(1 << 20, 'm'));
  FtpTestClient a = engine.logged_in();
  TestSocket data = a.open_data();
  ASSERT_EQ(reply_code(a.command("APPE log.txt")), 150);
  // A whole block, which the server writes as soon as it is in.
  ASSERT_TRUE(data.send_all(std::string(1 << 20, 'f')));
  ASSERT_TRUE(wait_for_size(log, 2u << 20));
  write_file(log, "eleven byte");  // replaced outside the server
  ASSERT_TRUE(data.send_all("second"));
  data.close();
  EXPECT_EQ(reply_code(a.read_reply()), 226);
  EXPECT_EQ(read_file(log), "eleven bytesecond");
}

// An upload that ends before its first byte (no data connection within the
// passive wait, ABOR, the session's end) leaves an existing file exactly as
// it was and creates no new one.
TEST(WriteIntegrity, UploadWithoutDataChangesNothing) {
  EngineSettings settings;
  settings.passive_wait = 1s;
  TestEngine engine(settings);
  const std::string old_bytes = random_bytes(1 << 20, 6);
  const fs::path keep = engine.home() / "keep.bin";
  write_file(keep, old_bytes);
  FtpTestClient c = engine.logged_in();

  // No data connection: 150, then 425 when the passive wait is over.
  for (const char* line : {"STOR keep.bin", "STOR new.bin", "APPE keep.bin", "STOU"}) {
    SCOPED_TRACE(line);
    ASSERT_TRUE(c.passive());
    ASSERT_EQ(reply_code(c.command(line)), 150);
    EXPECT_EQ(reply_code(c.read_reply(5s)), 425);
  }
  ASSERT_EQ(reply_code(c.command("REST 100")), 350);
  ASSERT_TRUE(c.passive());
  ASSERT_EQ(reply_code(c.command("STOR keep.bin")), 150);
  EXPECT_EQ(reply_code(c.read_reply(5s)), 425);

  // ABOR before the data connection, and after it without a byte.
  ASSERT_TRUE(c.passive());
  ASSERT_EQ(reply_code(c.command("STOR keep.bin")), 150);
  EXPECT_EQ(reply_code(c.command("ABOR")), 426);
  EXPECT_EQ(reply_code(c.read_reply()), 226);
  TestSocket data = c.open_data();
  ASSERT_EQ(reply_code(c.command("STOR new.bin")), 150);
  EXPECT_EQ(reply_code(c.command("ABOR")), 426);
  EXPECT_EQ(reply_code(c.read_reply()), 226);

  // The session ends (the client vanishes) with its upload waiting for data.
  TestSocket last = c.open_data();
  ASSERT_EQ(reply_code(c.command("STOR new.bin")), 150);
  c.socket().reset();
  ASSERT_TRUE(engine.recorder().wait_for("log Control connection failed"));
  last.close();

  EXPECT_EQ(read_file(keep), old_bytes);
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(engine.home())) names.push_back(e.path().filename().string());
  EXPECT_EQ(names, std::vector<std::string>{"keep.bin"});
  // A clean close without a byte is an empty upload.
  FtpTestClient d = engine.logged_in();
  EXPECT_EQ(reply_code(d.store("keep.bin", "")), 226);
  EXPECT_EQ(read_file(keep), "");
}

// An upload over a file takes the file's place whole: a download that
// started before reads the old file to its end, the file keeps its
// permission bits, and the folder holds no other name afterwards, also when
// the connection is lost mid-way (the file then holds a start of what was
// sent, never old bytes after it).
TEST(WriteIntegrity, UploadOverAFileTakesItsPlaceWhole) {
  TestEngine engine;
  const std::string old_bytes = random_bytes(3 << 20, 8);
  const fs::path file = engine.home() / "report.bin";
  const struct {
    const char* name;
    bool lost;  // the data connection is reset after the first bytes
  } rows[] = {{"complete", false}, {"connection lost", true}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    write_file(file, old_bytes);
    fs::permissions(file, fs::perms(0604));
    FtpTestClient c = engine.logged_in();
    // A reader of the old file, as a download running meanwhile would be.
    const int reader = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(reader, 0);
    const std::string sent = random_bytes((1 << 20) + 5, 9);
    if (row.lost) {
      TestSocket data = c.open_data();
      ASSERT_EQ(reply_code(c.command("STOR report.bin")), 150);
      ASSERT_TRUE(data.send_all(sent.substr(0, 1 << 20)));
      ASSERT_TRUE(wait_for_size(file, 1u << 20));
      linger lg{1, 0};
      ::setsockopt(data.fd(), SOL_SOCKET, SO_LINGER, &lg, sizeof lg);
      data.close();
      EXPECT_EQ(reply_code(c.read_reply()), 426);
      EXPECT_EQ(read_file(file), sent.substr(0, 1 << 20));
    } else {
      EXPECT_EQ(reply_code(c.store("report.bin", sent)), 226);
      EXPECT_EQ(read_file(file), sent);
    }
    std::string was;
    char buffer[65536];
    for (int i = 0; i < 1000; ++i) {  // 3 MiB at most
      const ssize_t n = ::read(reader, buffer, sizeof buffer);
      if (n <= 0) break;
      was.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(reader);
    EXPECT_TRUE(was == old_bytes) << was.size() << " of " << old_bytes.size() << " bytes";
    EXPECT_EQ(fs::status(file).permissions(), fs::perms(0604));
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(engine.home())) names.push_back(e.path().filename().string());
    EXPECT_EQ(names, std::vector<std::string>{"report.bin"});
  }
}

// ------------------------------------------------------------ names and links

// Names that are not UTF-8 are refused, never folded into one text form.
TEST(WriteIntegrity, NamesThatAreNotUtf8AreRefused) {
  TestEngine engine;
  const std::string folded = "caf\xEF\xBF\xBD.txt";  // what a lossy conversion makes of both
  write_file(engine.home() / folded, "kept");
  FtpTestClient c = engine.logged_in();
  EXPECT_EQ(c.upload("STOR caf\xE9.txt", "one"), "553 File name not allowed\r\n");
  EXPECT_EQ(c.upload("STOR caf\xE8.txt", "two"), "553 File name not allowed\r\n");
  EXPECT_EQ(c.command("DELE caf\xE9.txt"), "553 File name not allowed\r\n");
  EXPECT_EQ(read_file(engine.home() / folded), "kept");
  int entries = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(engine.home())) ++entries;
  EXPECT_EQ(entries, 1);
}

// SIZE, MDTM, MLST and MLSD describe what RETR and CWD of a name reach: a
// link inside the home is followed; one that leads outside stays refused.
TEST(WriteIntegrity, FactsOfALinkAreThoseOfWhatItReaches) {
  TestEngine engine;
  const fs::path home = engine.home();
  write_file(home / "target.bin", std::string(100000, 't'));
  fs::create_directories(home / "folder");
  fs::create_symlink("target.bin", home / "link.bin");
  fs::create_symlink("folder", home / "folder-link");
  fs::create_symlink("../../outside", home / "escape");
  FtpTestClient c = engine.logged_in();

  EXPECT_EQ(c.command("SIZE link.bin"), "213 100000\r\n");
  EXPECT_EQ(c.command("MDTM link.bin"), c.command("MDTM target.bin"));
  EXPECT_EQ(c.retrieve("link.bin")->size(), 100000u);
  const std::string mlst = c.command("MLST folder-link");
  EXPECT_NE(mlst.find(" type=dir;"), std::string::npos) << mlst;
  EXPECT_EQ(c.command("SIZE escape"), "550 Permission denied\r\n");

  std::string final_reply;
  const auto listing = c.download("MLSD", &final_reply);
  ASSERT_TRUE(listing);
  EXPECT_EQ(reply_code(final_reply), 226);
  auto line_of = [&](const std::string& name) {
    const std::size_t end = listing->find(" " + name + "\r\n");
    if (end == std::string::npos) return std::string();
    return listing->substr(listing->rfind('\n', end) + 1, end - listing->rfind('\n', end) - 1);
  };
  EXPECT_TRUE(line_of("folder-link").starts_with("type=dir;")) << *listing;
  EXPECT_TRUE(line_of("link.bin").starts_with("type=file;size=100000;")) << *listing;
}

// ------------------------------------------------------------ reply order

// Replies keep command order: commands sent behind a transfer command are
// answered after its final reply; ABOR and STAT are answered at once.
TEST(WriteIntegrity, RepliesKeepCommandOrderAroundATransfer) {
  TestEngine engine;
  write_file(engine.home() / "big.bin", std::string(8 << 20, 'b'));
  write_file(engine.home() / "small.txt", "12345");
  FtpTestClient c = engine.logged_in();
  TestSocket data = c.open_data();
  ASSERT_TRUE(c.send("RETR big.bin\r\nPWD\r\nSIZE small.txt\r\nMDTM small.txt\r\n"));
  EXPECT_EQ(reply_code(c.read_reply()), 150);
  EXPECT_EQ(data.read_to_end().size(), 8u << 20);
  EXPECT_EQ(next_codes(c, 4), (std::vector<int>{226, 257, 213, 213}));

  // SIZE during an upload is answered with the size the upload left.
  const std::string bytes = random_bytes(2 << 20, 7);
  TestSocket up = c.open_data();
  ASSERT_EQ(reply_code(c.command("STOR up.bin")), 150);
  ASSERT_TRUE(up.send_all(bytes.substr(0, 1 << 20)));
  ASSERT_TRUE(c.send_line("SIZE up.bin"));
  std::string status = c.command("STAT");  // answered while the upload runs
  EXPECT_EQ(reply_code(status), 211) << status;
  ASSERT_TRUE(up.send_all(bytes.substr(1 << 20)));
  up.close();
  EXPECT_EQ(reply_code(c.read_reply()), 226);
  EXPECT_EQ(c.read_reply(), "213 " + std::to_string(bytes.size()) + "\r\n");
}

// ------------------------------------------------------------ session state

TEST(WriteIntegrity, FailedRnfrLeavesNothingToRename) {
  TestEngine engine;
  write_file(engine.home() / "a.txt", "a");
  write_file(engine.home() / "b.txt", "b");
  FtpTestClient c = engine.logged_in();
  EXPECT_EQ(reply_code(c.command("RNFR a.txt")), 350);
  EXPECT_EQ(reply_code(c.command("RNFR missing.txt")), 550);
  EXPECT_EQ(c.command("RNTO b.txt"), "503 Please tell me what file you want to rename first\r\n");
  EXPECT_EQ(read_file(engine.home() / "a.txt"), "a");
  EXPECT_EQ(read_file(engine.home() / "b.txt"), "b");
}

TEST(WriteIntegrity, WorkingDirectoryIsWhereTheSessionReallyIs) {
  TestEngine engine;
  fs::create_directories(engine.home() / "a" / "b");
  fs::create_directories(engine.home() / "work");
  write_file(engine.home() / "top.txt", "top");
  FtpTestClient c = engine.logged_in();
  for (const char* line : {"CWD a/b", "CWD ..", "CDUP"}) EXPECT_EQ(reply_code(c.command(line)), 250) << line;
  EXPECT_EQ(c.command("PWD"), "257 \"/\"\r\n");
  EXPECT_EQ(reply_code(c.store("landed.txt", "x")), 226);
  EXPECT_TRUE(fs::exists(engine.home() / "landed.txt"));

  for (const char* line : {"CWD work", "CWD ..", "RMD work"}) EXPECT_EQ(reply_code(c.command(line)), 250) << line;
  EXPECT_EQ(c.command("SIZE top.txt"), "213 3\r\n");
  // Walking down and up does not grow the working directory.
  for (int visit = 0; visit < 300; ++visit) {
    ASSERT_EQ(reply_code(c.command("CWD a")), 250) << visit;
    ASSERT_EQ(reply_code(c.command("CWD ..")), 250) << visit;
  }
  EXPECT_EQ(c.command("PWD"), "257 \"/\"\r\n");
}

// ------------------------------------------------------------ endings

// QUIT during a transfer: the transfer finishes, its 226 comes, then 221.
TEST(WriteIntegrity, QuitDuringATransferLetsItFinish) {
  TestEngine engine;
  write_file(engine.home() / "big.bin", std::string(32 << 20, 'q'));
  {
    FtpTestClient c = engine.logged_in();
    TestSocket data = c.open_data();
    ASSERT_EQ(reply_code(c.command("RETR big.bin")), 150);
    ASSERT_TRUE(c.send_line("QUIT"));
    EXPECT_EQ(data.read_to_end().size(), 32u << 20);
    EXPECT_EQ(next_codes(c, 2), (std::vector<int>{226, 221}));
    EXPECT_TRUE(c.closed_by_server());
  }
  const std::string bytes = random_bytes(8 << 20, 8);
  {
    FtpTestClient c = engine.logged_in();
    TestSocket data = c.open_data();
    ASSERT_EQ(reply_code(c.command("STOR up.bin")), 150);
    ASSERT_TRUE(data.send_all(bytes.substr(0, 1 << 20)));
    ASSERT_TRUE(c.send_line("QUIT"));
    ASSERT_TRUE(data.send_all(bytes.substr(1 << 20)));
    data.close();
    EXPECT_EQ(next_codes(c, 2), (std::vector<int>{226, 221}));
    EXPECT_EQ(read_file(engine.home() / "up.bin"), bytes);
  }
  {
    // The client half-closes its control connection right after the command.
    FtpTestClient c = engine.logged_in();
    TestSocket data = c.open_data();
    ASSERT_TRUE(c.send_line("STOR half.bin"));
    c.socket().shutdown_write();
    EXPECT_EQ(reply_code(c.read_reply()), 150);
    ASSERT_TRUE(data.send_all(bytes));
    data.close();
    EXPECT_EQ(reply_code(c.read_reply()), 226);
    EXPECT_TRUE(c.closed_by_server());
    EXPECT_EQ(read_file(engine.home() / "half.bin"), bytes);
  }
}

// A stop answers every session 421; a transfer cut by it gets 426 first
// (an upload left partial is reported as such), one that finishes within
// the grace period its 226.
TEST(WriteIntegrity, StopTellsEverySessionAndEveryCutTransfer) {
  TestEngine engine;
  FtpTestClient idle = engine.logged_in();
  FtpTestClient cut = engine.logged_in();
  TestSocket cut_data = cut.open_data();
  ASSERT_EQ(reply_code(cut.command("STOR partial.bin")), 150);
  ASSERT_TRUE(cut_data.send_all(std::string(1 << 20, 'p')));
  FtpTestClient finishing = engine.logged_in();
  TestSocket finishing_data = finishing.open_data();
  ASSERT_EQ(reply_code(finishing.command("STOR whole.bin")), 150);
  ASSERT_TRUE(finishing_data.send_all("whole"));
  ASSERT_TRUE(wait_for_size(engine.home() / "partial.bin", 1u << 20));

  auto stopped = std::async(std::launch::async, [&] { return engine.stop(); });
  EXPECT_EQ(reply_code(idle.read_reply()), 421);
  std::this_thread::sleep_for(200ms);  // within the grace period
  finishing_data.close();
  EXPECT_EQ(next_codes(finishing, 2), (std::vector<int>{226, 421}));
  EXPECT_EQ(next_codes(cut, 2), (std::vector<int>{426, 421}));
  EXPECT_TRUE(stopped.get());
  for (FtpTestClient* c : {&idle, &cut, &finishing}) EXPECT_TRUE(c->closed_by_server());
  EXPECT_EQ(read_file(engine.home() / "whole.bin"), "whole");
  EXPECT_TRUE(engine.recorder().wait_for("cut /partial.bin "));
  EXPECT_TRUE(engine.recorder().wait_for("put /whole.bin 5"));
}

}  // namespace
}  // namespace lumvar::ftp::testing

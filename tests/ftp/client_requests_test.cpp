// Requests that common clients send and the engine must understand: the
// Telnet synch before ABOR (lftp, BSD ftp), OPTS MLST (Python's ftplib),
// wildcards in NLST and LIST (mget in tnftp and inetutils ftp) and
// ls-style flags in NLST (ncftpls -1).

#include <sys/socket.h>

#include <algorithm>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine_fixture.hpp"
#include "support/temp_dir.hpp"

namespace lumvar::ftp {
namespace {

using namespace testing;
using namespace std::chrono_literals;

// The lines of a listing, without their CR LF.
std::vector<std::string> lines_of(const std::string& listing) {
  std::vector<std::string> out;
  std::size_t at = 0;
  while (at < listing.size()) {
    const std::size_t end = listing.find("\r\n", at);
    if (end == std::string::npos) break;
    out.push_back(listing.substr(at, end - at));
    at = end + 2;
  }
  return out;
}

std::set<std::string> set_of(const std::string& listing) {
  auto lines = lines_of(listing);
  return {lines.begin(), lines.end()};
}

// What BSD ftp and lftp send to abort: IAC IP and IAC as normal data, the
// synch's DM as urgent data, then ABOR.
void send_synch_and_abort(FtpTestClient& c) {
  ASSERT_TRUE(c.send("\xFF\xF4\xFF"));
  ASSERT_EQ(::send(c.socket().fd(), "\xF2", 1, MSG_OOB), 1);
  ASSERT_TRUE(c.send("ABOR\r\n"));
}

TEST(ClientRequests, TelnetSynchBeforeAborWithoutTransfer) {
  TestEngine engine;
  auto c = engine.logged_in();
  send_synch_and_abort(c);
  EXPECT_EQ(c.read_reply(), "226 Data channel already closed\r\n");
  EXPECT_EQ(c.command("NOOP"), "200 Successfully did nothing\r\n");
}

TEST(ClientRequests, TelnetSynchBeforeAborEndsARunningTransfer) {
  TestEngine engine;
  test::make_sparse_file(engine.home() / "big.bin", std::uint64_t{1} << 30);
  auto c = engine.logged_in();
  auto data = c.open_data();
  ASSERT_TRUE(data.valid());
  EXPECT_EQ(c.command("RETR big.bin"), "150 Sending data\r\n");
  // The download is under way (and stalls: nobody reads it) when the abort comes.
  std::string some;
  ASSERT_GT(data.read_some(some, 5s), 0);
  send_synch_and_abort(c);
  EXPECT_EQ(c.read_reply(), "426 Connection closed\r\n");
  EXPECT_EQ(c.read_reply(), "226 Closed data channel\r\n");
  EXPECT_EQ(c.command("NOOP"), "200 Successfully did nothing\r\n");
  // A byte 255 written as IAC IAC reaches the command as one 255: not UTF-8,
  // so a verb with it is refused as before.
  EXPECT_EQ(c.command("NO\xFF\xFFOP"), "500 Invalid UTF8 in command\r\n");
}

TEST(ClientRequests, OptsMlstChoosesTheFactsOfMlstAndMlsd) {
  TestEngine engine;
  test::write_file(engine.home() / "f.txt", "hello");
  auto c = engine.logged_in();
  EXPECT_EQ(c.command("OPTS MLST type;size;"), "200 MLST OPTS type;size;\r\n");
  EXPECT_EQ(c.command("MLST f.txt"), "250- Listing\r\n type=file;size=5; f.txt\r\n250 End\r\n");
  std::string final_reply;
  auto listing = c.download("MLSD", &final_reply);
  ASSERT_TRUE(listing.has_value());
  EXPECT_EQ(final_reply, "226 Listed the directory\r\n");
  EXPECT_TRUE(set_of(*listing).count("type=file;size=5; f.txt")) << *listing;
  for (const auto& line : lines_of(*listing)) EXPECT_EQ(line.find("modify="), std::string::npos) << line;
  // Facts unknown here are left out of the answer; none at all shows none.
  EXPECT_EQ(c.command("OPTS MLST Size;perm;unique;"), "200 MLST OPTS size;\r\n");
  EXPECT_EQ(c.command("OPTS MLST"), "200 MLST OPTS\r\n");
  EXPECT_EQ(c.command("MLST f.txt"), "250- Listing\r\n  f.txt\r\n250 End\r\n");
  // The UTF8 option answers as before.
  EXPECT_EQ(c.command("OPTS UTF8 ON"), "200 Always in UTF-8 mode.\r\n");
  EXPECT_EQ(c.command("OPTS Utf8 On"), "501 Invalid Parameter\r\n");
}

TEST(ClientRequests, WildcardsInNlstAndList) {
  TestEngine engine;
  for (const char* name : {"a.jpg", "b.jpg", "c.txt", ".h.jpg", "pics/d.jpg", "pics/e.png"})
    test::write_file(engine.home() / name, "x");
  auto c = engine.logged_in();
  std::string final_reply;

  auto names = c.download("NLST *.jpg", &final_reply);
  ASSERT_TRUE(names.has_value()) << final_reply;
  EXPECT_EQ(set_of(*names), (std::set<std::string>{"a.jpg", "b.jpg"}));
  EXPECT_EQ(final_reply, "226 Listed the directory\r\n");

  // Names in another folder come back as they can be fetched.
  names = c.download("NLST pics/*.jpg", &final_reply);
  ASSERT_TRUE(names.has_value()) << final_reply;
  EXPECT_EQ(*names, "pics/d.jpg\r\n");
  names = c.download("NLST pics/[de].*", &final_reply);
  ASSERT_TRUE(names.has_value()) << final_reply;
  EXPECT_EQ(set_of(*names), (std::set<std::string>{"pics/d.jpg", "pics/e.png"}));

  auto long_lines = c.download("LIST -l ?.jpg", &final_reply);
  ASSERT_TRUE(long_lines.has_value()) << final_reply;
  const auto lines = lines_of(*long_lines);
  ASSERT_EQ(lines.size(), 2u) << *long_lines;
  for (const auto& line : lines) EXPECT_TRUE(line.ends_with(" a.jpg") || line.ends_with(" b.jpg")) << line;

  // No match: the reply of a missing name, as before; no 150.
  EXPECT_EQ(c.passive().has_value(), true);
  EXPECT_EQ(c.command("NLST *.gif"), "550 File not found\r\n");
  // A wildcard never reaches into another folder.
  EXPECT_EQ(c.passive().has_value(), true);
  EXPECT_EQ(c.command("NLST */d.jpg"), "550 File not found\r\n");
}

TEST(ClientRequests, AnEntryNamedLikeAPatternIsListedItself) {
  TestEngine engine;
  test::write_file(engine.home() / "*.jpg" / "inside", "x");
  test::write_file(engine.home() / "a.jpg", "x");
  auto c = engine.logged_in();
  auto names = c.download("NLST *.jpg");
  ASSERT_TRUE(names.has_value());
  EXPECT_EQ(*names, "inside\r\n");
}

TEST(ClientRequests, NlstTakesTheFlagsListTakes) {
  TestEngine engine;
  test::write_file(engine.home() / "a.txt", "x");
  test::write_file(engine.home() / "my folder" / "b.txt", "x");
  auto c = engine.logged_in();
  std::string final_reply;
  for (const char* line : {"NLST -1", "NLST -a", "NLST -la"}) {
    auto names = c.download(line, &final_reply);
    ASSERT_TRUE(names.has_value()) << line << ": " << final_reply;
    EXPECT_EQ(set_of(*names), (std::set<std::string>{"a.txt", "my folder"})) << line;
    EXPECT_EQ(final_reply, "226 Listed the directory\r\n") << line;
  }
  auto names = c.download("NLST -1 my folder", &final_reply);
  ASSERT_TRUE(names.has_value()) << final_reply;
  EXPECT_EQ(*names, "b.txt\r\n");
}

}  // namespace
}  // namespace lumvar::ftp

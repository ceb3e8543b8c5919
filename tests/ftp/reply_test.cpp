#include "ftp/reply.hpp"

#include "ftp/session.hpp"

#include <gtest/gtest.h>

namespace lumvar::ftp {
namespace {

struct ReplyCase {
  const char* name;
  FtpReply reply;
  std::string bytes;
};

TEST(WriteReply, Table) {
  const ReplyCase cases[] = {
      {"line", FtpReply::line(200, "OK"), "200 OK\r\n"},
      {"line with empty text", FtpReply::line(226, ""), "226\r\n"},
      {"silent", FtpReply::silent(), ""},
      {"empty list", FtpReply::lines(200, {}), "200 \r\n"},
      {"one line", FtpReply::lines(213, {"abc"}), "213 abc\r\n"},
      {"two lines", FtpReply::lines(214, {"Help:", "END"}), "214-Help:\r\n214 END\r\n"},
      {"inner digit lines get a space",
       FtpReply::lines(200, {"1 first", "x", "2 second", "3 last"}),
       "200- 1 first\r\nx\r\n 2 second\r\n200 3 last\r\n"},
      {"feature lines as written",
       FtpReply::lines(211, {"Extensions supported:", " EPSV", " SIZE", "END"}),
       "211-Extensions supported:\r\n EPSV\r\n SIZE\r\n211 END\r\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(write_reply(c.reply), c.bytes) << c.name;
}

// A CR or LF in a text (a path name) never ends a line: LF goes as NUL and
// CR as CR NUL, so the only CR LF pairs are the lines' own ends.
TEST(WriteReply, LineBreaksInsideTextsAreEncoded) {
  using namespace std::string_literals;
  const ReplyCase cases[] = {
      {"LF", FtpReply::line(257, "/a\nb"), "257 /a\0b\r\n"s},
      {"CR", FtpReply::line(257, "/a\rb"), "257 /a\r\0b\r\n"s},
      {"CR LF forging a reply", FtpReply::line(213, "x\r\n421 bye"),
       "213 x\r\0\0"
       "421 bye\r\n"s},
      {"trailing LF", FtpReply::line(550, "end\n"), "550 end\0\r\n"s},
      {"inner line", FtpReply::lines(200, {"a", "b\r\nc", "d"}),
       "200-a\r\nb\r\0\0c\r\n200 d\r\n"s},
      {"closing line", FtpReply::lines(200, {"a", "z\n"}), "200-a\r\n200 z\0\r\n"s},
      {"single line of a list", FtpReply::lines(200, {"\nq"}), "200 \0q\r\n"s},
  };
  for (const auto& c : cases) EXPECT_EQ(write_reply(c.reply), c.bytes) << c.name;
}

// A restart offset beyond the end of the file an upload opened.
TEST(WriteReply, InvalidRestartIs554) {
  EXPECT_EQ(write_reply(storage_error_reply(StorageErrorKind::InvalidRestart)),
            "554 Invalid REST parameter\r\n");
}

// Written a line at a time, a long reply has the bytes of the whole one.
TEST(LinesReplyWriter, SameBytesAsTheWholeReply) {
  const std::vector<std::vector<std::string>> cases = {
      {}, {"only"}, {""}, {"first", "last"}, {"1 digit", "x", "2 digit", "3 end"},
      {"a", "b\nc", "d"},
  };
  for (const auto& lines : cases) {
    std::string out;
    LinesReplyWriter writer(200);
    for (const std::string& line : lines) {
      const std::size_t before = out.size();
      writer.add(out, line);
      // Nothing of the latest line goes out before the next one comes.
      EXPECT_EQ(out.find(line.empty() ? "\x01" : line, before), std::string::npos);
    }
    writer.finish(out);
    EXPECT_EQ(out, write_reply(FtpReply::lines(200, lines))) << lines.size() << " lines";
  }
}

}  // namespace
}  // namespace lumvar::ftp

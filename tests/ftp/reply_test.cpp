#include "ftp/reply.hpp"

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

}  // namespace
}  // namespace lumvar::ftp

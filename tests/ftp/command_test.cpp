/*
 * Checks how one raw FTP command line, line end included, is parsed on its own, without a
 * connection. Each table row goes straight through parse_command, whose result holds either a
 * command (verb, argument, path flag, offset) or a ParseError. Accepted lines, REST offsets and
 * refused lines have a table each, and ok() is tested before the value or the error is read.
 */
#include "ftp/command.hpp"

#include <gtest/gtest.h>

namespace lumvar::ftp {
namespace {

struct ParseCase {
  std::string line;
  Verb verb;
  std::string arg;
  // Rows that leave this out still assert false, even where the argument names a file, as with
  // RETR. In the table only LIST, NLST, MLSD and STAT rows that carry a path expect true.
  bool has_path = false;
};

TEST(ParseCommand, AcceptedLines) {
  // One space separates verb and argument and further spaces belong to the argument, so the PASS
  // row with two spaces keeps a leading one. LIST yields "my" for "my folder", where NLST keeps
  // the whole rest. An unknown verb is no parse error: it comes back as Verb::Unknown with its
  // argument. A bad byte in a RETR name becomes the three bytes of U+FFFD, while USER keeps it
  // raw.
  const ParseCase cases[] = {
      {"NOOP\r\n", Verb::Noop, ""},
      {"noop\n", Verb::Noop, ""},
      {"NoOp\r\n", Verb::Noop, ""},
      {"USER alice\r\n", Verb::User, "alice"},
      {"USER\r\n", Verb::User, ""},
      {"PASS  two  spaces \r\n", Verb::Pass, " two  spaces "},
      {"CWD my folder\r\n", Verb::Cwd, "my folder"},
      {"XCWD /a\r\n", Verb::Cwd, "/a"},
      {"XPWD\r\n", Verb::Pwd, ""},
      {"XMKD d\r\n", Verb::Mkd, "d"},
      {"BYE\r\n", Verb::Quit, ""},
      {"STRU F\r\n", Verb::Stru, "F"},
      {"STRU R\r\n", Verb::Stru, "R"},
      {"MODE B\r\n", Verb::Mode, "B"},
      {"PROT P\r\n", Verb::Prot, "P"},
      {"OPTS UTF8 ON\r\n", Verb::Opts, "ON"},
      {"OPTS utf8 on\r\n", Verb::Opts, "ON"},
      {"OPTS UTF8 OFF\r\n", Verb::Opts, "OFF"},
      {"OPTS utf8 off\r\n", Verb::Opts, "OFF"},
      {"AUTH tls\r\n", Verb::Auth, "TLS"},
      {"AUTH SSL\r\n", Verb::Auth, "SSL"},
      {"PBSZ 0\r\n", Verb::Pbsz, "0"},
      {"TYPE A\r\n", Verb::Type, ""},
      {"TYPE\rstray\r\n", Verb::Type, ""},
      {"SYST x\ry\n", Verb::Syst, ""},
      {"EPSV ALL\r\n", Verb::Epsv, ""},
      {"LIST\r\n", Verb::List, "", false},
      {"LIST -la\r\n", Verb::List, "", false},
      {"LIST -l -a sub\r\n", Verb::List, "sub", true},
      {"LIST my folder\r\n", Verb::List, "my", true},
      {"NLST my folder\r\n", Verb::Nlst, "my folder", true},
      // NLST takes the option words LIST takes; the rest is its path.
      {"NLST -1\r\n", Verb::Nlst, "", false},
      {"NLST -a\r\n", Verb::Nlst, "", false},
      {"NLST -la docs\r\n", Verb::Nlst, "docs", true},
      {"NLST -1 -a my folder\r\n", Verb::Nlst, "my folder", true},
      {"NLST -\r\n", Verb::Nlst, "-", true},
      {"NLST *.jpg\r\n", Verb::Nlst, "*.jpg", true},
      // OPTS MLST: the option name in any case, then its fact list.
      {"OPTS MLST type;size;modify;\r\n", Verb::Opts, "MLST type;size;modify;"},
      {"OPTS mlst size;\r\n", Verb::Opts, "MLST size;"},
      {"OPTS MLST\r\n", Verb::Opts, "MLST "},
      {"MLSD my folder\r\n", Verb::Mlsd, "my folder", true},
      {"STAT\r\n", Verb::Stat, "", false},
      {"STAT /x\r\n", Verb::Stat, "/x", true},
      {"SITE MD5 a b.txt\r\n", Verb::SiteMd5, "a b.txt"},
      {"site md5 f\r\n", Verb::SiteMd5, "f"},
      {"SITE CHMOD 755 x\r\n", Verb::Unknown, "CHMOD 755 x"},
      {"SITE\r\n", Verb::Unknown, ""},
      {"MD5 f\r\n", Verb::Unknown, "f"},
      {"XCUP\r\n", Verb::Unknown, ""},
      {"XRMD d\r\n", Verb::Unknown, "d"},
      {"\r\n", Verb::Unknown, ""},
      {"\n", Verb::Unknown, ""},
      {"RETR caf\xC3\xA9\r\n", Verb::Retr, "caf\xC3\xA9"},
      {"RETR a\xFF" "b\r\n", Verb::Retr, "a\xEF\xBF\xBD" "b"},
      {"USER a\xFF\r\n", Verb::User, "a\xFF"},
      {"STOU\r\n", Verb::Stou, ""},
      {"PORT 127,0,0,1,195,80\r\n", Verb::Port, "127,0,0,1,195,80"},
  };
  for (const auto& c : cases) {
    auto r = parse_command(c.line);
    // A refused line has no command to read, so the test ends here instead of going on to r->verb.
    ASSERT_TRUE(r.ok()) << c.line;
    EXPECT_EQ(r->verb, c.verb) << c.line;
    EXPECT_EQ(r->arg, c.arg) << c.line;
    EXPECT_EQ(r->has_path, c.has_path) << c.line;
  }
}

TEST(ParseCommand, RestOffsets) {
  // The largest offset is 2^64 - 1, the top of std::uint64_t. One more, ending in 616, stands in
  // the refused table, so overflow is an error and does not wrap to 0. A leading plus sign is
  // accepted.
  const std::pair<std::string, std::uint64_t> ok[] = {
      {"REST 0\r\n", 0}, {"REST 100\r\n", 100}, {"REST +7\r\n", 7},
      {"REST 18446744073709551615\r\n", 18446744073709551615ull},
  };
  for (const auto& [line, offset] : ok) {
    auto r = parse_command(line);
    ASSERT_TRUE(r.ok()) << line;
    EXPECT_EQ(r->offset, offset) << line;
  }
}

TEST(ParseCommand, RefusedLines) {
  // Letter case matters for some arguments: OPTS takes "UTF8 ON" and "utf8 on" but not the mixed
  // "Utf8 On". A CR inside the argument is refused for CWD and USER, though TYPE and SYST accept
  // it in the other table because their argument is dropped. InvalidUtf8 is expected for bad bytes
  // in the verb and in the argument of AUTH.
  const std::pair<std::string, ParseError> cases[] = {
      {"NOOP x\r\n", ParseError::InvalidParameter},
      {"PWD x\r\n", ParseError::InvalidParameter},
      {"FEAT x\r\n", ParseError::InvalidParameter},
      {"QUIT now\r\n", ParseError::InvalidParameter},
      {"PASV x\r\n", ParseError::InvalidParameter},
      {"STOU name\r\n", ParseError::InvalidParameter},
      {"ABOR x\r\n", ParseError::InvalidParameter},
      {"CDUP x\r\n", ParseError::InvalidParameter},
      {"CCC x\r\n", ParseError::InvalidParameter},
      {"STRU f\r\n", ParseError::InvalidParameter},
      {"STRU FF\r\n", ParseError::InvalidParameter},
      {"STRU\r\n", ParseError::InvalidParameter},
      {"MODE s\r\n", ParseError::InvalidParameter},
      {"PROT c\r\n", ParseError::InvalidParameter},
      {"OPTS Utf8 On\r\n", ParseError::InvalidParameter},
      {"OPTS UTF8\r\n", ParseError::InvalidParameter},
      {"OPTS MLSTX type;\r\n", ParseError::InvalidParameter},
      {"OPTS FOO\r\n", ParseError::InvalidParameter},
      {"AUTH TLSX\r\n", ParseError::InvalidParameter},
      {"AUTH XYZ\r\n", ParseError::InvalidParameter},
      {"AUTH \xFF\xFE\r\n", ParseError::InvalidUtf8},
      {"PBSZ 1\r\n", ParseError::InvalidParameter},
      {"PBSZ\r\n", ParseError::InvalidParameter},
      {"REST\r\n", ParseError::InvalidParameter},
      {"REST +\r\n", ParseError::InvalidParameter},
      {"REST -\r\n", ParseError::InvalidParameter},
      {"REST -5\r\n", ParseError::InvalidParameter},
      {"REST 1x\r\n", ParseError::InvalidParameter},
      {"REST 18446744073709551616\r\n", ParseError::InvalidParameter},
      {"RETR\r\n", ParseError::InvalidParameter},
      {"CWD\r\n", ParseError::InvalidParameter},
      {"SIZE\r\n", ParseError::InvalidParameter},
      {"SITE MD5\r\n", ParseError::InvalidParameter},
      {"SITE MD5 \r\n", ParseError::InvalidParameter},
      {"PORT\r\n", ParseError::InvalidParameter},
      {"CWD a\rb\r\n", ParseError::InvalidParameter},
      {"USER a\rb\n", ParseError::InvalidParameter},
      {"NOOP\rx\n", ParseError::InvalidParameter},
      {"NO\xFFOP\r\n", ParseError::InvalidUtf8},
      {"\xC3\r\n", ParseError::InvalidUtf8},
  };
  for (const auto& [line, error] : cases) {
    auto r = parse_command(line);
    // The error may be read only from a failed result, so an accepted line ends the test here.
    ASSERT_FALSE(r.ok()) << line;
    EXPECT_EQ(r.error(), error) << line;
  }
}

}  // namespace
}  // namespace lumvar::ftp

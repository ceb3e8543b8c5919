/*
 * Feeds byte streams to TelnetFilter and compares what it appends to the output with the text
 * meant for the command lines. The filter keeps its state between calls, so a Telnet command may
 * be split over reads; one filter therefore serves one stream.
 */
#include "ftp/telnet.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace lumvar::ftp {
namespace {

struct TelnetCase {
  const char* what;
  std::vector<std::string> reads;  // as the bytes arrive, read by read
  std::string lines;               // what is left for the command lines
};

TEST(TelnetFilter, TakesTelnetCommandsOutOfTheStream) {
  // Literals are split before letters such as A or b because a hex escape swallows every hex digit
  // after it: "\xF2" "AB" must not be written in one piece. A lone IAC followed by a byte that is
  // no command is dropped and the byte kept, as in the out-of-band row.
  const TelnetCase cases[] = {
      {"plain text", {"NOOP\r\n"}, "NOOP\r\n"},
      {"IP and synch before ABOR", {"\xFF\xF4\xFF\xF2" "ABOR\r\n"}, "ABOR\r\n"},
      {"the synch's DM taken out of band", {"\xFF\xF4\xFF", "ABOR\r\n"}, "ABOR\r\n"},
      {"IAC IAC is one 255", {"RETR a\xFF\xFF" "b\r\n"}, "RETR a\xFF" "b\r\n"},
      {"an IAC cut from its command", {"NO\xFF", "\xF1OP\r\n"}, "NOOP\r\n"},
      {"IAC IAC cut between reads", {"a\xFF", "\xFF" "b"}, "a\xFF" "b"},
      {"option negotiation", {"\xFF\xFB\x01NOOP\xFF\xFD\x03\r\n"}, "NOOP\r\n"},
      {"an option byte cut off", {"\xFF\xFE", "\x18" "X"}, "X"},
      {"option byte 255 is no IAC", {"\xFF\xFC\xFFNOOP"}, "NOOP"},
      {"subnegotiation", {"\xFF\xFA\x18\x01\xFF\xF0NOOP"}, "NOOP"},
      {"IAC IAC inside a subnegotiation", {"\xFF\xFA\x18\xFF\xFF\x01\xFF\xF0" "A"}, "A"},
      {"subnegotiation cut between reads", {"\xFF\xFA" "ab", "c\xFF", "\xF0" "Z"}, "Z"},
      {"every one-byte command", {"\xFF\xF0\xFF\xF1\xFF\xF2\xFF\xF3\xFF\xF4\xFF\xF5\xFF\xF6\xFF\xF7\xFF\xF8\xFF\xF9" "x"}, "x"},
      {"UTF-8 passes untouched", {"CWD \xC3\xA7i\xC3\xA7" "ek\r\n"}, "CWD \xC3\xA7i\xC3\xA7" "ek\r\n"},
      {"0xFE alone stays (not UTF-8: the parser refuses it)", {"NO\xFEOP"}, "NO\xFEOP"},
  };
  for (const auto& c : cases) {
    TelnetFilter filter;
    std::string out;
    // `out` gathers the output of all reads, since filter() appends to it.
    for (const auto& r : c.reads) filter.filter(r.data(), r.size(), out);
    EXPECT_EQ(out, c.lines) << c.what;
  }
}

// Every way to cut the stream gives the same lines.
TEST(TelnetFilter, AnyCutGivesTheSameLines) {
  const std::string stream = "\xFF\xF4\xFF\xF2" "ABOR\r\n\xFF\xFB\x01" "a\xFF\xFF" "b\xFF\xFA\x01\x02\xFF\xF0" "c";
  TelnetFilter whole;
  std::string expected;
  whole.filter(stream.data(), stream.size(), expected);
  EXPECT_EQ(expected, "ABOR\r\na\xFF" "bc");
  // Both ends are included, so one of the two calls gets zero bytes there. A cut at 15 falls
  // between the two 255 bytes after "a", which must still come out as one.
  for (std::size_t cut = 0; cut <= stream.size(); ++cut) {
    TelnetFilter filter;
    std::string out;
    filter.filter(stream.data(), cut, out);
    filter.filter(stream.data() + cut, stream.size() - cut, out);
    EXPECT_EQ(out, expected) << "cut at " << cut;
  }
}

}  // namespace
}  // namespace lumvar::ftp

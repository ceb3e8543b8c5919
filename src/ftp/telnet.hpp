#pragma once
// The control connection is a Telnet stream (RFC 959 4.1.2, RFC 854):
// clients put Telnet commands in it, above all "interrupt process" and the
// "synch" (IAC DM, sent as urgent data) in front of ABOR. They are taken
// out of the stream before it is cut into command lines.

#include <cstddef>
#include <string>

namespace lumvar::ftp {

class TelnetFilter {
 public:
  // Appends the bytes of `data` that are not Telnet commands to `out`:
  // IAC and its command byte go (and the option byte after WILL, WONT, DO,
  // DONT; a subnegotiation up to IAC SE), IAC IAC is one byte 255. A
  // sequence cut between two reads is completed by the next call. An IAC
  // before a byte that is no Telnet command (its urgent DM already taken
  // out of band) goes alone; the byte stays.
  void filter(const char* data, std::size_t size, std::string& out);

 private:
  enum class State { Data, Command, Option, Sub, SubCommand };
  State state_ = State::Data;
};

}  // namespace lumvar::ftp

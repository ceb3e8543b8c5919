#pragma once
// Properties every reply on the control connection keeps, whatever went in.

#include <cctype>
#include <string>

#include "ftp/reply.hpp"
#include "fuzz_entry.hpp"

namespace lumvar::fuzz {

// The bytes are whole CR LF lines with no stray CR or LF inside (a CR of a
// name goes as CR NUL), so no text a client sent or a file name held can end
// a reply early or add a line of its own; the first line starts with a
// three-digit code.
inline void check_reply_bytes(const std::string& bytes) {
  if (bytes.empty()) return;
  check(bytes.size() >= 5, "reply shorter than a code and CR LF");
  check(std::isdigit(static_cast<unsigned char>(bytes[0])) &&
            std::isdigit(static_cast<unsigned char>(bytes[1])) &&
            std::isdigit(static_cast<unsigned char>(bytes[2])),
        "reply does not start with a three-digit code");
  check(bytes.size() >= 2 && bytes.compare(bytes.size() - 2, 2, "\r\n") == 0,
        "reply does not end with CR LF");
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (bytes[i] == '\n') check(i > 0 && bytes[i - 1] == '\r', "LF without CR in a reply");
    if (bytes[i] == '\r') {
      check(i + 1 < bytes.size() && (bytes[i + 1] == '\n' || bytes[i + 1] == '\0'),
            "CR without LF or NUL in a reply");
    }
  }
}

inline void check_reply(const ftp::FtpReply& reply) {
  const std::string bytes = ftp::write_reply(reply);
  if (reply.is_silent()) {
    check(bytes.empty(), "a silent reply wrote bytes");
    return;
  }
  check_reply_bytes(bytes);
}

}  // namespace lumvar::fuzz

#pragma once
// Replies on the control connection and their exact bytes.

#include <string>
#include <variant>
#include <vector>

namespace lumvar::ftp {

struct FtpReply {
  // A code and one text: "code text\r\n", or "code\r\n" when the text is empty.
  struct Line {
    int code;
    std::string text;
  };
  // A code and several lines; the last one is the closing line.
  struct Lines {
    int code;
    std::vector<std::string> lines;
  };
  // Nothing now; the answer comes later as a notice.
  struct Silent {};

  std::variant<Line, Lines, Silent> form;

  static FtpReply line(int code, std::string text) { return {Line{code, std::move(text)}}; }
  static FtpReply lines(int code, std::vector<std::string> lines) {
    return {Lines{code, std::move(lines)}};
  }
  static FtpReply silent() { return {Silent{}}; }

  bool is_silent() const { return std::holds_alternative<Silent>(form); }
};

// The bytes written on the control connection for `reply`.
std::string write_reply(const FtpReply& reply);

}  // namespace lumvar::ftp

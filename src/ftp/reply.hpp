#pragma once
// Replies on the control connection and their exact bytes.

#include <string>
#include <string_view>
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

// The bytes written on the control connection for `reply`. A CR or LF inside
// a text (a file name may hold them) never ends a line: LF is sent as NUL and
// CR as CR NUL, the way FTP carries them inside path names.
std::string write_reply(const FtpReply& reply);

// Writes a multi-line reply a line at a time, for replies too long to build
// whole; the bytes are those of write_reply(FtpReply::lines(code, lines)).
// The latest line is held back until the next one or the end shows whether
// it is the closing line.
class LinesReplyWriter {
 public:
  explicit LinesReplyWriter(int code) : code_(code) {}

  // Appends to `out` what can be sent once `line` is known.
  void add(std::string& out, std::string_view line);
  // Appends the rest, the closing line included.
  void finish(std::string& out);

 private:
  int code_;
  std::string held_;
  bool holding_ = false;
  bool started_ = false;  // the opening "code-" line is out
};

}  // namespace lumvar::ftp

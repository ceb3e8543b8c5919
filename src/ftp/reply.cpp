#include "ftp/reply.hpp"

#include <fmt/format.h>

namespace lumvar::ftp {
namespace {

std::string write_line(int code, const std::string& text) {
  if (text.empty()) return fmt::format("{}\r\n", code);
  return fmt::format("{} {}\r\n", code, text);
}

std::string write_lines(int code, const std::vector<std::string>& lines) {
  if (lines.empty()) return fmt::format("{} \r\n", code);
  if (lines.size() == 1) return write_line(code, lines.front());
  // Inner lines that start with a digit get a leading space so that clients
  // do not take them for the closing line.
  auto inner = [](const std::string& l) {
    bool digit = !l.empty() && l.front() >= '0' && l.front() <= '9';
    return digit ? " " + l : l;
  };
  std::string out = fmt::format("{}-{}\r\n", code, inner(lines.front()));
  for (std::size_t i = 1; i + 1 < lines.size(); ++i) {
    out += inner(lines[i]);
    out += "\r\n";
  }
  out += fmt::format("{} {}\r\n", code, lines.back());
  return out;
}

}  // namespace

std::string write_reply(const FtpReply& reply) {
  struct Writer {
    std::string operator()(const FtpReply::Line& l) const { return write_line(l.code, l.text); }
    std::string operator()(const FtpReply::Lines& l) const { return write_lines(l.code, l.lines); }
    std::string operator()(const FtpReply::Silent&) const { return {}; }
  };
  return std::visit(Writer{}, reply.form);
}

}  // namespace lumvar::ftp

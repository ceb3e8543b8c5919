#include "ftp/reply.hpp"

#include <fmt/format.h>

namespace lumvar::ftp {
namespace {

// Appends `text` with its line breaks made harmless (RFC 959 sends an LF of
// a path name as NUL; RFC 2640 pads a CR with NUL), so that no CR LF can
// appear before the line's own end and forge a reply.
void append_text(std::string& out, std::string_view text) {
  for (;;) {
    const std::size_t stop = text.find_first_of("\r\n");
    out.append(text.substr(0, stop));
    if (stop == std::string_view::npos) return;
    if (text[stop] == '\r') out.push_back('\r');
    out.push_back('\0');
    text.remove_prefix(stop + 1);
  }
}

void append_code(std::string& out, int code, char separator) {
  out.append(fmt::format_int(code).str());
  out.push_back(separator);
}

void append_line(std::string& out, int code, std::string_view text) {
  out.append(fmt::format_int(code).str());
  if (!text.empty()) {
    out.push_back(' ');
    append_text(out, text);
  }
  out.append("\r\n");
}

// An inner line that starts with a digit gets a leading space so that
// clients do not take it for the closing line.
void append_inner(std::string& out, std::string_view line) {
  if (!line.empty() && line.front() >= '0' && line.front() <= '9') out.push_back(' ');
  append_text(out, line);
  out.append("\r\n");
}

std::string write_lines(int code, const std::vector<std::string>& lines) {
  std::string out;
  LinesReplyWriter writer(code);
  for (const std::string& line : lines) writer.add(out, line);
  writer.finish(out);
  return out;
}

}  // namespace

void LinesReplyWriter::add(std::string& out, std::string_view line) {
  if (holding_) {
    if (!started_) append_code(out, code_, '-');
    append_inner(out, held_);
    started_ = true;
  }
  held_.assign(line);
  holding_ = true;
}

void LinesReplyWriter::finish(std::string& out) {
  if (!holding_) {
    append_code(out, code_, ' ');  // no lines at all
    out.append("\r\n");
  } else if (!started_) {
    append_line(out, code_, held_);  // a single line is a plain reply
  } else {
    append_code(out, code_, ' ');
    append_text(out, held_);
    out.append("\r\n");
  }
  holding_ = false;
  started_ = false;
}

std::string write_reply(const FtpReply& reply) {
  struct Writer {
    std::string operator()(const FtpReply::Line& l) const {
      std::string out;
      append_line(out, l.code, l.text);
      return out;
    }
    std::string operator()(const FtpReply::Lines& l) const { return write_lines(l.code, l.lines); }
    std::string operator()(const FtpReply::Silent&) const { return {}; }
  };
  return std::visit(Writer{}, reply.form);
}

}  // namespace lumvar::ftp

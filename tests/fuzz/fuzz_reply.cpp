// The reply writer against an independent reading of the framing rules: a
// one-line reply is "code text" CR LF; a multi-line reply opens with
// "code-", closes with "code " and its other lines never start with a digit,
// so a client cannot mistake one of them for the end.

#include <string>
#include <vector>

#include "ftp/reply.hpp"
#include "fuzz_entry.hpp"
#include "reply_checks.hpp"

namespace {

using lumvar::ftp::FtpReply;

// Line texts never hold CR or LF (commands cannot carry them); the input's
// own CR and LF bytes are used as line separators instead.
std::vector<std::string> split_lines(std::string_view rest) {
  std::vector<std::string> lines;
  std::string current;
  for (char c : rest) {
    if (c == '\n') {
      lines.push_back(std::move(current));
      current.clear();
    } else if (c != '\r') {
      current.push_back(c);
    }
  }
  if (!rest.empty()) lines.push_back(std::move(current));
  return lines;
}

std::string expected_bytes(int code, const std::vector<std::string>& lines) {
  const std::string c = std::to_string(code);
  if (lines.empty()) return c + " \r\n";
  if (lines.size() == 1) return lines[0].empty() ? c + "\r\n" : c + " " + lines[0] + "\r\n";
  std::string out = c + "-" + (std::isdigit(static_cast<unsigned char>(lines[0].empty() ? 'x' : lines[0][0])) ? " " : "") +
                    lines[0] + "\r\n";
  for (std::size_t i = 1; i + 1 < lines.size(); ++i) {
    const bool digit = !lines[i].empty() && std::isdigit(static_cast<unsigned char>(lines[i][0]));
    out += (digit ? " " : "") + lines[i] + "\r\n";
  }
  out += c + " " + lines.back() + "\r\n";
  return out;
}

}  // namespace

LUMVAR_FUZZ_TARGET(fuzz_reply)(const std::uint8_t* data, std::size_t size) {
  if (size < 3) return 0;
  const int code = 100 + (data[0] | (data[1] << 8)) % 500;  // 100..599
  const bool multi = (data[2] & 1) != 0;
  const std::string_view rest(reinterpret_cast<const char*>(data) + 3, size - 3);
  std::vector<std::string> lines = split_lines(rest);

  // A text as a file name may hold it, CR and LF included, still makes
  // whole lines only.
  if ((data[2] & 2) != 0) {
    lumvar::fuzz::check_reply(FtpReply::line(code, std::string(rest)));
    lumvar::fuzz::check_reply(FtpReply::lines(code, {"x", std::string(rest), std::string(rest)}));
  }

  if (!multi) {
    const std::string text = lines.empty() ? std::string() : lines.front();
    const std::string bytes = lumvar::ftp::write_reply(FtpReply::line(code, text));
    const std::string want = text.empty() ? std::to_string(code) + "\r\n"
                                          : std::to_string(code) + " " + text + "\r\n";
    lumvar::fuzz::check(bytes == want, "one-line reply bytes differ");
    lumvar::fuzz::check_reply_bytes(bytes);
    return 0;
  }
  const std::string bytes = lumvar::ftp::write_reply(FtpReply::lines(code, lines));
  lumvar::fuzz::check(bytes == expected_bytes(code, lines), "multi-line reply bytes differ");
  lumvar::fuzz::check_reply_bytes(bytes);
  if (lines.size() < 2) return 0;  // written as a one-line reply
  // Only the closing line may start with the code and a space.
  const std::string closing = std::to_string(code) + " ";
  std::size_t pos = 0, count = 0;
  while (pos < bytes.size()) {
    if (bytes.compare(pos, closing.size(), closing) == 0) ++count;
    pos = bytes.find("\r\n", pos) + 2;
  }
  lumvar::fuzz::check(count == 1, "a multi-line reply has more than one closing line");
  return 0;
}

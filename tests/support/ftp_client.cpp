/*
 * Plays the client side of FTP over blocking sockets. Control bytes collect in a buffer from which
 * one complete reply at a time is cut, so replies that arrive together come out in order. Each
 * command takes the next reply, which means an unread one, such as the greeting, would shift all
 * later answers by one. Transfers open the passive data connection first, then send the command,
 * and read the closing reply after the data is done.
 */
#include "support/ftp_client.hpp"

#include <cctype>
#include <regex>
#include <utility>

namespace lumvar::test {
namespace {

// The end of the first complete reply in `buf`, or npos.
std::size_t reply_end(const std::string& buf) {
  const std::size_t first_end = buf.find("\r\n");
  if (first_end == std::string::npos) return std::string::npos;
  // "226 Done" ends at its first line break. "211-Features" opens a multi-line reply that runs
  // through the line starting with "211 ", the same code and a space.
  if (buf.size() < 4 || buf[3] != '-') return first_end + 2;
  const std::string closing = buf.substr(0, 3) + " ";
  std::size_t pos = first_end + 2;
  while (pos < buf.size()) {
    const std::size_t end = buf.find("\r\n", pos);
    if (end == std::string::npos) return std::string::npos;
    if (buf.compare(pos, 4, closing) == 0) return end + 2;
    pos = end + 2;
  }
  return std::string::npos;
}

// Drops fractions, so less than a millisecond left counts as 0, and callers treat 0 or less as
// expired.
std::chrono::milliseconds left_until(std::chrono::steady_clock::time_point deadline) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
}

}  // namespace

int reply_code(std::string_view reply) {
  const auto digit = [&](std::size_t i) { return std::isdigit(static_cast<unsigned char>(reply[i])) != 0; };
  // Five bytes are the least possible, three digits and the line end; checking the size first
  // keeps the digit tests in range.
  if (reply.size() < 5 || !reply.ends_with("\r\n") || !digit(0) || !digit(1) || !digit(2)) return 0;
  return (reply[0] - '0') * 100 + (reply[1] - '0') * 10 + (reply[2] - '0');
}

bool FtpClient::connect(const std::string& ip, std::uint16_t port, const std::string& from_ip) {
  ip_ = ip;
  // Bytes left from an earlier connection would otherwise be taken for this one's greeting.
  pending_.clear();
  control_ = Socket::connect_to(ip, port, from_ip);
  from_ip_ = from_ip;
  return control_.valid();
}

bool FtpClient::connect_greeted(const std::string& ip, std::uint16_t port, const std::string& from_ip) {
  if (!connect(ip, port, from_ip)) return false;
  greeting = read_reply();
  return reply_code(greeting) == 220;
}

bool FtpClient::login(const std::string& user, const std::string& password) {
  // PASS goes out only after a 331, so a server that lets the user in on USER alone counts as a
  // failed login.
  return reply_code(command("USER " + user)) == 331 && reply_code(command("PASS " + password)) == 230;
}

std::string FtpClient::read_reply(std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    const std::size_t end = reply_end(pending_);
    if (end != std::string::npos) {
      std::string reply = pending_.substr(0, end);
      pending_.erase(0, end);
      return reply;
    }
    const auto left = left_until(deadline);
    // Hands over the partial bytes and empties the buffer, so they can't end up in front of the
    // next reply.
    if (left.count() <= 0 || control_.read_some(pending_, left) <= 0) return std::exchange(pending_, {});
  }
}

std::string FtpClient::command(const std::string& line, std::chrono::milliseconds timeout) {
  if (!send_line(line)) return {};
  return read_reply(timeout);
}

bool FtpClient::closed_by_server(std::string* extra, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  // Replies already buffered but not read count as extra bytes, so read every expected reply
  // before asking this.
  std::string got = std::exchange(pending_, {});
  int r = 1;
  while (r > 0) {
    const auto left = left_until(deadline);
    r = left.count() > 0 ? control_.read_some(got, left) : -1;
  }
  if (extra) *extra = got;
  // Only an orderly close gives 0; a timeout or a read error leaves a negative value and so
  // returns false.
  return r == 0 && got.empty();
}

std::optional<std::uint16_t> FtpClient::passive(bool extended, std::string* reply_out) {
  const std::string reply = command(extended ? "EPSV" : "PASV");
  if (reply_out) *reply_out = reply;
  std::smatch m;
  if (extended) {
    static const std::regex epsv(R"(^229 Entering Extended Passive Mode \(\|\|\|(\d+)\|\)\r\n$)");
    if (!std::regex_match(reply, m, epsv)) return std::nullopt;
    return static_cast<std::uint16_t>(std::stoi(m[1]));
  }
  static const std::regex pasv(R"(^227 Entering Passive Mode \((\d+),(\d+),(\d+),(\d+),(\d+),(\d+)\)\r\n$)");
  if (!std::regex_match(reply, m, pasv)) return std::nullopt;
  // The port comes in two bytes, high one first: 195,80 gives 195 * 256 + 80 = 50000. The address
  // in the reply is not used.
  return static_cast<std::uint16_t>(std::stoi(m[5]) * 256 + std::stoi(m[6]));
}

Socket FtpClient::open_data(const std::string& from_ip) {
  const auto port = passive(true);
  if (!port) return {};
  // By default from the address the control connection came from, as a
  // client does.
  return Socket::connect_to(ip_, *port, from_ip.empty() ? from_ip_ : from_ip);
}

std::optional<std::string> FtpClient::retrieve(const std::string& path, std::string* final_reply) {
  std::string done;
  auto bytes = download("RETR " + path, &done);
  if (final_reply) *final_reply = done;
  // Stricter than download(), which returns the bytes it received whatever the final reply says.
  if (reply_code(done) != 226) return std::nullopt;
  return bytes;
}

std::string FtpClient::store(const std::string& path, const std::string& bytes) {
  return upload("STOR " + path, bytes);
}

std::string FtpClient::upload(const std::string& line, const std::string& bytes) {
  Socket data = open_data();
  if (!data.valid()) return {};
  std::string preliminary = command(line);
  if (reply_code(preliminary) != 150) return preliminary;
  data.send_all(bytes);
  // Closing the data connection marks the end of the file, so it must come before waiting for the
  // final reply.
  data.close();
  return read_reply(kTransferWait);
}

std::optional<std::string> FtpClient::download(const std::string& line, std::string* final_reply) {
  Socket data = open_data();
  if (!data.valid()) return std::nullopt;
  std::string first = command(line);
  if (reply_code(first) != 150) {
    if (final_reply) *final_reply = first;
    return std::nullopt;
  }
  // The data is drained first, since a server blocked on a full connection could not get to its
  // final reply. That reply is read even when the data did not end properly, which keeps later
  // commands in step.
  auto bytes = data.read_until_closed(kTransferWait);
  std::string done = read_reply(kTransferWait);
  if (final_reply) *final_reply = done;
  return bytes;
}

bool greet_and_quit(const std::string& ip, std::uint16_t port) {
  FtpClient c;
  return c.connect_greeted(ip, port) && reply_code(c.command("QUIT")) == 221;
}

}  // namespace lumvar::test

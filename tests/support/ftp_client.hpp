#pragma once
// A blocking FTP client for loopback tests and the benchmark: send lines,
// read replies as the raw bytes the server sent, open passive data
// connections. Every wait is bounded.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "support/socket.hpp"

namespace lumvar::test {

// The code of a complete reply ("226 ...\r\n"); 0 for anything else (no
// reply in time, or a connection that closed in the middle of one).
int reply_code(std::string_view reply);

class FtpClient {
 public:
  static constexpr std::chrono::milliseconds kWait{10'000};

  // Opens the control connection only; the greeting is the first reply.
  bool connect(const std::string& ip, std::uint16_t port, const std::string& from_ip = {});
  // Opens it and reads the greeting into `greeting`: whether it is a 220.
  bool connect_greeted(const std::string& ip, std::uint16_t port, const std::string& from_ip = {});
  bool login(const std::string& user, const std::string& password);

  bool send(std::string_view bytes) { return control_.send_all(bytes); }
  bool send_line(const std::string& line) { return send(line + "\r\n"); }

  // The bytes of one complete reply (all lines of a multi-line reply), or
  // whatever arrived before the connection closed or the wait ran out.
  std::string read_reply(std::chrono::milliseconds timeout = kWait);
  // Sends a line and reads its reply.
  std::string command(const std::string& line, std::chrono::milliseconds timeout = kWait);

  // True when the server closes the connection without sending more bytes
  // within the wait; `extra` receives anything it did send.
  bool closed_by_server(std::string* extra = nullptr, std::chrono::milliseconds timeout = kWait);

  // Sends EPSV (or PASV) and returns the port of the reply, if any.
  std::optional<std::uint16_t> passive(bool extended = true, std::string* reply_out = nullptr);
  // EPSV, then a data connection to the announced port on the control
  // connection's address, from `from_ip` (by default the control
  // connection's own source); invalid on failure.
  Socket open_data(const std::string& from_ip = {});

  // EPSV + RETR: the file's bytes (nullopt unless it ended with 226) and the final reply.
  std::optional<std::string> retrieve(const std::string& path, std::string* final_reply = nullptr);
  // EPSV + STOR: the final reply.
  std::string store(const std::string& path, const std::string& bytes);
  // EPSV + an upload command line ("APPE x"): sends `bytes` once the server
  // accepts it; the final reply, or the first one when it refuses at once.
  std::string upload(const std::string& line, const std::string& bytes);
  // EPSV + a download or listing command line ("NLST docs"): what arrived on
  // the data connection (nullopt when it did not start or did not end) and
  // the final reply.
  std::optional<std::string> download(const std::string& line, std::string* final_reply = nullptr);

  Socket& socket() { return control_; }
  const std::string& ip() const { return ip_; }
  void close() { control_.close(); }

  std::string greeting;

 private:
  static constexpr std::chrono::milliseconds kTransferWait{30'000};

  Socket control_;
  std::string ip_;
  std::string from_ip_;  // the control connection's source address; empty: the system's choice
  std::string pending_;  // bytes read past the last reply
};

// Connects, reads the greeting, sends QUIT and reads its 221: one incoming
// connection and one (anonymous) logout for the server to report.
bool greet_and_quit(const std::string& ip, std::uint16_t port);

}  // namespace lumvar::test

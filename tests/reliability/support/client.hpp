#pragma once
// A small blocking FTP client for loopback tests. Every wait is bounded, so
// a server that stops answering fails a test instead of hanging it.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

namespace lumvar::reliability {

using namespace std::chrono_literals;

class Socket {
 public:
  Socket() = default;
  explicit Socket(int fd) : fd_(fd) {}
  Socket(Socket&& other) noexcept;
  Socket& operator=(Socket&& other) noexcept;
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;
  ~Socket() { close(); }

  // Connects to ip:port, optionally from `from_ip`; invalid on failure.
  static Socket connect_to(const std::string& ip, std::uint16_t port, const std::string& from_ip = {});

  bool valid() const { return fd_ >= 0; }
  int fd() const { return fd_; }
  void close();
  // Closes with a reset instead of an orderly end (SO_LINGER 0).
  void reset();
  void shutdown_write();

  bool send_all(const std::string& bytes);
  // Sends `bytes` over and over without waiting until the peer has taken
  // nothing for `stall` (it stopped reading) or `bound` has passed; the
  // bytes sent.
  std::size_t send_until_stalled(const std::string& bytes, std::chrono::milliseconds stall,
                                 std::chrono::milliseconds bound = 30s);
  // Appends what arrives within `timeout`; 1 data, 0 closed by the peer, -1 nothing in time or error.
  int read_some(std::string& out, std::chrono::milliseconds timeout);
  // Reads until the peer closes or `timeout` passes; nullopt on timeout.
  std::optional<std::string> read_to_end(std::chrono::milliseconds timeout);
  // Whether the peer closed the connection within `timeout` (bytes are skipped).
  bool closed_within(std::chrono::milliseconds timeout);

 private:
  int fd_ = -1;
};

struct Reply {
  int code = 0;        // 0: no complete reply in time, or the connection closed
  std::string text;    // the whole reply, CR LF included
};

class Client {
 public:
  // Connects and reads the greeting (into `greeting`).
  bool connect(const std::string& ip, std::uint16_t port, const std::string& from_ip = {});
  bool login(const std::string& user, const std::string& password);

  bool send_line(const std::string& line);  // CR LF added
  Reply read_reply(std::chrono::milliseconds timeout = 10s);
  Reply command(const std::string& line, std::chrono::milliseconds timeout = 10s);

  // EPSV, then a data connection to the announced port (on the control
  // connection's address); invalid socket on failure.
  Socket open_data(const std::string& from_ip = {});
  // PASV/EPSV + RETR: the file's bytes and the final reply.
  std::optional<std::string> retrieve(const std::string& path, Reply* final_reply = nullptr);
  // PASV/EPSV + STOR: the final reply.
  Reply store(const std::string& path, const std::string& bytes);
  // EPSV + an upload command line ("APPE x"): sends `bytes` once the server
  // accepts it; the final reply, or the first one when it refuses at once.
  Reply upload(const std::string& line, const std::string& bytes);
  // EPSV + a download or listing command line ("NLST docs"): what arrived on
  // the data connection (nullopt when it did not start) and the final reply.
  std::optional<std::string> download(const std::string& line, Reply* final_reply = nullptr);

  Socket& socket() { return socket_; }
  const std::string& ip() const { return ip_; }
  std::string greeting;

 private:
  Socket socket_;
  std::string ip_;
  std::string pending_;  // bytes read past the last reply
};

}  // namespace lumvar::reliability

#pragma once
// The engine's public face: configure it with hooks, then listen until the
// shutdown hook completes.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/thread_pool.hpp>

#include "common/result.hpp"
#include "ftp/server_options.hpp"

namespace lumvar::ftp {

struct EngineState;

class FtpServer {
 public:
  // Fails when a required hook (storage, authenticator, user provider) is missing.
  static Result<FtpServer, std::string> build(ServerOptions options);

  // Binds `where` (address reuse, the system's largest backlog), reports the
  // bound endpoint (the real port when 0 was asked for), then serves until
  // the shutdown hook completes: stops accepting, gives open sessions the
  // grace period, closes whatever is left and returns {}. A failed bind
  // returns its error at once.
  asio::awaitable<std::error_code> listen(
      asio::ip::tcp::endpoint where,
      std::function<void(const asio::ip::tcp::endpoint&)> on_listening = {});

 private:
  explicit FtpServer(std::shared_ptr<EngineState> state) : state_(std::move(state)) {}
  std::shared_ptr<EngineState> state_;
};

}  // namespace lumvar::ftp

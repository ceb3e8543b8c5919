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
#include "ftp/address_limits.hpp"
#include "ftp/engine_tuning.hpp"
#include "ftp/hooks.hpp"
#include "ftp/storage_types.hpp"

namespace lumvar::ftp {

struct ServerOptions {
  std::string greeting;
  std::shared_ptr<const StorageFactory> storage;
  std::shared_ptr<const Authenticator> authenticator;
  std::shared_ptr<const UserDetailProvider> user_provider;
  std::shared_ptr<PresenceListener> presence;  // may be null
  std::shared_ptr<DataListener> data;          // may be null
  std::shared_ptr<LogSink> log;                // may be null
  std::shared_ptr<TransferListener> transfers;  // may be null
  std::uint16_t passive_first = kEngineDefaults.passive_first;
  std::uint16_t passive_last = kEngineDefaults.passive_last;
  std::chrono::milliseconds idle_timeout = kEngineDefaults.idle_timeout;
  // What one client address may hold (ftp/address_limits.hpp). A session
  // over a cap is answered 421 and closed at once.
  std::size_t max_sessions = kEngineDefaults.max_sessions;
  std::size_t max_sessions_per_address = kEngineDefaults.max_sessions_per_address;
  std::size_t passive_ports_per_address = kEngineDefaults.passive_ports_per_address;
  LoginPolicy login_policy;
  std::chrono::milliseconds passive_wait{15'000};
  std::chrono::milliseconds data_command_wait{300'000};
  std::chrono::milliseconds shutdown_grace{1'000};
  // An upload writes its blocks on the I/O thread until one write takes
  // longer than this (the disk has fallen behind); the rest go to the
  // blocking pool.
  std::chrono::milliseconds slow_upload_write{20};
  // How often a running file transfer's meter is brought up to date while
  // `transfers` is set; a transfer shorter than this is never announced.
  std::chrono::milliseconds transfer_progress_tick{100};
  // Longest command line accepted, its CR LF included: room for a 4096-byte
  // path behind any verb. A longer line gets 500 "Command line too long" and
  // the connection is closed.
  std::size_t max_line_length = 8192;
  // Completes when the server should shut down gracefully; empty: never.
  std::function<asio::awaitable<void>()> shutdown;
  // Runs every storage call; when null the server makes a small pool of its own.
  asio::thread_pool* blocking_pool = nullptr;
  // The threads of `blocking_pool`: long storage calls (digests) may take
  // half of them at most, so short ones always find a thread.
  std::size_t blocking_pool_threads = kEngineDefaults.blocking_threads;
  // Executors the sessions are spread over in turn. Each is best run by one
  // thread of its own (an io_context per thread): a session's handlers then
  // never hop between threads, which costs more than the work itself for a
  // small transfer. Empty: sessions run on the executor that calls listen.
  std::vector<asio::any_io_executor> session_executors;
  // True when each of `session_executors` is run by exactly one thread. Such
  // an executor already runs a session's handlers one at a time, so sessions
  // use it directly instead of a strand on it, which would add a lock and a
  // second queueing to every completion.
  bool session_executors_single_threaded = false;
};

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

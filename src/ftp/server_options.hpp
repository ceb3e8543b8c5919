#pragma once
// What the engine is built from: its hooks, its numbers and the threads it
// runs on.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <asio/thread_pool.hpp>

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
  EngineTuning tuning;
  // Completes when the server should shut down gracefully; empty: never.
  std::function<asio::awaitable<void>()> shutdown;
  // Runs every storage call, with `tuning.blocking_threads` threads; when
  // null the server makes a pool of that size of its own.
  asio::thread_pool* blocking_pool = nullptr;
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

}  // namespace lumvar::ftp

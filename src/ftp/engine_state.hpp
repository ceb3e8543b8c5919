#pragma once
// What the listener and every session share: the options, the blocking pool
// and the table of live sessions used for shutdown.

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>

#include <asio/thread_pool.hpp>

#include "ftp/address_limits.hpp"
#include "ftp/hooks.hpp"
#include "ftp/server_options.hpp"

namespace lumvar::ftp {

struct SessionRuntime;

struct EngineState {
  ServerOptions options;
  std::unique_ptr<asio::thread_pool> own_pool;  // only when none was given
  asio::thread_pool* pool = nullptr;
  Logger log;  // without session fields: the listener's records
  // What each client address holds of the server.
  std::shared_ptr<AddressBook> addresses;

  std::mutex sessions_mutex;
  std::uint64_t next_session_id = 0;
  // A session stays here until its control task and its data tasks are gone.
  std::map<std::uint64_t, std::weak_ptr<SessionRuntime>> sessions;

  std::uint64_t add_session(const std::shared_ptr<SessionRuntime>& s) {
    std::lock_guard lock(sessions_mutex);
    std::uint64_t id = next_session_id++;
    sessions.emplace(id, s);
    return id;
  }
  void remove_session(std::uint64_t id) {
    std::lock_guard lock(sessions_mutex);
    sessions.erase(id);
  }
  std::size_t session_count() {
    std::lock_guard lock(sessions_mutex);
    return sessions.size();
  }
};

}  // namespace lumvar::ftp

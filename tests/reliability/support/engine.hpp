#pragma once
// The FTP engine in this process with the program's own hooks (the login
// hooks over a users map, the activity notifier), over a temporary root
// folder, on 127.0.0.1 port 0. Every engine log record is kept as text as
// well, whatever its level, so tests can search all of the engine's output.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "settings/settings.hpp"

namespace lumvar::reliability {

using namespace std::chrono_literals;

// A fresh folder below the system's temporary folder, removed at the end.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

void write_file(const std::filesystem::path& p, const std::string& bytes);
// A sparse file of `size` bytes: reading it costs no disk, only the time.
void make_sparse_file(const std::filesystem::path& p, std::uint64_t size);
std::string read_file(const std::filesystem::path& p);

// The one user of the test engines, whose home is root/alice.
inline constexpr const char* kUser = "alice";
inline constexpr const char* kPassword = "Zq7#pw-Only-Here-5150";

struct EngineConfig {
  std::uint16_t passive_first = 44000;
  std::uint16_t passive_last = 44099;
  std::chrono::milliseconds idle_timeout = 60s;
  std::chrono::milliseconds passive_wait = 15s;
  std::chrono::milliseconds shutdown_grace = 1s;
  int io_threads = 2;
  // The root folder; a fresh temporary one when empty.
  std::filesystem::path root;
};

class Engine {
 public:
  explicit Engine(EngineConfig config = {});
  ~Engine();
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;

  bool listening() const;
  std::uint16_t port() const;
  const std::filesystem::path& root() const;
  std::filesystem::path home() const { return root() / kUser; }

  // Completes the shutdown hook and waits (bounded) for listen to return;
  // false when it did not return in time.
  bool stop(std::chrono::milliseconds timeout = 10s);

  // Whether every thread of the blocking pool is free to take work within
  // `timeout` (none is held by a long storage call).
  bool pool_free_within(std::chrono::milliseconds timeout);

  // Activity lines the notifier sent so far (drained from its channel).
  std::vector<std::string> activity();
  // Every engine log record so far, with its fields, one text each.
  std::vector<std::string> log_records();
  // Sessions whose client address the notifier keeps now.
  std::size_t trace_source_count();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace lumvar::reliability

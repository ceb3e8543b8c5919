#pragma once
// The FTP engine in this process on a loopback address and a port the
// system picks, over a folder of its own, run the way the program runs it:
// one single-threaded io_context per thread, sessions spread over them. By
// default it has test users and a recorder of everything the engine
// reports; a caller may hand it other hooks (the program's own).

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "ftp/address_limits.hpp"
#include "ftp/engine_tuning.hpp"
#include "ftp/hooks.hpp"
#include "ftp/storage_types.hpp"
#include "support/ftp_client.hpp"
#include "support/temp_dir.hpp"

namespace lumvar::test {

using namespace std::chrono_literals;

// Records every hook call as one text line: "in alice", "got a.txt 5",
// "log <message> <field>=<value>...".
class Recorder : public ftp::PresenceListener, public ftp::DataListener, public ftp::LogSink {
 public:
  void receive_presence_event(ftp::PresenceEvent e, const ftp::EventMeta& m) override;
  void receive_data_event(const ftp::DataEvent& e, const ftp::EventMeta& m) override;
  bool enabled(ftp::LogLevel level) const override { return level <= ftp::LogLevel::Info; }
  void log(const ftp::LogRecord& r, const std::vector<ftp::LogField>& bound) override;

  std::vector<std::string> lines();
  // Waits (bounded) until a line starting with `prefix` is recorded.
  bool wait_for(const std::string& prefix, std::chrono::milliseconds timeout = 10s);

 private:
  void add(std::string line);
  std::mutex mutex_;
  std::vector<std::string> lines_;
};

// How sessions are scheduled.
enum class Executors {
  // One single-threaded io_context per I/O thread, a session on one of
  // them: the program's way.
  ContextPerThread,
  // One io_context run by every I/O thread, each session on a strand.
  Strand,
};

// How a test runs the engine: the numbers it narrows (any passive port, a
// minute's idle timeout, two blocking threads), each other number
// at the engine's own default, and how the harness runs it. Designated
// initialisers name the fields, so the numbers are listed here rather than
// inherited; `tuning()` hands them to the engine whole.
struct EngineConfig {
  // Any port the system gives, so that tests running side by side never
  // meet on one; a test of the range itself names one.
  std::uint16_t passive_first = 0;
  std::uint16_t passive_last = 0;
  std::chrono::milliseconds idle_timeout = 60s;
  std::chrono::milliseconds passive_wait = ftp::kEngineDefaults.passive_wait;
  std::chrono::milliseconds data_command_wait = ftp::kEngineDefaults.data_command_wait;
  std::chrono::milliseconds shutdown_grace = ftp::kEngineDefaults.shutdown_grace;
  std::chrono::milliseconds slow_upload_write = ftp::kEngineDefaults.slow_upload_write;
  std::chrono::milliseconds transfer_progress_tick = ftp::kEngineDefaults.transfer_progress_tick;
  std::size_t max_sessions = ftp::kEngineDefaults.max_sessions;
  std::size_t max_sessions_per_address = ftp::kEngineDefaults.max_sessions_per_address;
  std::size_t passive_ports_per_address = ftp::kEngineDefaults.passive_ports_per_address;
  ftp::LoginPolicy login_policy = ftp::kEngineDefaults.login_policy;
  std::size_t blocking_threads = 2;
  // The root folder; a fresh temporary one when empty.
  std::filesystem::path root{};
  std::string bind_ip = "127.0.0.1";
  int io_threads = 2;
  Executors executors = Executors::ContextPerThread;

  ftp::EngineTuning tuning() const;
};

// Hooks in place of the harness's own; each one left null is the
// harness's (the test users, the recorder).
struct EngineHooks {
  std::shared_ptr<const ftp::Authenticator> authenticator;
  std::shared_ptr<const ftp::UserDetailProvider> user_provider;
  std::shared_ptr<ftp::PresenceListener> presence;
  std::shared_ptr<ftp::DataListener> data;
  std::shared_ptr<ftp::LogSink> log;
  std::shared_ptr<ftp::TransferListener> transfers;  // none when null
  // The account logged_in() uses; the harness's alice with its own users.
  std::string user;
  std::string password;
  // The file system under the root when null.
  std::shared_ptr<const ftp::StorageFactory> storage;
};
// Makes the hooks once the root folder is known.
using HooksForRoot = std::function<EngineHooks(const std::filesystem::path& root)>;

class Engine {
 public:
  // The test users (password, folder below the root): alice "secret"
  // alice; bob "pw" bob, disabled; anonymous "x" alice; nohome "pw" missing.
  explicit Engine(EngineConfig config = {}, HooksForRoot hooks = {});
  ~Engine();
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;

  bool listening() const;
  std::uint16_t port() const;
  const Folder& root() const;
  std::filesystem::path home() const { return root() / "alice"; }

  // Completes the shutdown hook and waits (bounded) for listen to return;
  // false when it did not return in time.
  bool stop(std::chrono::milliseconds timeout = 10s);

  // Whether every thread of the blocking pool is free to take work within
  // `timeout` (none is held by a long storage call).
  bool pool_free_within(std::chrono::milliseconds timeout);

  Recorder& recorder();

  // A connected client that has read the greeting (kept for last_greeting).
  FtpClient client();
  // A client logged in with the hooks' account (alice by default).
  FtpClient logged_in();
  const std::string& last_greeting() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace lumvar::test

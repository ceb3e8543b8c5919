/*
 * Runs a real FtpServer inside the test process and gives tests clients that are already connected
 * to it. TestEngine fills the server options from EngineSettings, starts listening on two threads
 * and blocks until the port is known or ten seconds pass. Logins are answered by TestAuth from a
 * fixed table, and events and log records go to Recorder, whose lines tests read or wait for while
 * the server runs. If the start fails the port stays 0, so a test should check it before
 * connecting. Stopping completes the shutdown hook first; threads are joined only after that.
 */
#pragma once
// Starts the engine in-process on 127.0.0.1 port 0 over a temporary root
// folder, with test hooks that record what the engine reports.

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <asio/co_spawn.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/experimental/concurrent_channel.hpp>
#include <asio/io_context.hpp>
#include <asio/thread_pool.hpp>
#include <asio/use_awaitable.hpp>

#include "storage/fs_storage.hpp"
#include "ftp/server.hpp"
#include "ftp_test_client.hpp"

namespace lumvar::ftp::testing {

struct TestUser {
  std::string password;
  std::string home;  // below the root
  bool enabled = true;
};

class TestDetail : public UserDetail {
 public:
  TestDetail(bool enabled, std::filesystem::path home) : enabled_(enabled), home_(std::move(home)) {}
  bool account_enabled() const override { return enabled_; }
  std::optional<std::filesystem::path> home() const override { return home_; }
  std::string to_string() const override { return "TestDetail"; }

 private:
  bool enabled_;
  std::filesystem::path home_;
};

// One object fills both roles. The name returned by authenticate is a key of the same table that
// get_user_detail searches. The table does not change after construction, so the const lookups
// need no lock.
class TestAuth : public Authenticator, public UserDetailProvider {
 public:
  TestAuth(std::map<std::string, TestUser> users, std::filesystem::path root)
      : users_(std::move(users)), root_(std::move(root)) {}
  Result<std::string, AuthError> authenticate(std::string_view name,
                                              const Credentials& creds) const override {
    auto it = users_.find(std::string(name));
    if (it == users_.end()) return unexpected(AuthError{AuthErrorKind::BadUserName, "no user"});
    // A login without a password fails like one with a wrong password. The presence test must come
    // first, because the right side reads the value.
    if (!creds.password || *creds.password != it->second.password)
      return unexpected(AuthError{AuthErrorKind::BadPassword, "bad password"});
    return std::string(name);
  }
  bool cert_auth_sufficient(std::string_view) const override { return false; }
  std::string name() const override { return "Test::Auth"; }
  // A disabled account is still found here and reported through account_enabled. So bob with the
  // right password passes authenticate, and it is this detail that tells the server he is
  // disabled.
  Result<std::shared_ptr<const UserDetail>, AuthError> get_user_detail(
      std::string_view account) const override {
    auto it = users_.find(std::string(account));
    if (it == users_.end()) return unexpected(AuthError{AuthErrorKind::UserNotFound, "none"});
    return std::shared_ptr<const UserDetail>(
        std::make_shared<TestDetail>(it->second.enabled, it->second.home));
  }

 private:
  std::map<std::string, TestUser> users_;
  std::filesystem::path root_;
};

// Records every hook call as one text line.
class Recorder : public PresenceListener, public DataListener, public LogSink {
 public:
  // A trace id that is not 16 characters long adds " bad-trace" to the line. wait_for compares
  // only the start of a line, so a test that cares about the id must look at the whole line.
  void receive_presence_event(PresenceEvent e, const EventMeta& m) override {
    add(std::string(e == PresenceEvent::LoggedIn ? "in " : "out ") + m.username +
        (m.trace_id.size() == 16 ? "" : " bad-trace"));
  }
  void receive_data_event(const DataEvent& e, const EventMeta&) override {
    std::visit(
        [&](const auto& v) {
          using T = std::decay_t<decltype(v)>;
          // A download of 3 bytes is recorded as "got /a 3". The last branch takes whatever type
          // is left, so a new event type without its own branch must have from and to, or this
          // does not compile.
          if constexpr (std::is_same_v<T, data_event::Got>) add("got " + v.path + " " + std::to_string(v.bytes));
          else if constexpr (std::is_same_v<T, data_event::Put>) add("put " + v.path + " " + std::to_string(v.bytes));
          else if constexpr (std::is_same_v<T, data_event::Deleted>) add("deleted " + v.path);
          else if constexpr (std::is_same_v<T, data_event::MadeDir>) add("made " + v.path);
          else if constexpr (std::is_same_v<T, data_event::RemovedDir>) add("removed " + v.path);
          else add("renamed " + v.from + " " + v.to);
        },
        e);
  }
  bool enabled(LogLevel level) const override { return level <= LogLevel::Info; }
  void log(const LogRecord& r, const std::vector<LogField>& bound) override {
    std::string fields;
    // Bound fields come before the fields of the record itself, so the text of a line has a fixed
    // order that tests can match.
    for (const auto& [k, v] : bound) fields += " " + k + "=" + v;
    for (const auto& [k, v] : r.fields) fields += " " + k + "=" + v;
    add("log " + r.message + fields);
  }

  // Returns a copy, so the caller can walk the lines while server threads go on adding to the
  // original.
  std::vector<std::string> lines() {
    std::lock_guard lock(mutex_);
    return lines_;
  }
  // Waits (bounded) until a line starting with `prefix` is recorded.
  bool wait_for(const std::string& prefix, std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    // Each round takes a fresh copy and the lock is not held during the sleep, so waiting does not
    // hold up the hooks. The deadline is checked before the lines, so a zero timeout returns false
    // without looking.
    while (std::chrono::steady_clock::now() < deadline) {
      for (const auto& l : lines())
        if (l.rfind(prefix, 0) == 0) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
  }

 private:
  // The only place that adds lines. Hooks may be called from more than one thread, hence the lock.
  void add(std::string line) {
    std::lock_guard lock(mutex_);
    lines_.push_back(std::move(line));
  }
  std::mutex mutex_;
  std::vector<std::string> lines_;
};

class TempRoot {
 public:
  TempRoot() {
    // mkdtemp writes the chosen name over the X characters, so it needs a writable string and not
    // a literal.
    std::string tmpl = (std::filesystem::temp_directory_path() / "lumvar-engine-XXXXXX").string();
    path_ = ::mkdtemp(tmpl.data());
  }
  ~TempRoot() {
    // With an error code, remove_all reports a failure there instead of throwing a filesystem
    // error out of the destructor.
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  const std::filesystem::path& path() const { return path_; }
  void write(const std::string& rel, const std::string& content) const {
    std::filesystem::create_directories((path_ / rel).parent_path());
    // The stream is a temporary that closes at the end of the statement, so the content is in the
    // file when write returns.
    std::ofstream(path_ / rel, std::ios::binary) << content;
  }
  // A missing file reads as an empty string; a test that must tell the two apart has to check that
  // the file exists.
  std::string read(const std::string& rel) const {
    std::ifstream in(path_ / rel, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

 private:
  std::filesystem::path path_;
};

struct EngineSettings {
  std::uint16_t passive_first = 41000, passive_last = 41009;
  std::chrono::milliseconds idle_timeout{60'000};
  std::chrono::milliseconds passive_wait{15'000};
  std::chrono::milliseconds data_command_wait{300'000};
  std::chrono::milliseconds shutdown_grace{1'000};
  std::chrono::milliseconds slow_upload_write{20};
  // Used both to listen and to connect the test clients. It must be a numeric address, because
  // make_address does not look up host names.
  std::string bind_ip = "127.0.0.1";
};

class TestEngine {
 public:
  explicit TestEngine(EngineSettings settings = {}) : settings_(settings) {
    std::filesystem::create_directories(root_.path() / "alice");
    std::filesystem::create_directories(root_.path() / "bob");
    // The accounts cover different cases: alice is normal, bob is disabled, anonymous shares the
    // folder of alice, and nohome points to a folder that is not created.
    auth_ = std::make_shared<TestAuth>(
        std::map<std::string, TestUser>{{"alice", {"secret", "alice", true}},
                                        {"bob", {"pw", "bob", false}},
                                        {"anonymous", {"x", "alice", true}},
                                        {"nohome", {"pw", "missing", true}}},
        root_.path());
    ServerOptions o;
    o.greeting = "Lumvar FTP Server v0.1.0 hazır";
    o.storage = std::make_shared<storage::FileSystemStorageFactory>(root_.path());
    o.authenticator = auth_;
    o.user_provider = auth_;
    o.presence = recorder_;
    o.data = recorder_;
    o.log = recorder_;
    o.passive_first = settings.passive_first;
    o.passive_last = settings.passive_last;
    o.idle_timeout = settings.idle_timeout;
    o.passive_wait = settings.passive_wait;
    o.data_command_wait = settings.data_command_wait;
    o.slow_upload_write = settings.slow_upload_write;
    o.shutdown_grace = settings.shutdown_grace;
    o.blocking_pool = &pool_;
    // The server awaits this hook to learn when to shut down. It ends when stop sends to the
    // channel; as_tuple delivers a channel error as a value instead of an exception.
    o.shutdown = [this]() -> asio::awaitable<void> {
      co_await stop_.async_receive(asio::experimental::as_tuple(asio::use_awaitable));
    };
    auto built = FtpServer::build(std::move(o));
    if (!built) return;
    server_.emplace(std::move(*built));

    std::promise<std::uint16_t> bound;
    auto bound_future = bound.get_future();
    asio::ip::tcp::endpoint where(asio::ip::make_address(settings.bind_ip), 0);
    // The work is queued before the threads start, because run returns at once when the context
    // has nothing to do. Listening on port 0 lets the system pick a free port, which the first
    // callback passes back through the promise.
    asio::co_spawn(
        io_, server_->listen(where, [&bound](const asio::ip::tcp::endpoint& ep) { bound.set_value(ep.port()); }),
        [this, &bound](std::exception_ptr, std::error_code ec) {
          result_ = ec;
          // A failure to listen also fulfils the promise, with 0, so the constructor need not wait
          // out its ten seconds.
          if (ec) bound.set_value(0);
          finished_ = true;
        });
    for (int i = 0; i < 2; ++i) threads_.emplace_back([this] { io_.run(); });
    if (bound_future.wait_for(std::chrono::seconds(10)) == std::future_status::ready)
      port_ = bound_future.get();
  }

  // The order matters. The listen coroutine gets its chance to finish while the threads still run
  // it; stopping the context then makes run return even if work is left, and the threads must be
  // joined before their objects are destroyed.
  ~TestEngine() {
    stop();
    io_.stop();
    for (auto& t : threads_) t.join();
    pool_.join();
  }

  // Completes the shutdown hook and waits (bounded) for listen to return.
  bool stop(std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    // Tests may call stop themselves and the destructor calls it again; the flag makes sure one
    // signal is sent, and later calls only wait. The flag is not atomic, so call this from one
    // thread.
    if (!stopped_) {
      stopped_ = true;
      stop_.try_send(std::error_code{}, true);
    }
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!finished_ && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return finished_;
  }

  std::uint16_t port() const { return port_; }
  Recorder& recorder() { return *recorder_; }
  const TempRoot& root() const { return root_; }

  // A connected client that has read the greeting.
  FtpTestClient client() {
    FtpTestClient c;
    c.connect(settings_.bind_ip, port_);
    greeting_ = c.read_reply();
    return c;
  }
  // A client logged in as alice.
  FtpTestClient logged_in() {
    // Both replies are read, which keeps later replies in step with their commands, but they are
    // not checked.
    FtpTestClient c = client();
    c.command("USER alice");
    c.command("PASS secret");
    return c;
  }
  const std::string& last_greeting() const { return greeting_; }

 private:
  EngineSettings settings_;
  // Members are destroyed in reverse order, so the folder is removed only after the server, the
  // pool and the context are gone. Keep it declared before them.
  TempRoot root_;
  asio::io_context io_;
  asio::thread_pool pool_{2};
  std::shared_ptr<TestAuth> auth_;
  std::shared_ptr<Recorder> recorder_ = std::make_shared<Recorder>();
  // Room for one value lets stop send before the hook has begun to wait without losing the signal.
  asio::experimental::concurrent_channel<void(std::error_code, bool)> stop_{io_, 1};
  std::optional<FtpServer> server_;
  std::vector<std::thread> threads_;
  std::uint16_t port_ = 0;
  std::atomic<bool> finished_{false};
  bool stopped_ = false;
  std::error_code result_;
  std::string greeting_;
};

}  // namespace lumvar::ftp::testing

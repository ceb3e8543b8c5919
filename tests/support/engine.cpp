/*
 * Runs a real FTP server inside the test process and turns what it reports into text lines a test
 * can wait for. The constructor settles the root folder and hooks, builds the server, queues its
 * listen coroutine, starts the I/O threads and then blocks until the port is known or ten seconds
 * pass. Server threads call the recorder while the test thread reads it, so its lines sit behind a
 * mutex. Shutdown goes through a channel that the server's shutdown hook waits on, and a flag set
 * when listen returns tells the stopping thread it is over. Teardown keeps that order: stop, then
 * contexts, then threads, then the pool.
 */
#include "support/engine.hpp"

#include <atomic>
#include <condition_variable>
#include <future>
#include <map>
#include <optional>
#include <thread>

#include <asio/co_spawn.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/experimental/concurrent_channel.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/post.hpp>
#include <asio/thread_pool.hpp>
#include <asio/use_awaitable.hpp>
#include <fmt/core.h>

#include "common/asio_tokens.hpp"
#include "common/product.hpp"
#include "ftp/server.hpp"
#include "storage/fs_storage.hpp"

namespace lumvar::test {
namespace fs = std::filesystem;

void Recorder::receive_presence_event(ftp::PresenceEvent e, const ftp::EventMeta& m) {
  // A trace id that is not 16 characters long adds " bad-trace", so an exact comparison with "in
  // alice" fails. A wait_for on "in alice" still matches, because it looks at the prefix only.
  add(std::string(e == ftp::PresenceEvent::LoggedIn ? "in " : "out ") + m.username +
      (m.trace_id.size() == 16 ? "" : " bad-trace"));
}

void Recorder::receive_data_event(const ftp::DataEvent& e, const ftp::EventMeta&) {
  namespace de = ftp::data_event;
  // The last branch takes whatever alternative is not named above it and reads `from` and `to`. A
  // new event type without those members therefore fails to compile until it gets its own branch.
  std::visit(
      [&](const auto& v) {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, de::Got>) add("got " + v.path + " " + std::to_string(v.bytes));
        else if constexpr (std::is_same_v<T, de::Put>) add("put " + v.path + " " + std::to_string(v.bytes));
        else if constexpr (std::is_same_v<T, de::Deleted>) add("deleted " + v.path);
        else if constexpr (std::is_same_v<T, de::MadeDir>) add("made " + v.path);
        else if constexpr (std::is_same_v<T, de::RemovedDir>) add("removed " + v.path);
        else if constexpr (std::is_same_v<T, de::PutCut>) add("cut " + v.path + " " + std::to_string(v.bytes));
        else add("renamed " + v.from + " " + v.to);
      },
      e);
}

// Bound fields come before the record's own: message "open" with bound a=1 and own field b=2
// becomes "log open a=1 b=2". Tests that match whole lines depend on this order.
void Recorder::log(const ftp::LogRecord& r, const std::vector<ftp::LogField>& bound) {
  std::string fields;
  for (const auto& [k, v] : bound) fields += " " + k + "=" + v;
  for (const auto& [k, v] : r.fields) fields += " " + k + "=" + v;
  add("log " + r.message + fields);
}

// Returns a copy taken under the lock, so the caller can walk it while server threads go on adding
// lines.
std::vector<std::string> Recorder::lines() {
  std::lock_guard lock(mutex_);
  return lines_;
}

// Looks through the whole record on each round, so a line added before the call counts too. A test
// that expects a second identical event can't tell it from the first this way. A zero timeout
// returns false without looking.
bool Recorder::wait_for(const std::string& prefix, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    for (const auto& l : lines())
      if (l.starts_with(prefix)) return true;
    std::this_thread::sleep_for(5ms);
  }
  return false;
}

void Recorder::add(std::string line) {
  std::lock_guard lock(mutex_);
  lines_.push_back(std::move(line));
}

namespace {

struct TestUser {
  std::string password;
  std::string home;  // below the root
  bool enabled = true;
};

class TestDetail : public ftp::UserDetail {
 public:
  TestDetail(bool enabled, fs::path home) : enabled_(enabled), home_(std::move(home)) {}
  bool account_enabled() const override { return enabled_; }
  std::optional<fs::path> home() const override { return home_; }
  std::string to_string() const override { return "TestDetail"; }

 private:
  bool enabled_;
  fs::path home_;
};

// The user table is const and filled at construction, so lookups from several threads need no
// lock.
class TestAuth : public ftp::Authenticator, public ftp::UserDetailProvider {
 public:
  explicit TestAuth(fs::path root) : root_(std::move(root)) {}
  Result<std::string, ftp::AuthError> authenticate(std::string_view name,
                                                   const ftp::Credentials& creds) const override {
    auto it = users_.find(std::string(name));
    if (it == users_.end()) return unexpected(ftp::AuthError{ftp::AuthErrorKind::BadUserName, "no user"});
    // Credentials without a password are refused like a wrong one. The enabled flag is not looked
    // at here: bob with "pw" authenticates, and his disabled state shows only in the detail
    // get_user_detail returns.
    if (!creds.password || *creds.password != it->second.password)
      return unexpected(ftp::AuthError{ftp::AuthErrorKind::BadPassword, "bad password"});
    return std::string(name);
  }
  bool cert_auth_sufficient(std::string_view) const override { return false; }
  std::string name() const override { return "Test::Auth"; }
  Result<std::shared_ptr<const ftp::UserDetail>, ftp::AuthError> get_user_detail(
      std::string_view account) const override {
    auto it = users_.find(std::string(account));
    if (it == users_.end()) return unexpected(ftp::AuthError{ftp::AuthErrorKind::UserNotFound, "none"});
    return std::shared_ptr<const ftp::UserDetail>(
        std::make_shared<TestDetail>(it->second.enabled, it->second.home));
  }

 private:
  // complete() creates the alice and bob folders but not "missing", which gives nohome valid
  // credentials and a home that does not exist. The anonymous user shares alice's folder.
  const std::map<std::string, TestUser> users_{{"alice", {"secret", "alice", true}},
                                               {"bob", {"pw", "bob", false}},
                                               {"anonymous", {"x", "alice", true}},
                                               {"nohome", {"pw", "missing", true}}};
  fs::path root_;
};

// The harness's own hooks wherever `hooks` leaves one out.
EngineHooks complete(EngineHooks hooks, const fs::path& root, const std::shared_ptr<Recorder>& recorder) {
  // One missing hook of the two is enough to bring in the test users, and the account for
  // logged_in() then becomes alice whatever the caller set. To keep its own account a caller must
  // supply both hooks.
  if (!hooks.authenticator || !hooks.user_provider) {
    fs::create_directories(root / "alice");
    fs::create_directories(root / "bob");
    auto auth = std::make_shared<TestAuth>(root);
    if (!hooks.authenticator) hooks.authenticator = auth;
    if (!hooks.user_provider) hooks.user_provider = auth;
    hooks.user = "alice";
    hooks.password = "secret";
  }
  // One recorder stands in for each listener left null, so events and log lines land in a single
  // list in the order they were recorded.
  if (!hooks.presence) hooks.presence = recorder;
  if (!hooks.data) hooks.data = recorder;
  if (!hooks.log) hooks.log = recorder;
  return hooks;
}

// Set once: by the bound endpoint, or by a listen that failed at once.
struct Bound {
  std::promise<std::uint16_t> promise;
  std::once_flag once;
  // A promise throws when it is set twice, and the end of listen calls this even after the port
  // was reported. The once flag makes that later call do nothing.
  void set(std::uint16_t port) {
    std::call_once(once, [&] { promise.set_value(port); });
  }
};

}  // namespace

// Copies field by field, so a new number in EngineConfig reaches the engine only once it has a
// line here.
ftp::EngineTuning EngineConfig::tuning() const {
  ftp::EngineTuning t;
  t.passive_first = passive_first;
  t.passive_last = passive_last;
  t.idle_timeout = idle_timeout;
  t.passive_wait = passive_wait;
  t.data_command_wait = data_command_wait;
  t.shutdown_grace = shutdown_grace;
  t.slow_upload_write = slow_upload_write;
  t.transfer_progress_tick = transfer_progress_tick;
  t.max_sessions = max_sessions;
  t.max_sessions_per_address = max_sessions_per_address;
  t.passive_ports_per_address = passive_ports_per_address;
  t.login_policy = login_policy;
  t.blocking_threads = blocking_threads;
  return t;
}

// Members are destroyed in reverse order, so the server goes before the stop channel, the pool and
// the contexts, and an own temporary root goes last. Keep that in mind when adding or moving a
// field.
struct Engine::State {
  using WorkGuard = asio::executor_work_guard<asio::io_context::executor_type>;
  std::optional<TempDir> own_root;
  Folder root;
  std::vector<std::unique_ptr<asio::io_context>> contexts;
  std::vector<WorkGuard> keep_running;  // contexts without sessions yet must not return
  int pool_threads = 0;
  std::unique_ptr<asio::thread_pool> pool;
  std::optional<asio::experimental::concurrent_channel<void(std::error_code, bool)>> stop_channel;
  std::shared_ptr<Recorder> recorder = std::make_shared<Recorder>();
  std::optional<ftp::FtpServer> server;
  std::vector<std::thread> threads;
  std::string bind_ip;
  std::uint16_t port = 0;
  // Written on an I/O thread when listen returns and polled by the thread in stop(), hence atomic.
  std::atomic<bool> finished{false};
  bool stop_sent = false;
  std::string greeting;
  std::string user, password;  // for logged_in()

  // The io_contexts and the executors sessions are spread over.
  std::vector<asio::any_io_executor> make_contexts(const EngineConfig& config) {
    // With io_threads = 2, ContextPerThread makes two contexts, each told to expect one thread.
    // Strand makes one context told to expect two, and the returned list stays empty.
    const bool per_thread = config.executors == Executors::ContextPerThread;
    const int count = per_thread ? config.io_threads : 1;
    std::vector<asio::any_io_executor> spread;
    for (int i = 0; i < count; ++i) {
      contexts.push_back(std::make_unique<asio::io_context>(per_thread ? 1 : config.io_threads));
      keep_running.push_back(asio::make_work_guard(*contexts.back()));
      // A socket object makes the context's reactor (its event queue, timer
      // and wake-up descriptors) now rather than with the first session there,
      // so descriptor counts taken after the start do not see it appear.
      asio::ip::tcp::socket{*contexts.back()};
      if (per_thread) spread.push_back(contexts.back()->get_executor());
    }
    return spread;
  }

  void run_threads(int io_threads) {
    for (int i = 0; i < io_threads; ++i) {
      // Threads are dealt out round robin: with two contexts, threads 0 and 1 get one each, and
      // with a single context the modulo sends them all to it. make_contexts must have run first,
      // or the modulo divides by zero.
      asio::io_context* io = contexts[static_cast<std::size_t>(i) % contexts.size()].get();
      threads.emplace_back([io] { io->run(); });
    }
  }
};

Engine::Engine(EngineConfig config, HooksForRoot make_hooks) : state_(std::make_unique<State>()) {
  State& st = *state_;
  if (config.root.empty()) {
    st.own_root.emplace("lumvar-engine");
    st.root = *st.own_root;
  } else {
    st.root = Folder(config.root);
  }
  st.bind_ip = config.bind_ip;
  // The hooks are made only now because they may need the root path, which for a temporary folder
  // is not known earlier.
  const EngineHooks hooks =
      complete(make_hooks ? make_hooks(st.root.path()) : EngineHooks{}, st.root.path(), st.recorder);
  st.user = hooks.user;
  st.password = hooks.password;

  ftp::ServerOptions o;
  o.session_executors = st.make_contexts(config);
  o.session_executors_single_threaded = config.executors == Executors::ContextPerThread;
  // The first context carries the listener and the stop channel, so io_threads must be at least 1.
  asio::io_context& listener = *st.contexts.front();
  // Room for one message lets stop() leave its signal even when the shutdown hook is not waiting
  // yet; without the buffer try_send would fail and the signal would be lost.
  st.stop_channel.emplace(listener, 1);
  o.greeting = fmt::format("{} hazır", kProductTitle);
  o.storage = hooks.storage ? hooks.storage : std::make_shared<storage::FileSystemStorageFactory>(st.root.path());
  o.authenticator = hooks.authenticator;
  o.user_provider = hooks.user_provider;
  o.presence = hooks.presence;
  o.data = hooks.data;
  o.log = hooks.log;
  o.transfers = hooks.transfers;
  o.tuning = config.tuning();
  st.pool_threads = static_cast<int>(config.blocking_threads);
  st.pool = std::make_unique<asio::thread_pool>(config.blocking_threads);
  o.blocking_pool = st.pool.get();
  o.shutdown = [&st]() -> asio::awaitable<void> {
    co_await st.stop_channel->async_receive(kToken);
  };
  auto built = ftp::FtpServer::build(std::move(o));
  // After a failed build no thread runs and the port stays 0, so listening() is false and stop()
  // returns true at once.
  if (!built) return;
  st.server.emplace(std::move(*built));

  auto bound = std::make_shared<Bound>();
  auto bound_future = bound->promise.get_future();
  std::function<void(const asio::ip::tcp::endpoint&)> on_listening =
      [bound](const asio::ip::tcp::endpoint& ep) { bound->set(ep.port()); };
  // Port 0 asks the system for a free one, and the callback passes on the real number. If listen
  // ends before that, the completion sets 0 instead, so the constructor does not sit out its full
  // wait. Nothing runs until the threads start below.
  asio::co_spawn(listener, st.server->listen({asio::ip::make_address(config.bind_ip), 0}, on_listening),
                 [&st, bound](std::exception_ptr, std::error_code) {
                   bound->set(0);
                   st.finished = true;
                 });
  st.run_threads(config.io_threads);
  // On a timeout the port stays 0. The callbacks share ownership of the promise, so a listen that
  // reports later still has something to set.
  if (bound_future.wait_for(10s) == std::future_status::ready) st.port = bound_future.get();
}

Engine::~Engine() {
  stop();
  // Sessions the stop closed unwind on their own; whatever is left after
  // that is dropped with the contexts.
  state_->keep_running.clear();
  for (auto& io : state_->contexts) io->stop();
  // Handlers hold plain references to the State, so no I/O thread may outlive this point.
  for (auto& t : state_->threads) t.join();
  if (state_->pool) state_->pool->join();
}

bool Engine::listening() const { return state_->port != 0; }
std::uint16_t Engine::port() const { return state_->port; }
const Folder& Engine::root() const { return state_->root; }
Recorder& Engine::recorder() { return *state_->recorder; }
const std::string& Engine::last_greeting() const { return state_->greeting; }

bool Engine::stop(std::chrono::milliseconds timeout) {
  if (!state_->server) return true;  // never built, nothing listens
  // The signal goes out once; a further call, such as the destructor's after a test's own, only
  // waits again for the same shutdown.
  if (!state_->stop_sent) {
    state_->stop_sent = true;
    state_->stop_channel->try_send(std::error_code{}, true);
  }
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!state_->finished && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(5ms);
  return state_->finished;
}

bool Engine::pool_free_within(std::chrono::milliseconds timeout) {
  // One job per pool thread, each waiting (bounded) for all the others to
  // start: they meet only when every thread is free at the same time.
  struct Meeting {
    std::mutex mutex;
    std::condition_variable changed;
    int started = 0;
  };
  // Shared with the jobs because one stuck behind a long storage call may start after this
  // function has timed out and returned. Its deadline has passed by then, so it leaves at once.
  auto meeting = std::make_shared<Meeting>();
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  const int threads = state_->pool_threads;
  auto all_there = [&m = *meeting, threads] { return m.started == threads; };
  for (int i = 0; i < threads; ++i) {
    asio::post(*state_->pool, [meeting, deadline, all_there] {
      std::unique_lock lock(meeting->mutex);
      ++meeting->started;
      meeting->changed.notify_all();
      // Waiting here keeps the thread occupied, so one thread can't run two jobs and be counted
      // twice. With two threads and one of them held, the count stops at 1 and the caller gets
      // false at the deadline.
      meeting->changed.wait_until(lock, deadline, all_there);
    });
  }
  std::unique_lock lock(meeting->mutex);
  return meeting->changed.wait_until(lock, deadline, all_there);
}

FtpClient Engine::client() {
  // Neither the connect nor the greeting is checked here; a test that cares looks at
  // last_greeting(), which the next call overwrites.
  FtpClient c;
  c.connect(state_->bind_ip, state_->port);
  state_->greeting = c.read_reply();
  return c;
}

FtpClient Engine::logged_in() {
  FtpClient c = client();
  // The login result is dropped, so a refused account shows only in the replies to later commands.
  c.login(state_->user, state_->password);
  return c;
}

}  // namespace lumvar::test

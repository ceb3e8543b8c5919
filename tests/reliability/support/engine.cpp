/*
 * Runs the FTP server inside the test process and lets tests look at its log, activity and
 * threads. The constructor puts hooks, storage and a blocking pool into the server options, spawns
 * listen on an io_context run by its own threads, and waits for the bound port. Log records pass
 * through TeeSink, which stores their text and forwards them to the notifier. To shut down, stop
 * sends on a channel that the shutdown hook awaits and polls until listen has returned; the
 * destructor then stops and joins the threads.
 */
#include "support/engine.hpp"

#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <fstream>
#include <future>
#include <mutex>
#include <optional>
#include <thread>

#include <asio/co_spawn.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/experimental/concurrent_channel.hpp>
#include <asio/io_context.hpp>
#include <asio/post.hpp>
#include <asio/thread_pool.hpp>
#include <asio/use_awaitable.hpp>

#include "storage/fs_storage.hpp"
#include "ftp/server.hpp"
#include "hooks/auth.hpp"
#include "hooks/notifier.hpp"

namespace lumvar::reliability {
namespace fs = std::filesystem;

TempDir::TempDir() {
  std::string tmpl = (fs::temp_directory_path() / "lumvar-rel-XXXXXX").string();
  // mkdtemp replaces the X characters in tmpl in place. On failure path_ stays empty, and the
  // destructor then removes nothing.
  if (::mkdtemp(tmpl.data()) != nullptr) path_ = tmpl;
}

TempDir::~TempDir() {
  std::error_code ignored;
  if (!path_.empty()) fs::remove_all(path_, ignored);
}

void write_file(const fs::path& p, const std::string& bytes) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary | std::ios::trunc) << bytes;
}

void make_sparse_file(const fs::path& p, std::uint64_t size) {
  fs::create_directories(p.parent_path());
  // The temporary stream closes at the end of the statement, so an empty file exists before
  // resize_file extends it without writing data.
  std::ofstream(p, std::ios::binary | std::ios::trunc);
  fs::resize_file(p, size);
}

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

namespace {

// Passes records on to the notifier as the program does, and keeps every
// record of every level as text.
class TeeSink final : public ftp::LogSink {
 public:
  explicit TeeSink(std::shared_ptr<UiNotifier> notifier) : notifier_(std::move(notifier)) {}
  // True whatever the level, so that records the notifier would refuse are kept too; log asks the
  // notifier itself before forwarding.
  bool enabled(ftp::LogLevel) const override { return true; }
  void log(const ftp::LogRecord& record, const std::vector<ftp::LogField>& bound) override {
    std::string text = record.message;
    // Bound fields come before the record's own: message "login" with bound trace=7 and field
    // user=alice gives "login trace=7 user=alice".
    for (const auto& [k, v] : bound) text += " " + k + "=" + v;
    for (const auto& [k, v] : record.fields) text += " " + k + "=" + v;
    {
      std::lock_guard lock(mutex_);
      records_.push_back(std::move(text));
    }
    if (notifier_->enabled(record.level)) notifier_->log(record, bound);
  }
  void trace_ended(const std::string& trace_id) override { notifier_->trace_ended(trace_id); }
  std::vector<std::string> records() {
    std::lock_guard lock(mutex_);
    return records_;
  }

 private:
  std::shared_ptr<UiNotifier> notifier_;
  std::mutex mutex_;
  std::vector<std::string> records_;
};

}  // namespace

struct Engine::State {
  // Declared first and so destroyed last: the folder outlives the server, the pool and the
  // io_context. Stays empty when the caller gave a root, which is then left on disk.
  std::optional<TempDir> own_root;
  fs::path root;
  asio::io_context io;
  static constexpr int kPoolThreads = 2;
  asio::thread_pool pool{kPoolThreads};
  // Has room for one value, so a stop sent before the hook waits is kept until it does.
  asio::experimental::concurrent_channel<void(std::error_code, bool)> stop_channel{io, 1};
  UiEventReceiver receiver;
  std::vector<std::string> drained;
  std::shared_ptr<UiNotifier> notifier;
  std::shared_ptr<TeeSink> sink;
  std::optional<ftp::FtpServer> server;
  std::vector<std::thread> threads;
  std::uint16_t port = 0;
  std::atomic<bool> finished{false};
  bool stop_sent = false;
};

Engine::Engine(EngineConfig config) : state_(std::make_unique<State>()) {
  State& st = *state_;
  if (config.root.empty()) {
    st.own_root.emplace();
    st.root = st.own_root->path();
  } else {
    st.root = config.root;
  }
  fs::create_directories(st.root / kUser);

  ServerSettings settings;
  settings.bind_ip = "127.0.0.1";
  settings.root = st.root;
  settings.users.push_back(ServerUser{kUser, kPassword, st.root / kUser, kUser, true});
  const SharedUsers users = build_users_map(settings);

  auto [tx, rx] = make_ui_channel();
  st.receiver = std::move(rx);
  auto notifier = std::make_shared<UiNotifier>(tx);
  st.notifier = notifier;
  st.sink = std::make_shared<TeeSink>(notifier);

  ftp::ServerOptions o;
  o.greeting = "Lumvar FTP Server v0.1.0 hazır";
  o.storage = std::make_shared<storage::FileSystemStorageFactory>(st.root);
  o.authenticator = std::make_shared<ConfigAuthenticator>(users);
  o.user_provider = std::make_shared<ConfigUserProvider>(users);
  o.presence = notifier;
  o.data = notifier;
  o.log = st.sink;
  o.passive_first = config.passive_first;
  o.passive_last = config.passive_last;
  o.idle_timeout = config.idle_timeout;
  o.passive_wait = config.passive_wait;
  o.shutdown_grace = config.shutdown_grace;
  o.blocking_pool = &st.pool;
  o.shutdown = [&st]() -> asio::awaitable<void> {
    // as_tuple delivers an error as a value instead of an exception, so the hook completes
    // normally either way.
    co_await st.stop_channel.async_receive(asio::experimental::as_tuple(asio::use_awaitable));
  };
  auto built = ftp::FtpServer::build(std::move(o));
  // Leaves port at 0, so listening() is false; no io thread has been started yet.
  if (!built) return;
  st.server.emplace(std::move(*built));

  // Set once: by the bound endpoint, or by a listen that failed at once.
  struct Bound {
    std::promise<std::uint16_t> promise;
    std::once_flag once;
    void set(std::uint16_t port) {
      // A second set_value would throw. When listen returns at shutdown, its handler calls set(0)
      // after the real port was stored, and call_once drops that call.
      std::call_once(once, [&] { promise.set_value(port); });
    }
  };
  auto bound = std::make_shared<Bound>();
  auto bound_future = bound->promise.get_future();
  std::function<void(const asio::ip::tcp::endpoint&)> on_listening =
      [bound](const asio::ip::tcp::endpoint& ep) { bound->set(ep.port()); };
  asio::co_spawn(st.io, st.server->listen({asio::ip::make_address("127.0.0.1"), 0}, on_listening),
                 [&st, bound](std::exception_ptr, std::error_code) {
                   bound->set(0);
                   st.finished = true;
                 });
  // Started after co_spawn, because run() returns at once on a context without work.
  for (int i = 0; i < config.io_threads; ++i) st.threads.emplace_back([&st] { st.io.run(); });
  if (bound_future.wait_for(10s) == std::future_status::ready) st.port = bound_future.get();
}

Engine::~Engine() {
  stop();
  // Makes run() return even if listen did not end in time; otherwise the joins below could hang.
  state_->io.stop();
  for (auto& t : state_->threads) t.join();
  state_->pool.join();
}

bool Engine::listening() const { return state_->port != 0; }
std::uint16_t Engine::port() const { return state_->port; }
const fs::path& Engine::root() const { return state_->root; }

bool Engine::stop(std::chrono::milliseconds timeout) {
  // The channel gets one value even if a test calls stop and the destructor calls it again; later
  // calls only wait.
  if (!state_->stop_sent) {
    state_->stop_sent = true;
    state_->stop_channel.try_send(std::error_code{}, true);
  }
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!state_->finished && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(5ms);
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
  auto meeting = std::make_shared<Meeting>();
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  // The reference stays valid inside the jobs because each of them also holds meeting, even after
  // this method has returned.
  auto all_there = [&m = *meeting] { return m.started == State::kPoolThreads; };
  for (int i = 0; i < State::kPoolThreads; ++i) {
    asio::post(state_->pool, [meeting, deadline, all_there] {
      std::unique_lock lock(meeting->mutex);
      ++meeting->started;
      meeting->changed.notify_all();
      meeting->changed.wait_until(lock, deadline, all_there);
    });
  }
  std::unique_lock lock(meeting->mutex);
  // With 2 threads and one of them held, started reaches only 1, and both the waiting job and this
  // call give up at the deadline, which gives false.
  return meeting->changed.wait_until(lock, deadline, all_there);
}

std::vector<std::string> Engine::activity() {
  while (auto e = state_->receiver.try_receive()) {
    // Other kinds of event are taken off the channel and dropped. drained keeps the texts, so a
    // later call returns the earlier lines as well.
    if (const auto* log = std::get_if<ui_event::Log>(&e->what)) state_->drained.push_back(log->text);
  }
  return state_->drained;
}

std::vector<std::string> Engine::log_records() { return state_->sink->records(); }

std::size_t Engine::trace_source_count() {
  std::lock_guard lock(state_->notifier->trace_sources->mutex);
  return state_->notifier->trace_sources->by_trace_id.size();
}

}  // namespace lumvar::reliability

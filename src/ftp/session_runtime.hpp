#pragma once
// One session at run time: its strand, sockets, event queue, watch, storage
// and data-connection set-ups, and how it ends. The control
// task and the data tasks share it; all of its fields are touched on the
// session's strand only, except `storage`, which is used under
// `storage_mutex` from the blocking pool.

#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <variant>
#include <vector>

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <asio/experimental/concurrent_channel.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/steady_timer.hpp>

#include "ftp/blocking.hpp"
#include "ftp/command.hpp"
#include "ftp/data_setup.hpp"
#include "ftp/engine_state.hpp"
#include "ftp/session.hpp"
#include "ftp/session_watch.hpp"

namespace lumvar::ftp {

// What the session loop takes one at a time. The end of the client's input
// and the server's stop do not queue here: they end the session at once
// (`end_session`), even while the loop is busy.
namespace session_event {
struct None {};
struct Line { Result<Command, ParseError> parsed; };
struct LineTooLong {};
struct IdleExpired {};
struct Notice { SessionNotice notice; };
// The client closed its side after the lines before this one; they are
// still answered, and a running transfer still ends with its reply.
struct InputEnded {};
// The server stops: the session answers 421 once its transfer has ended.
struct Stopping {};
}  // namespace session_event

using SessionEvent = std::variant<session_event::None, session_event::Line, session_event::LineTooLong,
                                  session_event::IdleExpired, session_event::Notice,
                                  session_event::InputEnded, session_event::Stopping>;

using EventChannel = asio::experimental::concurrent_channel<void(std::error_code, SessionEvent)>;

struct TransferWatch;  // ftp/transfer_watch.hpp

struct SessionRuntime {
  SessionRuntime(asio::any_io_executor strand_ex, std::shared_ptr<EngineState> engine_state)
      : strand(std::move(strand_ex)),
        control(strand),
        events(strand, kEventSlots),
        watch(strand),
        delay_timer(strand),
        read_gate(strand),
        engine(std::move(engine_state)),
        log(engine->log) {}

  ~SessionRuntime() {
    if (registry_id != kUnregistered) engine->remove_session(registry_id);
  }

  SessionRuntime(const SessionRuntime&) = delete;
  SessionRuntime& operator=(const SessionRuntime&) = delete;

  // Runs the session's handlers one at a time: a strand, or the executor of
  // an io_context that only one thread runs.
  asio::any_io_executor strand;
  asio::ip::tcp::socket control;
  // Parsed lines, notices and the idle expiry, in arrival order. When it is
  // full its senders wait: the reader then stops reading the socket, which
  // holds back a client that sends faster than its replies are read.
  static constexpr std::size_t kEventSlots = 64;
  EventChannel events;
  // The session's one timer and the times it keeps (ftp/session_watch.hpp).
  SessionWatch watch;
  asio::steady_timer delay_timer;  // holds back the reply to a failed login
  // Replies keep command order: from a transfer's 150 to its final reply
  // only ABOR and STAT are answered, every other command line waits here.
  // While this many wait, the reader waits on `read_gate` (so at most this
  // many plus the event channel's slots are held).
  static constexpr std::size_t kHeldLines = 64;
  bool transfer_open = false;
  std::deque<Result<Command, ParseError>> held_lines;
  asio::steady_timer read_gate;
  bool input_ended = false;     // the client closed its side: end once all is answered
  bool stopping = false;        // the server stops: 421 once the transfer has ended
  bool handing_over = false;    // the loop is handing a transfer command over
  std::shared_ptr<EngineState> engine;
  static constexpr std::uint64_t kUnregistered = ~std::uint64_t{0};
  std::uint64_t registry_id = kUnregistered;  // set once the connection is accepted
  // The client's address as its caps count it, and the session's place
  // among that address's sessions (given back when the session is gone).
  std::string address_key;
  AddressClaim address_place;

  std::shared_ptr<Storage> storage;
  std::mutex storage_mutex;

  Logger log;  // the engine's; once the session runs, with its "trace-id" and "source"
  std::string trace_id;
  ControlSession state;
  SessionFacts facts;
  asio::ip::tcp::endpoint client;
  asio::ip::tcp::endpoint local;

  // The set-up the next transfer command uses, and the one ABOR signals.
  std::shared_ptr<DataSetup> command_setup;
  std::shared_ptr<DataSetup> abort_setup;
  std::vector<std::weak_ptr<DataSetup>> setups;  // for closing at shutdown
  int open_data_connections = 0;
  std::shared_ptr<TransferWatch> running_transfer;  // at most one per session
  // Set by `end_session`, which the session's own parts, its data tasks
  // and the stopping server may each call: the first call ends it.
  bool ended = false;

  const ServerOptions& options() const { return engine->options; }
  const EngineTuning& tuning() const { return engine->options.tuning; }

  // Runs `f(Storage&)` on the blocking pool, one storage call at a time.
  template <class F>
  auto with_storage(const F& f) {
    auto call = [storage = storage, &mutex = storage_mutex, f]() mutable {
      std::lock_guard lock(mutex);
      return f(*storage);
    };
    return run_blocking(*engine->pool, call);
  }

  // The same, but run right here on the strand when no other storage call of
  // this session is running. For short file-system calls (opening one file)
  // the two thread switches to the pool and back cost more than the call.
  template <class F>
  asio::awaitable<std::invoke_result_t<F&, Storage&>> with_storage_here_if_free(const F& f) {
    {
      std::unique_lock lock(storage_mutex, std::try_to_lock);
      if (lock.owns_lock()) co_return f(*storage);
    }
    auto result = co_await with_storage(f);
    co_return result;
  }

  // Releases everything the session waits on, so that each of its
  // coroutines finishes: the sockets, the timers, the event channel and the
  // storage's long calls. On the strand.
  void close_everything() {
    close_control_side();
    close_data_connections();
  }

  // All but the data connections, which a stopping server leaves their
  // grace period.
  void close_control_side() {
    std::error_code ignored;
    control.shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
    control.close(ignored);
    close_events();
    watch.timer.cancel();
    delay_timer.cancel();
    read_gate.cancel();
    if (storage) storage->cancel();
  }

  void close_data_connections() {
    for (auto& weak : setups)
      if (auto setup = weak.lock()) setup->close_sockets();
  }

  // Calls `f` for every set-up of the session that is still alive.
  template <class F>
  void for_each_setup(const F& f) {
    std::erase_if(setups, [](const auto& w) { return w.expired(); });
    for (auto& weak : setups)
      if (auto setup = weak.lock()) f(setup);
  }

  // Closing a channel completes its waiting receivers but leaves a sender
  // that waits for a free slot waiting for good; cancelling completes those
  // senders. The cancel must come first: on a closed channel it would take
  // the waiting senders for receivers.
  void close_events() {
    events.cancel();
    events.close();
  }
};

// Hands what a notice gives the hooks (a login or logout, a file event) to them.
void report(SessionRuntime& s, const NoticeOutcome& out);

// The session has ended: its passive ports and idle data connections are
// released at once. A transfer already moving data finishes on its own (a
// stalled one ends after the idle timeout).
void release_data_side(SessionRuntime& s);

enum class SessionEnding {
  Quietly,         // an error, the idle timeout, too many failed logins
  LoggingOut,      // QUIT, the client closing the connection
  ServerStopping,  // logs out too, but running transfers keep the grace period
};

// Ends the session at once, whatever it is waiting on: reports the logout
// when asked, stops its storage calls and releases its sockets, timers and
// queue, so that each of its coroutines finishes (the data connections of a
// stopping server are closed when its grace period is over). On the
// session's strand; a second call does nothing.
void end_session(SessionRuntime& s, SessionEnding how);

}  // namespace lumvar::ftp

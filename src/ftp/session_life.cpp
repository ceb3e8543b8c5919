// g++ 12 wrongly warns that the event variant sent with try_send (below) may
// be used uninitialised; it is always constructed.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

#include "ftp/session_life.hpp"

#include <fmt/format.h>

#include <asio/this_coro.hpp>

#include "common/asio_tokens.hpp"
#include "common/os_random.hpp"
#include "common/platform.hpp"
#include "ftp/control_connection.hpp"
#include "ftp/data_connection.hpp"
#include "ftp/keep_alive.hpp"
#include "ftp/passive.hpp"
#include "ftp/session_task.hpp"
#include "ftp/session_watch.hpp"

namespace lumvar::ftp {
namespace {

using Clock = std::chrono::steady_clock;

// One part of a session's frame. Whichever part ends first, also by a
// fault, ends the session, so that the others stop waiting at once. A part
// asked to stop sees its pending operation fail and returns; it never
// throws for the stop (which could happen on a blocking-pool thread).
asio::awaitable<void> part_of(std::shared_ptr<SessionRuntime> s, asio::awaitable<void> part) {
  co_await asio::this_coro::throw_if_cancelled(false);
  try {
    co_await std::move(part);
  } catch (...) {
    end_session(*s, SessionEnding::Quietly);
    throw;
  }
  end_session(*s, SessionEnding::Quietly);
}

// The session's watch (session_watch.hpp) at work on its one timer. Puts
// IdleExpired on the session's queue once no event has been handled for the
// idle timeout (an open data connection counts as activity); ends a session
// that is stuck for the idle timeout, as the loop cannot take an expiry
// then; and keeps the data side's deadlines. A deadline later than the
// timer's is looked at when the timer next fires, so most events do not
// touch the timer at all.
asio::awaitable<void> watch_session(std::shared_ptr<SessionRuntime> s) {
  const auto idle = s->tuning().idle_timeout;
  SessionWatch& w = s->watch;
  auto not_before = Clock::now();  // the queued expiry has had its chance until then
  while (!s->ended && !co_await stop_requested()) {  // also when the session ended before this task first ran
    w.due = next_wake(w, idle, not_before, data_deadline(*s));
    w.timer.expires_at(w.due);
    auto [ec] = co_await w.timer.async_wait(kToken);
    w.due = Clock::time_point::min();
    if (ec) continue;  // an earlier deadline came (`wake_by`), or the session has ended
    const auto now = Clock::now();
    check_data_side(s, now);
    if (auto check = next_reply_check(w, idle); check && now >= *check)
      note_replies_taken(w, now, platform::unacknowledged_bytes(s->control.native_handle()) == 0);
    if (auto reason = stuck_reason(w, now, idle)) {
      s->log.info(std::string(*reason));
      co_return;
    }
    if (w.busy || now < w.last_activity + idle || now < not_before) continue;
    if (keeps_data_connection(s)) {
      w.last_activity = now;
      continue;
    }
    // Never waits: a full queue means the loop has events to handle anyway.
    s->events.try_send(std::error_code{}, session_event::IdleExpired{});
    not_before = now + idle;
  }
}

// The conversation: the greeting, then commands read and answered side by side.
asio::awaitable<void> converse(std::shared_ptr<SessionRuntime> s) {
  if (!co_await greet(*s)) co_return;
  // Named first: g++ 12 mishandles coroutine temporaries inside a co_await.
  auto answering = part_of(s, answer_events(s));
  auto reading = part_of(s, read_commands(s));
  co_await until_first_ends(std::move(answering), std::move(reading));
}

// The session is one coroutine: its conversation (the greeting, the command
// reader and the loop that answers) and its watch (timeouts and deadlines)
// run inside it, and the first of them to end ends the others.
asio::awaitable<void> run_session(std::shared_ptr<SessionRuntime> s) {
  std::error_code ec;
  s->client = s->control.remote_endpoint(ec);
  if (!ec) s->local = s->control.local_endpoint(ec);
  if (ec) {
    end_session(*s, SessionEnding::Quietly);
    co_return;
  }
  // Replies go out at once. With Nagle's algorithm a final reply (226) that
  // follows a preliminary one (150) waits for the client's delayed ACK of
  // the first, about 40 ms per transfer.
  s->control.set_option(asio::ip::tcp::no_delay(true), ec);
  // The urgent byte of a Telnet synch (IAC DM before ABOR) stays in the
  // stream, where the Telnet filter takes it out with the rest.
  s->control.set_option(asio::socket_base::out_of_band_inline(true), ec);
  enable_keep_alive(s->control);
  s->trace_id = new_trace_id();
  s->state.client_addr = endpoint_text(s->client);
  s->log = s->engine->log.with({{"trace-id", s->trace_id}, {"source", s->state.client_addr}});

  // Opened right here: one open of a folder, which must not wait behind
  // other sessions' storage calls on the blocking pool.
  auto storage = s->options().storage->open();
  if (!storage) {
    // The root folder vanished while serving: this session cannot work, the server goes on.
    s->log.error(fmt::format("Storage unavailable: {}", storage.error().message));
    SessionNotice unavailable{notice::StorageUnavailable{}};
    co_await answer_notice(*s, unavailable);
    end_session(*s, SessionEnding::Quietly);
    co_return;
  }
  s->storage = std::shared_ptr<Storage>(std::move(*storage));
  s->facts = SessionFacts{s->storage->name(), s->options().authenticator->name(),
                          s->storage->supports_restart(), s->storage->supports_md5()};

  s->watch.busy = true;  // the greeting is the first reply the watch looks after
  s->watch.busy_since = s->watch.last_activity = Clock::now();
  auto conversation = part_of(s, converse(s));
  auto watching = part_of(s, watch_session(s));
  co_await until_first_ends(std::move(conversation), std::move(watching));
}

}  // namespace

void stop_session(SessionRuntime& s) {
  if (s.ended) return;
  // The stop queues behind what the session is doing, also a command being
  // worked on: its reply may already be with the client while the loop has
  // not yet taken the next event, and the 421 must follow it. A command
  // still at work when the grace period is over is ended by the server.
  // Only a client that has filled its queue without reading cannot be
  // answered in order: it ends at once.
  if (!s.events.try_send(std::error_code{}, session_event::Stopping{}))
    end_session(s, SessionEnding::ServerStopping);
}

void start_session(const std::shared_ptr<SessionRuntime>& s) {
  spawn_session_task(s, run_session(s));
}

}  // namespace lumvar::ftp

#include "ftp/session_watch.hpp"

// g++ 12 wrongly warns that the event variant sent with try_send (below) may
// be used uninitialised; it is always constructed.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

#include <algorithm>
#include <string>

#include "common/asio_tokens.hpp"
#include "common/platform.hpp"
#include "ftp/data_connection.hpp"
#include "ftp/session_runtime.hpp"
#include "ftp/session_task.hpp"

namespace lumvar::ftp {

using Clock = std::chrono::steady_clock;

Clock::duration reply_check_interval(Clock::duration idle) {
  return std::max<Clock::duration>(idle / 4, std::chrono::milliseconds(10));
}

void note_reply_written(SessionWatch& w, Clock::duration idle) {
  if (w.replies_unchecked) return;
  w.replies_unchecked = true;
  w.wake_by(w.replies_checked + reply_check_interval(idle));
}

std::optional<Clock::time_point> next_reply_check(const SessionWatch& w, Clock::duration idle) {
  if (!w.replies_unchecked && !w.output_backlog_since) return std::nullopt;
  return w.replies_checked + reply_check_interval(idle);
}

void note_replies_taken(SessionWatch& w, Clock::time_point now, bool all_taken) {
  w.replies_unchecked = false;
  w.replies_checked = now;
  if (all_taken) w.output_backlog_since.reset();
  else if (!w.output_backlog_since) w.output_backlog_since = now;
}

std::optional<std::string_view> stuck_reason(const SessionWatch& w, Clock::time_point now, Clock::duration idle) {
  if (w.output_backlog_since && now >= *w.output_backlog_since + idle)
    return "The client has not taken its replies for the idle timeout; closing the connection";
  if (w.busy && now >= w.busy_since + idle)
    return "A command has been worked on for the idle timeout; closing the connection";
  return std::nullopt;
}

Clock::time_point next_wake(const SessionWatch& w, Clock::duration idle, Clock::time_point not_before,
                            Clock::time_point data_deadline) {
  // A busy loop cannot take an expiry: only its own time counts then.
  auto next = w.busy ? w.busy_since + idle : std::max(w.last_activity + idle, not_before);
  if (w.output_backlog_since) next = std::min(next, *w.output_backlog_since + idle);
  if (auto check = next_reply_check(w, idle)) next = std::min(next, *check);
  return std::min(next, data_deadline);
}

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

}  // namespace lumvar::ftp

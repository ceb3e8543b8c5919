/*
 * Works out a session's deadlines from the times kept in SessionWatch; only note_reply_written can
 * touch the timer, through wake_by. A written reply schedules a look, the look starts or clears
 * the backlog time, and stuck_reason and next_wake count the idle timeout from it.
 */
#include "ftp/session_watch.hpp"

#include <algorithm>
#include <string>

namespace lumvar::ftp {

using Clock = std::chrono::steady_clock;

Clock::duration reply_check_interval(Clock::duration idle) {
  // An idle timeout of 60 s gives 15 s; one of 20 ms gives 10 ms, not 5.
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
  // A backlog already running keeps its first time, so that repeated looks do not postpone the
  // timeout.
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

// Without `not_before`, an expiry queued but not yet handled would leave a deadline in the past,
// and the timer would fire over and over.
Clock::time_point next_wake(const SessionWatch& w, Clock::duration idle, Clock::time_point not_before,
                            Clock::time_point data_deadline) {
  // A busy loop cannot take an expiry: only its own time counts then.
  auto next = w.busy ? w.busy_since + idle : std::max(w.last_activity + idle, not_before);
  if (w.output_backlog_since) next = std::min(next, *w.output_backlog_since + idle);
  if (auto check = next_reply_check(w, idle)) next = std::min(next, *check);
  return std::min(next, data_deadline);
}

}  // namespace lumvar::ftp

#pragma once
// A session's watch: one timer that serves every deadline of the session,
// so that a session costs one timer however many things it waits for. It
// wakes at the earliest of the idle timeout, a command worked on for too
// long, replies the client leaves untaken, the next look at them, and the
// data side's deadlines (given to it as one time).

#include <chrono>
#include <optional>
#include <string_view>

#include <asio/any_io_executor.hpp>
#include <asio/steady_timer.hpp>

namespace lumvar::ftp {

struct SessionWatch {
  using Clock = std::chrono::steady_clock;

  explicit SessionWatch(const asio::any_io_executor& strand) : timer(strand) {}

  asio::steady_timer timer;
  // When the timer is due; time_point::min() while the watch is awake and
  // will look at every deadline anyway.
  Clock::time_point due = Clock::time_point::min();
  // The last event the session loop handled (an open data connection also
  // counts): the idle timeout runs from here.
  Clock::time_point last_activity = Clock::now();
  // Whether the session loop works on an event, and since when: one event
  // that takes longer than the idle timeout (a storage call that never
  // returns, a reply the client never takes) ends the session.
  bool busy = false;
  Clock::time_point busy_since = Clock::now();
  // Since when the replies written have not all been taken by the client:
  // a client that sends commands but never reads the replies keeps this
  // set, however many of them the system still squeezes in.
  std::optional<Clock::time_point> output_backlog_since;
  // Replies were written since the watch last looked for untaken ones, and
  // when it did: it looks at most once per `reply_check_interval`, not at
  // every reply.
  bool replies_unchecked = false;
  Clock::time_point replies_checked = Clock::now();

  // Makes the watch wake by `when`. The timer is set again only when it
  // would wake later: a stream of transfers, each with a deadline later
  // than the one already set, costs the timer nothing.
  void wake_by(Clock::time_point when) {
    if (when >= due) return;
    due = Clock::time_point::min();
    timer.cancel();
  }
};

// How often the watch looks for replies the client has not taken, while
// replies are being written or some are still waiting.
std::chrono::steady_clock::duration reply_check_interval(std::chrono::steady_clock::duration idle);

// A reply is being written: the watch looks whether the client takes it.
void note_reply_written(SessionWatch& w, std::chrono::steady_clock::duration idle);

// When the watch next looks for untaken replies: while replies are being
// written or some still wait, at most once per interval; otherwise never.
std::optional<std::chrono::steady_clock::time_point> next_reply_check(const SessionWatch& w,
                                                                      std::chrono::steady_clock::duration idle);

// The look: whether the client has taken every reply so far (`all_taken`).
void note_replies_taken(SessionWatch& w, std::chrono::steady_clock::time_point now, bool all_taken);

// The two ways a session gets stuck with a client that is still there: its
// replies untaken, or one command worked on, for the idle timeout. The
// reason to log, or none.
std::optional<std::string_view> stuck_reason(const SessionWatch& w, std::chrono::steady_clock::time_point now,
                                             std::chrono::steady_clock::duration idle);

// When the watch must next wake: the control side's earliest deadline (the
// idle timeout, not before `not_before` once an expiry has been queued; a
// busy loop's own time; untaken replies; their next look), or the data
// side's, whichever comes first.
std::chrono::steady_clock::time_point next_wake(const SessionWatch& w, std::chrono::steady_clock::duration idle,
                                                std::chrono::steady_clock::time_point not_before,
                                                std::chrono::steady_clock::time_point data_deadline);

}  // namespace lumvar::ftp

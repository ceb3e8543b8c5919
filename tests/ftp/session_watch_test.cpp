/*
 * Checks the timing rules of a session's watch: when it next wakes, when a session counts as
 * stuck, and when unsent replies are looked at again. Each check builds a SessionWatch by hand and
 * passes the time in as a value, so nothing sleeps and no io_context is run. Table rows go through
 * make(), which turns their plain seconds into time points.
 */
#include "ftp/session_watch.hpp"

#include <asio/io_context.hpp>
#include <gtest/gtest.h>

namespace lumvar::ftp {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::seconds;

// Times are counted from an arbitrary start, in seconds; the idle timeout is 60 s.
constexpr Clock::duration kIdle = seconds(60);
// An hour past the clock's zero, so that at(0) differs from a default-constructed time point.
const Clock::time_point t0 = Clock::time_point{} + std::chrono::hours(1);
Clock::time_point at(int s) { return t0 + seconds(s); }

// Rows fill the members by position and leave out trailing ones, so the member order must match
// the tables.
struct WatchCase {
  const char* title;
  bool busy = false;
  int busy_since = 0;
  int last_activity = 0;
  std::optional<int> backlog_since{};
  bool replies_unchecked = false;
  int replies_checked = 0;
};

SessionWatch make(asio::io_context& io, const WatchCase& c) {
  SessionWatch w(io.get_executor());
  w.busy = c.busy;
  w.busy_since = at(c.busy_since);
  w.last_activity = at(c.last_activity);
  if (c.backlog_since) w.output_backlog_since = at(*c.backlog_since);
  w.replies_unchecked = c.replies_unchecked;
  w.replies_checked = at(c.replies_checked);
  return w;
}

TEST(SessionWatch, WakesAtTheEarliestDeadline) {
  asio::io_context io;
  const struct {
    WatchCase watch;
    int not_before;
    // An empty value becomes time_point::max(), which can't be the earliest deadline.
    std::optional<int> data;  // the data side's deadline
    int wake;
  } rows[] = {
      {{"idle: the idle timeout", false, 0, 10}, 0, std::nullopt, 70},
      {{"an expiry already queued waits its turn", false, 0, 10}, 100, std::nullopt, 100},
      {{"busy: its own time only", true, 30, 10}, 200, std::nullopt, 90},
      {{"replies written: their look", false, 0, 10, std::nullopt, true, 5}, 0, std::nullopt, 20},
      {{"replies left untaken", false, 0, 50, 20, false, 40}, 0, std::nullopt, 55},
      {{"a passive wait ends first", false, 0, 10}, 0, 12, 12},
      {{"a busy loop still keeps the data side's deadlines", true, 0, 0}, 0, 3, 3},
  };
  // An idle session quiet since 10 is due at 10 + 60 = 70, but not before `not_before`; a busy one
  // is due at 30 + 60 = 90 even with `not_before` at 200. Replies last checked at 40 are due again
  // at 40 + 15 = 55.
  for (const auto& row : rows) {
    SessionWatch w = make(io, row.watch);
    const auto data = row.data ? at(*row.data) : Clock::time_point::max();
    EXPECT_EQ(next_wake(w, kIdle, at(row.not_before), data), at(row.wake)) << row.watch.title;
  }
}

TEST(SessionWatch, AStuckSessionIsOneThatIgnoresItsRepliesOrACommandThatNeverEnds) {
  asio::io_context io;
  const struct {
    WatchCase watch;
    int now;
    bool stuck;
  } rows[] = {
      {{"quiet session"}, 500, false},
      {{"replies untaken, not yet the timeout", false, 0, 0, 100}, 159, false},
      {{"replies untaken for the timeout", false, 0, 0, 100}, 160, true},
      {{"busy, not yet the timeout", true, 100}, 159, false},
      {{"busy for the timeout", true, 100}, 160, true},
  };
  // The limit is inclusive: counted from 100, 159 is not stuck and 160 is. Silence without a
  // backlog or a running command isn't stuck, even at 500.
  for (const auto& row : rows) {
    SessionWatch w = make(io, row.watch);
    EXPECT_EQ(stuck_reason(w, at(row.now), kIdle).has_value(), row.stuck) << row.watch.title;
  }
}

TEST(SessionWatch, RepliesAreLookedAtOncePerIntervalUntilTaken) {
  asio::io_context io;
  SessionWatch w(io.get_executor());
  w.replies_checked = at(0);
  EXPECT_FALSE(next_reply_check(w, kIdle));
  note_reply_written(w, kIdle);
  EXPECT_EQ(next_reply_check(w, kIdle), at(15));  // a quarter of the idle timeout
  note_replies_taken(w, at(15), false);
  EXPECT_EQ(w.output_backlog_since, at(15));
  EXPECT_EQ(next_reply_check(w, kIdle), at(30));  // still waiting: looked at again
  note_replies_taken(w, at(30), false);
  EXPECT_EQ(w.output_backlog_since, at(15));  // since the first look that found them
  note_replies_taken(w, at(45), true);
  EXPECT_FALSE(w.output_backlog_since);
  EXPECT_FALSE(next_reply_check(w, kIdle));
}

}  // namespace
}  // namespace lumvar::ftp

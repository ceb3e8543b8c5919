#include "ftp/control_connection.hpp"

#include <chrono>
#include <string>
#include <vector>

#include <fmt/format.h>

#include <asio/steady_timer.hpp>
#include <asio/write.hpp>

#include "common/asio_tokens.hpp"
#include "ftp/session_work.hpp"
#include "ftp/session_task.hpp"
#include "ftp/telnet.hpp"

namespace lumvar::ftp {
namespace {

using Clock = std::chrono::steady_clock;

// Waits until the session ends. The stop of this part may have come
// while it was between two waits: then it has nothing left to wait for.
asio::awaitable<void> wait_until_stopped(SessionRuntime& s) {
  if (s.ended || co_await stop_requested()) co_return;
  asio::steady_timer never(s.strand, asio::steady_timer::time_point::max());
  co_await never.async_wait(kToken);
}

// Writes all of `bytes`; false when the connection failed.
asio::awaitable<bool> write_bytes(SessionRuntime& s, const std::string& bytes) {
  if (bytes.empty()) co_return true;
  note_reply_written(s.watch, s.tuning().idle_timeout);
  auto [ec, n] = co_await asio::async_write(s.control, asio::buffer(bytes), kToken);
  co_return !ec;
}

asio::awaitable<bool> write_one(SessionRuntime& s, const FtpReply& reply) {
  co_return co_await write_bytes(s, write_reply(reply));
}

// While a transfer holds back as many lines as the session keeps, no more
// are read: the client's own sending stalls. False when the session ended.
asio::awaitable<bool> wait_while_lines_held(SessionRuntime& s) {
  while (s.held_lines.size() >= SessionRuntime::kHeldLines && !s.ended) {
    s.read_gate.expires_at(Clock::time_point::max());
    co_await s.read_gate.async_wait(kToken);  // cancelled when a held line is taken
  }
  co_return !s.ended;
}

// The client closed its side of the control connection. A client may send
// its last commands and close at once: a transfer it started, or is being
// handed over, still runs to its reply, and the lines before the end are
// still answered; the session then ends. A session busy with any other
// command ends at once, so that a long storage call stops.
asio::awaitable<void> input_ended(const std::shared_ptr<SessionRuntime>& s) {
  if (s->watch.busy && !s->handing_over && !s->transfer_open) {
    end_session(*s, SessionEnding::LoggingOut);
    co_return;
  }
  auto [ec] = co_await s->events.async_send(std::error_code{}, session_event::InputEnded{}, kToken);
  if (!ec) co_await wait_until_stopped(*s);
}

void log_command(const SessionRuntime& s, const Command& cmd) {
  if (!s.log.enabled(LogLevel::Debug)) return;
  std::string shown = cmd.verb == Verb::Pass ? "******" : cmd.arg;  // never log a password
  s.log.log(LogLevel::Debug, fmt::format("Command {} {}", cmd.verb_text, shown));
}

// Handles one command line; false when the session ends.
asio::awaitable<bool> handle_line(const std::shared_ptr<SessionRuntime>& s,
                                  const Result<Command, ParseError>& parsed) {
  Decision d;
  if (!parsed) {
    s->state.rename_from.reset();  // a line in between, even a malformed one
    d = decide_parse_error(parsed.error());
  } else {
    log_command(*s, *parsed);
    d = decide(s->state, *parsed, s->facts);
  }
  if (d.end == SessionEnd::Now) {
    s->log.warn("Command failed; closing the connection");
    co_return false;
  }
  bool written = co_await write_one(*s, d.reply);
  if (!written) co_return false;
  if (d.end == SessionEnd::AfterReply) {
    if (parsed && parsed->verb == Verb::Quit) {
      SessionNotice close{notice::CloseSession{}};
      co_await answer_notice(*s, close);
    }
    co_return false;
  }
  if (d.work) {
    s->handing_over = std::holds_alternative<work::Transfer>(*d.work);
    WorkResult r = co_await perform(s, *d.work);
    s->handing_over = false;
    if (r.end == SessionEnd::Now) co_return false;
    // ABOR has ended the transfer and answered for it.
    if (std::holds_alternative<work::Abort>(*d.work)) s->transfer_open = false;
    for (const SessionNotice& n : r.notices)
      if (!co_await answer_notice(*s, n)) co_return false;
  }
  co_return true;
}

// The server stops: 421, and the session ends (its logout is reported).
asio::awaitable<bool> close_for_stop(SessionRuntime& s) {
  SessionNotice closing{notice::ServerClosing{}};
  co_await answer_notice(s, closing);
  end_session(s, SessionEnding::ServerStopping);
  co_return false;
}

// Handles one event; false when the session ends.
asio::awaitable<bool> handle_event(const std::shared_ptr<SessionRuntime>& s, SessionEvent& event) {
  using namespace session_event;
  if (auto* line = std::get_if<Line>(&event)) {
    bool go_on = co_await handle_line(s, line->parsed);
    s->watch.last_activity = Clock::now();
    co_return go_on;
  }
  if (auto* n = std::get_if<Notice>(&event)) {
    // Notices on the queue come from the data side: a transfer's final
    // reply (or its 425). The commands held behind it may go on.
    bool go_on = co_await answer_notice(*s, n->notice);
    s->transfer_open = false;
    s->watch.last_activity = Clock::now();
    if (go_on && s->stopping) co_return co_await close_for_stop(*s);
    co_return go_on;
  }
  if (std::holds_alternative<InputEnded>(event)) {
    s->input_ended = true;  // the loop ends the session once all is answered
    co_return true;
  }
  if (std::holds_alternative<Stopping>(event)) {
    s->stopping = true;
    s->held_lines.clear();
    s->read_gate.cancel();
    if (s->transfer_open) co_return true;  // 421 follows the transfer's reply
    co_return co_await close_for_stop(*s);
  }
  if (std::holds_alternative<LineTooLong>(event)) {
    s->log.warn("Command line too long; closing the connection");
    SessionNotice too_long{notice::LineTooLong{}};
    co_await answer_notice(*s, too_long);
    co_return false;
  }
  if (std::holds_alternative<IdleExpired>(event)) {
    auto idle = s->tuning().idle_timeout;
    if (Clock::now() < s->watch.last_activity + idle || s->open_data_connections > 0) co_return true;
    s->log.info("Session timed out");
    SessionNotice timed_out{notice::IdleTimedOut{}};
    co_await answer_notice(*s, timed_out);
    co_return false;
  }
  co_return true;
}

}  // namespace

asio::awaitable<void> read_commands(std::shared_ptr<SessionRuntime> s) {
  const std::size_t max_line = s->tuning().max_line_length;
  std::string buffer;
  std::size_t scanned = 0;  // bytes already searched for LF
  std::vector<char> chunk(4096);
  TelnetFilter telnet;  // Telnet commands never reach the lines
  for (;;) {
    std::size_t lf;
    while ((lf = buffer.find('\n', scanned)) != std::string::npos) {
      if (lf + 1 > max_line) break;
      std::string line = buffer.substr(0, lf + 1);
      buffer.erase(0, lf + 1);
      scanned = 0;
      SessionEvent event{session_event::Line{parse_command(line)}};
      auto [ec] = co_await s->events.async_send(std::error_code{}, std::move(event), kToken);
      if (ec) co_return;  // the session has ended
      if (!co_await wait_while_lines_held(*s)) co_return;
    }
    if (lf != std::string::npos || buffer.size() >= max_line) {
      auto [ec] = co_await s->events.async_send(std::error_code{}, session_event::LineTooLong{}, kToken);
      if (!ec) co_await wait_until_stopped(*s);
      co_return;
    }
    scanned = buffer.size();
    auto [ec, n] = co_await s->control.async_read_some(asio::buffer(chunk), kToken);
    telnet.filter(chunk.data(), n, buffer);
    if (ec == asio::error::operation_aborted) co_return;  // the session has ended
    if (ec == asio::error::eof) {
      co_await input_ended(s);
      co_return;
    }
    if (ec) {
      s->log.info(fmt::format("Control connection failed: {}", ec.message()));
      co_return;
    }
  }
}

asio::awaitable<bool> answer_notice(SessionRuntime& s, const SessionNotice& n) {
  if (std::holds_alternative<notice::CloseSession>(n)) {
    end_session(s, SessionEnding::LoggingOut);
    co_return false;
  }
  NoticeOutcome out = apply_notice(s.state, n);
  report(s, out);
  if (out.delay.count() > 0) {
    // The wait is the server's own doing: it does not count as the command's time.
    s.watch.busy_since = Clock::now() + out.delay;
    s.delay_timer.expires_after(out.delay);
    auto [ec] = co_await s.delay_timer.async_wait(kToken);
    if (ec) co_return false;  // the session has ended
  }
  if (!co_await write_one(s, out.reply)) co_return false;
  if (std::holds_alternative<notice::TransferStarting>(n)) s.transfer_open = true;
  co_return out.end == SessionEnd::No;
}

asio::awaitable<bool> greet(SessionRuntime& s) {
  SessionNotice greeting{notice::Greeting{s.options().greeting}};
  if (!co_await answer_notice(s, greeting)) co_return false;
  s.watch.busy = false;
  s.watch.last_activity = Clock::now();
  co_return true;
}

asio::awaitable<void> answer_events(std::shared_ptr<SessionRuntime> s) {
  for (;;) {
    SessionEvent event;
    if (!s->transfer_open && !s->held_lines.empty()) {
      event = session_event::Line{std::move(s->held_lines.front())};
      s->held_lines.pop_front();
      s->read_gate.cancel();
    } else if (s->input_ended && !s->transfer_open) {
      end_session(*s, SessionEnding::LoggingOut);
      co_return;
    } else {
      auto [ec, received] = co_await s->events.async_receive(kToken);
      if (ec) co_return;  // the session was ended meanwhile
      event = std::move(received);
    }
    if (auto* line = std::get_if<session_event::Line>(&event)) {
      if (s->stopping) continue;  // the session takes no more commands
      if (s->transfer_open && !answered_during_transfer(line->parsed)) {
        s->held_lines.push_back(std::move(line->parsed));
        continue;
      }
    }
    s->watch.busy = true;
    s->watch.busy_since = Clock::now();
    bool go_on = co_await handle_event(s, event);
    s->watch.busy = false;
    if (!go_on) co_return;
  }
}

}  // namespace lumvar::ftp

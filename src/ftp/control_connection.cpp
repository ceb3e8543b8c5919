#include "ftp/control_connection.hpp"

// g++ 12 wrongly warns that the event variant sent with try_send (below) may
// be used uninitialised; it is always constructed.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

#include <ctime>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>

#include "common/asio_tokens.hpp"
#include "common/platform.hpp"
#include "ftp/blocking.hpp"
#include "ftp/data_connection.hpp"
#include "ftp/fair_share.hpp"
#include "ftp/keep_alive.hpp"
#include "common/os_random.hpp"
#include "ftp/passive.hpp"
#include "ftp/session_task.hpp"
#include "ftp/status_listing.hpp"
#include "ftp/telnet.hpp"

namespace lumvar::ftp {
namespace {

using Clock = std::chrono::steady_clock;

// One part of a session's frame. Whichever part ends first, also by a
// fault, ends the session, so that the others stop waiting at once. A part
// asked to stop sees its pending operation fail and returns; it never
// throws for the stop (which could happen on a blocking-pool thread).
asio::awaitable<void> part_of(std::shared_ptr<SessionShared> s, asio::awaitable<void> part) {
  co_await asio::this_coro::throw_if_cancelled(false);
  try {
    co_await std::move(part);
  } catch (...) {
    end_session(*s, SessionEnding::Quietly);
    throw;
  }
  end_session(*s, SessionEnding::Quietly);
}

// Waits until the session ends. The stop of this part may have come
// while it was between two waits: then it has nothing left to wait for.
asio::awaitable<void> wait_until_stopped(SessionShared& s) {
  if (s.ended || co_await stop_requested()) co_return;
  asio::steady_timer never(s.strand, asio::steady_timer::time_point::max());
  co_await never.async_wait(kToken);
}

// How often the watch looks for replies the client has not taken, while
// replies are being written or some are still waiting.
Clock::duration reply_check_interval(const ServerOptions& o) {
  return std::max<Clock::duration>(o.tuning.idle_timeout / 4, std::chrono::milliseconds(10));
}

// When the watch next looks for untaken replies: while replies are being
// written or some still wait, at most once per interval; otherwise never.
std::optional<Clock::time_point> next_reply_check(const SessionShared& s) {
  if (!s.replies_unchecked && !s.output_backlog_since) return std::nullopt;
  return s.replies_checked + reply_check_interval(s.options());
}

// Notes whether the client has taken every reply so far. One that keeps
// replies waiting for the idle timeout is ended by the watch.
void check_replies_taken(SessionShared& s, Clock::time_point now) {
  s.replies_unchecked = false;
  s.replies_checked = now;
  if (platform::unacknowledged_bytes(s.control.native_handle()) == 0) s.output_backlog_since.reset();
  else if (!s.output_backlog_since) s.output_backlog_since = now;
}

// Writes all of `bytes`; false when the connection failed.
asio::awaitable<bool> write_bytes(SessionShared& s, const std::string& bytes) {
  if (bytes.empty()) co_return true;
  if (!s.replies_unchecked) {
    s.replies_unchecked = true;
    s.watch_by(s.replies_checked + reply_check_interval(s.options()));
  }
  auto [ec, n] = co_await asio::async_write(s.control, asio::buffer(bytes), kToken);
  co_return !ec;
}

asio::awaitable<bool> write_one(SessionShared& s, const FtpReply& reply) {
  co_return co_await write_bytes(s, write_reply(reply));
}

// While a transfer holds back as many lines as the session keeps, no more
// are read: the client's own sending stalls. False when the session ended.
asio::awaitable<bool> wait_while_lines_held(SessionShared& s) {
  while (s.held_lines.size() >= SessionShared::kHeldLines && !s.ended) {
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
asio::awaitable<void> input_ended(const std::shared_ptr<SessionShared>& s) {
  if (s->busy && !s->handing_over && !s->transfer_open) {
    end_session(*s, SessionEnding::LoggingOut);
    co_return;
  }
  auto [ec] = co_await s->events.async_send(std::error_code{}, session_event::InputEnded{}, kToken);
  if (!ec) co_await wait_until_stopped(*s);
}

// Reads the control connection, cuts it into lines at LF and hands each
// parsed line to the session loop. The buffer never holds more than one
// line of at most `max_line_length` bytes plus one read. While the event
// channel is full, no more is read: the client's own sending stalls.
// The end of the client's input ends the session at once, also while a
// command is still being worked on, so that its long storage call stops.
// After a line that is too long it reads no more and waits for the session
// loop, which answers it and ends the session.
asio::awaitable<void> read_commands(std::shared_ptr<SessionShared> s) {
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

// The two ways a session gets stuck with a client that is still there.
std::optional<std::string_view> stuck_reason(const SessionShared& s, Clock::time_point now,
                                             Clock::duration idle) {
  if (s.output_backlog_since && now >= *s.output_backlog_since + idle)
    return "The client has not taken its replies for the idle timeout; closing the connection";
  if (s.busy && now >= s.busy_since + idle)
    return "A command has been worked on for the idle timeout; closing the connection";
  return std::nullopt;
}

// When the watch must next wake for the control side: the idle timeout, a
// command that takes too long, replies left untaken, the next look at them.
Clock::time_point control_deadline(const SessionShared& s, Clock::time_point not_before) {
  const auto idle = s.tuning().idle_timeout;
  // A busy loop cannot take an expiry: only its own time counts then.
  auto next = s.busy ? s.busy_since + idle : std::max(s.last_activity + idle, not_before);
  if (s.output_backlog_since) next = std::min(next, *s.output_backlog_since + idle);
  if (auto check = next_reply_check(s)) next = std::min(next, *check);
  return next;
}

// The session's watch, on its one timer. Puts IdleExpired on the session's
// queue once no event has been handled for the idle timeout (an open data
// connection counts as activity); ends a session that is stuck for the
// idle timeout (`stuck_reason`), as the loop cannot take an expiry then;
// and keeps the data side's deadlines (`check_data_side`). It wakes at the
// earliest of them; one that is later than the timer's is looked at when
// the timer next fires, so most events do not touch the timer at all.
asio::awaitable<void> watch_session(std::shared_ptr<SessionShared> s) {
  const auto idle = s->tuning().idle_timeout;
  auto not_before = Clock::now();  // the queued expiry has had its chance until then
  while (!s->ended && !co_await stop_requested()) {  // also when the session ended before this task first ran
    const auto next = std::min(control_deadline(*s, not_before), data_deadline(*s));
    s->watch_due = next;
    s->watch_timer.expires_at(next);
    auto [ec] = co_await s->watch_timer.async_wait(kToken);
    s->watch_due = Clock::time_point::min();
    if (ec) continue;  // an earlier deadline came (`watch_by`), or the session has ended
    const auto now = Clock::now();
    check_data_side(s, now);
    if (auto check = next_reply_check(*s); check && now >= *check) check_replies_taken(*s, now);
    if (auto reason = stuck_reason(*s, now, idle)) {
      s->log.info(std::string(*reason));
      co_return;
    }
    if (s->busy || now < s->last_activity + idle || now < not_before) continue;
    if (keeps_data_connection(s)) {
      s->last_activity = now;
      continue;
    }
    // Never waits: a full queue means the loop has events to handle anyway.
    s->events.try_send(std::error_code{}, session_event::IdleExpired{});
    not_before = now + idle;
  }
}

// Applies a notice; false when the session ends.
asio::awaitable<bool> handle_notice(SessionShared& s, const SessionNotice& n) {
  if (std::holds_alternative<notice::CloseSession>(n)) {
    end_session(s, SessionEnding::LoggingOut);
    co_return false;
  }
  NoticeOutcome out = apply_notice(s.state, n);
  report(s, out);
  if (out.delay.count() > 0) {
    // The wait is the server's own doing: it does not count as the command's time.
    s.busy_since = Clock::now() + out.delay;
    s.delay_timer.expires_after(out.delay);
    auto [ec] = co_await s.delay_timer.async_wait(kToken);
    if (ec) co_return false;  // the session has ended
  }
  if (!co_await write_one(s, out.reply)) co_return false;
  if (std::holds_alternative<notice::TransferStarting>(n)) s.transfer_open = true;
  co_return !out.close_after_reply;
}

// What a command's background work comes to: its notices, handled in order
// before the next command.
struct WorkResult {
  std::vector<SessionNotice> notices;
  bool close_now = false;
};

// A work with one storage call on the blocking pool.
template <class W>
concept StorageWork = requires(const W& w, Storage& st) { w.done(w.call(st)); };

template <StorageWork W>
asio::awaitable<WorkResult> run_work(const std::shared_ptr<SessionShared>& s, const W& w) {
  AddressClaim place;
  if constexpr (kLongStorageWork<W>) {
    place = co_await long_work_place(*s);
    if (!place) co_return WorkResult{{}, true};
  }
  // Named first: g++ 12 destroys a lambda temporary inside a co_await twice.
  auto call = [w](Storage& st) { return w.call(st); };
  auto result = co_await s->with_storage(call);
  co_return WorkResult{{w.done(result)}};
}

// Login check: the authenticator must accept name and password, the account
// must be known to the provider and enabled, and the storage must be
// confined to its home folder before the session counts as logged in.
asio::awaitable<WorkResult> run_work(const std::shared_ptr<SessionShared>& s, const work::Login& login) {
  auto auth = s->options().authenticator;
  auto provider = s->options().user_provider;
  Credentials creds{login.password, plain_address(s->client.address()).to_string()};
  std::string name = login.username;
  struct Outcome {
    std::shared_ptr<const UserDetail> user;
    std::string failure;
  };
  auto check = [auth, provider, name, creds](Storage& st) -> Outcome {
    auto account = auth->authenticate(name, creds);
    if (!account) return {nullptr, "authentication refused: " + account.error().message};
    auto detail = provider->get_user_detail(*account);
    if (!detail) return {nullptr, "no user detail: " + detail.error().message};
    std::shared_ptr<const UserDetail> user = *detail;
    if (!user || !user->account_enabled()) return {nullptr, "account disabled"};
    auto home = user->home();
    if (!home) return {nullptr, "account has no home folder"};
    if (auto entered = st.enter_home(*home); !entered)
      return {nullptr, "cannot enter home folder: " + entered.error().message};
    return {user, {}};
  };
  // Guessing across connections: once the client's address has failed too
  // often, its logins are checked one at a time at a fixed pace, whichever
  // connection they come on; one whose turn is too far off is refused.
  LoginTurn turn;
  switch (co_await take_login_turn(*s, turn)) {
    case LoginTurnOutcome::Granted: break;
    case LoginTurnOutcome::Refused:
      s->log.warn("Login refused: too many failed logins from this address");
      co_return WorkResult{{notice::LoginRefused{}}};
    case LoginTurnOutcome::SessionEnded: co_return WorkResult{{}, true};
  }
  // Right here when it can: a name check and one folder open, which must
  // not wait behind other sessions' long calls on the blocking pool.
  Outcome o = co_await s->with_storage_here_if_free(check);
  turn.set_failed(!o.user);
  if (!o.user) {
    s->log.info(fmt::format("Login of {} failed: {}", name, o.failure));
    co_return WorkResult{{notice::LoginFailed{}}};
  }
  s->state.user = o.user;
  s->log.info(fmt::format("User {} logged in ({})", name, o.user->to_string()));
  co_return WorkResult{{notice::LoginSucceeded{name}}};
}

asio::awaitable<WorkResult> run_work(const std::shared_ptr<SessionShared>& s, const work::StatPath& w) {
  const StatusListing sent = co_await send_status_listing(*s, w.path);
  switch (sent) {
    case StatusListing::Sent: co_return WorkResult{};
    case StatusListing::FolderUnreadable: co_return WorkResult{{notice::StatusListingFailed{}}};
    case StatusListing::ConnectionFailed: break;
  }
  co_return WorkResult{{}, true};
}

// A data-side outcome as a work's result.
WorkResult work_result(DataOutcome out) { return WorkResult{std::move(out.notices), out.close_now}; }

asio::awaitable<WorkResult> run_work(const std::shared_ptr<SessionShared>& s, const work::Passive& w) {
  DataOutcome out = co_await open_passive_in_share(s, w.extended);
  co_return work_result(std::move(out));
}

asio::awaitable<WorkResult> run_work(const std::shared_ptr<SessionShared>& s, const work::Transfer& w) {
  DataOutcome out = co_await hand_over(s, w.command);
  co_return work_result(std::move(out));
}

asio::awaitable<WorkResult> run_work(const std::shared_ptr<SessionShared>& s, const work::Abort&) {
  co_return work_result(abort_data(*s));
}

asio::awaitable<WorkResult> perform(const std::shared_ptr<SessionShared>& s, const Work& w) {
  return std::visit([&s](const auto& each) { return run_work(s, each); }, w);
}

void log_command(const SessionShared& s, const Command& cmd) {
  if (!s.log.enabled(LogLevel::Debug)) return;
  std::string shown = cmd.verb == Verb::Pass ? "******" : cmd.arg;  // never log a password
  s.log.log(LogLevel::Debug, fmt::format("Command {} {}", cmd.verb_text, shown));
}

// Handles one command line; false when the session ends.
asio::awaitable<bool> handle_line(const std::shared_ptr<SessionShared>& s,
                                  const Result<Command, ParseError>& parsed) {
  Decision d;
  if (!parsed) {
    s->state.rename_from.reset();  // a line in between, even a malformed one
    d = decide_parse_error(parsed.error());
  } else {
    log_command(*s, *parsed);
    d = decide(s->state, *parsed, s->facts);
  }
  if (d.close_now) {
    s->log.warn("Command failed; closing the connection");
    co_return false;
  }
  bool written = co_await write_one(*s, d.reply);
  if (!written) co_return false;
  if (d.close_after_reply) {
    if (parsed && parsed->verb == Verb::Quit) {
      SessionNotice close{notice::CloseSession{}};
      co_await handle_notice(*s, close);
    }
    co_return false;
  }
  if (d.work) {
    s->handing_over = std::holds_alternative<work::Transfer>(*d.work);
    WorkResult r = co_await perform(s, *d.work);
    s->handing_over = false;
    if (r.close_now) co_return false;
    // ABOR has ended the transfer and answered for it.
    if (std::holds_alternative<work::Abort>(*d.work)) s->transfer_open = false;
    for (const SessionNotice& n : r.notices)
      if (!co_await handle_notice(*s, n)) co_return false;
  }
  co_return true;
}

// The server stops: 421, and the session ends (its logout is reported).
asio::awaitable<bool> close_for_stop(SessionShared& s) {
  SessionNotice closing{notice::ServerClosing{}};
  co_await handle_notice(s, closing);
  end_session(s, SessionEnding::ServerStopping);
  co_return false;
}

// Handles one event; false when the session ends.
asio::awaitable<bool> handle_event(const std::shared_ptr<SessionShared>& s, SessionEvent& event) {
  using namespace session_event;
  if (auto* line = std::get_if<Line>(&event)) {
    bool go_on = co_await handle_line(s, line->parsed);
    s->last_activity = Clock::now();
    co_return go_on;
  }
  if (auto* n = std::get_if<Notice>(&event)) {
    // Notices on the queue come from the data side: a transfer's final
    // reply (or its 425). The commands held behind it may go on.
    bool go_on = co_await handle_notice(*s, n->notice);
    s->transfer_open = false;
    s->last_activity = Clock::now();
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
    co_await handle_notice(*s, too_long);
    co_return false;
  }
  if (std::holds_alternative<IdleExpired>(event)) {
    auto idle = s->tuning().idle_timeout;
    if (Clock::now() < s->last_activity + idle || s->open_data_connections > 0) co_return true;
    s->log.info("Session timed out");
    SessionNotice timed_out{notice::IdleTimedOut{}};
    co_await handle_notice(*s, timed_out);
    co_return false;
  }
  co_return true;
}

// Writes the greeting, which the session counts as busy from its start
// (`run_session`): the watch looks after it as the first reply.
asio::awaitable<bool> greet(SessionShared& s) {
  SessionNotice greeting{notice::Greeting{s.options().greeting}};
  if (!co_await handle_notice(s, greeting)) co_return false;
  s.busy = false;
  s.last_activity = Clock::now();
  co_return true;
}

// Takes the session's events one at a time until one ends the session.
// Replies keep command order: while a transfer runs, a command line other
// than ABOR and STAT waits for the transfer's final reply, and the held
// lines are taken, in order, before anything newer once it has come.
asio::awaitable<void> handle_events(std::shared_ptr<SessionShared> s) {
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
    s->busy = true;
    s->busy_since = Clock::now();
    bool go_on = co_await handle_event(s, event);
    s->busy = false;
    if (!go_on) co_return;
  }
}

// The conversation: the greeting, then commands read and answered side by side.
asio::awaitable<void> converse(std::shared_ptr<SessionShared> s) {
  if (!co_await greet(*s)) co_return;
  // Named first: g++ 12 mishandles coroutine temporaries inside a co_await.
  auto answering = part_of(s, handle_events(s));
  auto reading = part_of(s, read_commands(s));
  co_await until_first_ends(std::move(answering), std::move(reading));
}

}  // namespace

asio::awaitable<void> run_session(std::shared_ptr<SessionShared> s) {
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
    co_await handle_notice(*s, unavailable);
    end_session(*s, SessionEnding::Quietly);
    co_return;
  }
  s->storage = std::shared_ptr<Storage>(std::move(*storage));
  s->facts = SessionFacts{s->storage->name(), s->options().authenticator->name(),
                          s->storage->supports_restart(), s->storage->supports_md5()};

  s->busy = true;  // the greeting is the first reply the watch looks after
  s->busy_since = s->last_activity = Clock::now();
  auto conversation = part_of(s, converse(s));
  auto watch = part_of(s, watch_session(s));
  co_await until_first_ends(std::move(conversation), std::move(watch));
}

void stop_session(SessionShared& s) {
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

void start_session(const std::shared_ptr<SessionShared>& s) {
  spawn_session_task(s, run_session(s));
}

}  // namespace lumvar::ftp

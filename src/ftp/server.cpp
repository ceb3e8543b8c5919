#include "ftp/server.hpp"

#include <csignal>

#include <fmt/format.h>

#include <asio/co_spawn.hpp>
#include <asio/dispatch.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/steady_timer.hpp>
#include <asio/strand.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include "common/process_limits.hpp"
#include "common/asio_tokens.hpp"
#include "ftp/engine_state.hpp"
#include "ftp/passive.hpp"
#include "ftp/session_life.hpp"

namespace lumvar::ftp {
namespace {

// Pause after a failed accept (out of file descriptors and the like), so a
// persistent error does not spin while the listener keeps going.
constexpr auto kAcceptBackoff = std::chrono::milliseconds(50);

// Connections refused since the last log line about them: a flood is
// logged once a second, not once a connection.
struct Refusals {
  std::uint64_t since_logged = 0;
  std::chrono::steady_clock::time_point logged{};
};

// Over a cap: 421 and the connection closes at once. The reply is sent
// without waiting (a fresh connection's send buffer always takes it); a
// client that cannot take it simply sees the close.
void refuse_connection(EngineState& engine, asio::ip::tcp::socket& control, Admission why,
                       const asio::ip::tcp::endpoint& peer, Refusals& refusals) {
  const std::string reply = why == Admission::AddressFull
                                ? "421 Too many connections from your address, try again later\r\n"
                                : "421 Too many connections, try again later\r\n";
  std::error_code ec;
  control.non_blocking(true, ec);
  if (!ec) control.send(asio::buffer(reply), 0, ec);
  control.shutdown(asio::ip::tcp::socket::shutdown_both, ec);
  control.close(ec);
  ++refusals.since_logged;
  const auto now = std::chrono::steady_clock::now();
  if (now - refusals.logged >= std::chrono::seconds(1)) {
    engine.log.warn(fmt::format("{} connection(s) refused, the last from {}: {}", refusals.since_logged,
                                endpoint_text(peer),
                                why == Admission::AddressFull ? "too many sessions from that address"
                                                              : "too many sessions"));
    refusals.since_logged = 0;
    refusals.logged = now;
  }
}

asio::awaitable<void> accept_loop(const std::shared_ptr<EngineState>& engine,
                                  asio::ip::tcp::acceptor& acceptor,
                                  const asio::any_io_executor& io) {
  const auto& spread = engine->options.session_executors;
  std::size_t next = 0;
  Refusals refusals;
  for (;;) {
    // The connection is accepted straight into the executor its session runs on.
    asio::any_io_executor home;
    if (spread.empty()) home = asio::make_strand(io);
    else if (engine->options.session_executors_single_threaded) home = spread[next++ % spread.size()];
    else home = asio::make_strand(spread[next++ % spread.size()]);
    auto s = std::make_shared<SessionRuntime>(std::move(home), engine);
    auto [ec] = co_await acceptor.async_accept(s->control, kToken);
    if (ec == asio::error::operation_aborted || !acceptor.is_open()) co_return;
    if (ec) {
      engine->log.warn(fmt::format("Accepting a control connection failed: {}", ec.message()));
      asio::steady_timer pause(co_await asio::this_coro::executor, kAcceptBackoff);
      auto [pause_ec] = co_await pause.async_wait(kToken);
      if (pause_ec) co_return;  // cancelled: the server is stopping
      continue;
    }
    std::error_code peer_ec;
    auto peer = s->control.remote_endpoint(peer_ec);
    if (peer_ec) continue;  // already gone
    std::string key = address_key(peer.address());
    AddressClaim place;
    if (const Admission admission = engine->addresses->add_session(key, place); admission != Admission::Admit) {
      refuse_connection(*engine, s->control, admission, peer, refusals);
      continue;
    }
    s->address_key = std::move(key);
    s->address_place = std::move(place);
    const std::string client = endpoint_text(peer);
    engine->log.info(fmt::format("Incoming control connection from {}", client));
    if (engine->options.presence) engine->options.presence->connection_opened(client);
    s->registry_id = engine->add_session(s);
    start_session(s);
  }
}

std::vector<std::shared_ptr<SessionRuntime>> live_sessions(EngineState& engine) {
  std::vector<std::shared_ptr<SessionRuntime>> live;
  std::lock_guard lock(engine.sessions_mutex);
  for (auto& [id, weak] : engine.sessions)
    if (auto s = weak.lock()) live.push_back(std::move(s));
  return live;
}

// Ends every session at once: each reports its logout and closes without a
// reply, also one that is busy in a storage call (which is told to stop).
// Running transfers get the grace period, then their connections are
// closed too. A session still registered after that is held only by a call
// stuck in the system, which the server does not wait for.
// Waits until every session is gone or `within` has passed.
asio::awaitable<void> wait_for_sessions(EngineState& engine, std::chrono::steady_clock::duration within) {
  asio::steady_timer tick(co_await asio::this_coro::executor);
  const auto deadline = std::chrono::steady_clock::now() + within;
  while (engine.session_count() > 0 && std::chrono::steady_clock::now() < deadline) {
    tick.expires_after(std::chrono::milliseconds(10));
    co_await tick.async_wait(kToken);
  }
}

asio::awaitable<void> stop_sessions(const std::shared_ptr<EngineState>& engine) {
  for (auto& s : live_sessions(*engine)) asio::dispatch(s->strand, [s] { stop_session(*s); });
  co_await wait_for_sessions(*engine, engine->options.tuning.shutdown_grace);
  // Transfers still running are cut: each session answers 426, then 421.
  const auto left = live_sessions(*engine);
  for (auto& s : left) asio::dispatch(s->strand, [s] { s->close_data_connections(); });
  if (left.empty()) co_return;
  engine->log.warn(fmt::format("{} sessions still busy at the end of the grace period", left.size()));
  co_await wait_for_sessions(*engine, kLastReplies);
  for (auto& s : live_sessions(*engine))
    asio::dispatch(s->strand, [s] { end_session(*s, SessionEnding::ServerStopping); });
}

asio::awaitable<std::error_code> serve(std::shared_ptr<EngineState> engine,
                                       asio::ip::tcp::endpoint where,
                                       std::function<void(const asio::ip::tcp::endpoint&)> on_listening,
                                       asio::any_io_executor io) {
  using namespace asio::experimental::awaitable_operators;
  asio::ip::tcp::acceptor acceptor(co_await asio::this_coro::executor);
  std::error_code ec;
  acceptor.open(where.protocol(), ec);
  if (ec) co_return ec;
  acceptor.set_option(asio::socket_base::reuse_address(true), ec);
  ec.clear();
  acceptor.bind(where, ec);
  if (ec) co_return ec;
  acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) co_return ec;
  if (on_listening) on_listening(acceptor.local_endpoint(ec));

  if (engine->options.shutdown) {
    co_await (accept_loop(engine, acceptor, io) || engine->options.shutdown());
  } else {
    co_await accept_loop(engine, acceptor, io);
  }
  acceptor.close(ec);
  co_await stop_sessions(engine);
  co_return std::error_code{};
}

// The caps of each client address, from the options; a total left at 0
// follows the descriptor limit in force now.
AddressBook::Limits address_limits(const EngineTuning& o) {
  AddressBook::Limits limits;
  limits.sessions.total = o.max_sessions > 0 ? o.max_sessions : session_cap_for_descriptors(open_file_limit());
  limits.sessions.per_address = std::max<std::size_t>(1, o.max_sessions_per_address);
  limits.ports_per_address = passive_cap(o.passive_ports_per_address, passive_port_count(o));
  limits.long_work = long_work_share(o.blocking_threads);
  limits.login = o.login_policy;
  return limits;
}

}  // namespace

Result<FtpServer, std::string> FtpServer::build(ServerOptions options) {
  // A client that drops a data connection mid-transfer must cost only that
  // transfer: sendfile(2) has no MSG_NOSIGNAL, and writing to the dead socket
  // must give EPIPE (answered 426), not SIGPIPE, whose default action ends
  // the whole program.
  std::signal(SIGPIPE, SIG_IGN);
  if (!options.storage) return unexpected(std::string("no storage back end configured"));
  if (!options.authenticator) return unexpected(std::string("no authenticator configured"));
  if (!options.user_provider) return unexpected(std::string("no user detail provider configured"));
  if (options.tuning.passive_last < options.tuning.passive_first)
    return unexpected(std::string("the passive port range is empty"));
  if (options.tuning.max_line_length < 16) return unexpected(std::string("the line bound is too small"));
  if (options.tuning.blocking_threads == 0) return unexpected(std::string("the blocking pool has no thread"));
  auto state = std::make_shared<EngineState>();
  state->options = std::move(options);
  if (state->options.blocking_pool == nullptr)
    state->own_pool = std::make_unique<asio::thread_pool>(state->options.tuning.blocking_threads);
  state->pool = state->options.blocking_pool ? state->options.blocking_pool : state->own_pool.get();
  state->log = Logger(state->options.log);
  state->addresses = AddressBook::make(address_limits(state->options.tuning));
  return FtpServer(std::move(state));
}

asio::awaitable<std::error_code> FtpServer::listen(
    asio::ip::tcp::endpoint where, std::function<void(const asio::ip::tcp::endpoint&)> on_listening) {
  // The listener runs on a strand of its own; every session gets another
  // strand on the caller's (multi-threaded) executor.
  auto io = co_await asio::this_coro::executor;
  auto serving = serve(state_, where, std::move(on_listening), io);
  auto result = co_await asio::co_spawn(asio::make_strand(io), std::move(serving),
                                    asio::use_awaitable);
  co_return result;
}

}  // namespace lumvar::ftp

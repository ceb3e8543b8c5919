#include "ftp/data_connection.hpp"

#include <fmt/format.h>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>

#include "ftp/os_random.hpp"
#include "ftp/passive.hpp"
#include "ftp/transfer.hpp"

namespace lumvar::ftp {
namespace {

constexpr auto kToken = asio::experimental::as_tuple(asio::use_awaitable);

FtpReply no_data_connection() { return FtpReply::line(425, "No data connection established"); }

asio::awaitable<void> post_notice(SessionShared& s, const SessionNotice& n) {
  // A session that has already ended no longer takes notices; dropping it is fine.
  SessionEvent event{session_event::Notice{n}};
  co_await s.events.async_send(std::error_code{}, std::move(event), kToken);
}

// The set-up ends without a transfer. A command that was already answered
// 150 must not leave the client waiting: it gets its final 425 here.
asio::awaitable<void> end_without_transfer(SessionShared& s, DataSetup& setup) {
  setup.state = DataSetup::State::Done;
  setup.close_sockets();
  if (setup.command) {
    setup.command.reset();
    SessionNotice n{notice::DirectReply{no_data_connection()}};
    co_await post_notice(s, n);
  }
}

asio::awaitable<void> run_data_task(std::shared_ptr<SessionShared> s,
                                    std::shared_ptr<DataSetup> setup) {
  // The wait for the client's connection ends by closing the listener when
  // the time is up. (A plain callback: racing the accept against the timer
  // as two awaitables costs extra coroutine frames on every transfer.)
  asio::steady_timer wait(s->strand);
  wait.expires_after(s->options().passive_wait);
  wait.async_wait([setup](std::error_code ec) {
    if (ec || setup->state != DataSetup::State::Waiting) return;
    setup->accept_timed_out = true;
    std::error_code ignored;
    setup->acceptor.close(ignored);
  });
  asio::ip::tcp::socket incoming(s->strand);
  asio::ip::tcp::endpoint peer;
  auto [accept_ec] = co_await setup->acceptor.async_accept(incoming, peer, kToken);
  wait.cancel();
  std::error_code ignored;
  setup->acceptor.close(ignored);  // one connection per set-up

  if (setup->accept_timed_out) {
    incoming.close(ignored);
    s->log.info("No data connection arrived in time");
    co_await end_without_transfer(*s, *setup);
    co_return;
  }
  if (auto ec = accept_ec; ec) {
    if (!setup->aborted) s->log.warn(fmt::format("Accepting the data connection failed: {}", ec.message()));
    co_await end_without_transfer(*s, *setup);
    co_return;
  }
  // Trust boundary: the data port is open to anyone who finds it; only a
  // connection from the control client's own IP address may carry this
  // session's data. Anything else is closed before a byte moves.
  if (plain_address(peer.address()) != plain_address(s->client.address())) {
    s->log.warn(fmt::format("Data connection from {} refused: not the control client's address",
                            endpoint_text(peer)));
    incoming.close(ignored);
    co_await end_without_transfer(*s, *setup);
    co_return;
  }

  setup->socket = std::move(incoming);
  setup->state = DataSetup::State::Connected;
  ++s->open_data_connections;
  if (!setup->command && !setup->aborted) {
    setup->wake.expires_after(s->options().data_command_wait);
    co_await setup->wake.async_wait(kToken);  // cancelled when a command or ABOR comes
  }

  std::optional<SessionNotice> outcome;
  if (setup->command && setup->socket.is_open()) {
    setup->state = DataSetup::State::Transferring;
    DataCommand command = std::move(*setup->command);
    setup->command.reset();
    outcome = co_await run_transfer(s, setup->socket, command);
    setup->socket.shutdown(asio::ip::tcp::socket::shutdown_send, ignored);
  } else if (setup->aborted) {
    s->log.info("Data connection closed by ABOR");
  } else {
    s->log.info("No transfer command arrived on the data connection in time");
  }
  --s->open_data_connections;
  if (outcome) {
    setup->state = DataSetup::State::Done;
    setup->close_sockets();
    co_await post_notice(*s, *outcome);
  } else {
    co_await end_without_transfer(*s, *setup);
  }
}

std::string preliminary_text(const DataCommand& c) {
  using Kind = DataCommand::Kind;
  if (c.unique_name) return c.path.value_or("");
  switch (c.kind) {
    case Kind::Retrieve: return "Sending data";
    case Kind::Store:
    case Kind::Append: return "Ready to receive data";
    default: return "Sending directory list";
  }
}

// Ends a set-up that can no longer be used (replaced, aborted). Its port is
// released at once, so a new set-up may bind it straight away.
void abandon(DataSetup& setup) {
  setup.aborted = true;
  std::error_code ignored;
  if (setup.state == DataSetup::State::Waiting) setup.acceptor.close(ignored);
  setup.wake.cancel();
}

}  // namespace

DataReplies open_passive(const std::shared_ptr<SessionShared>& s, bool extended) {
  auto local_ip = plain_address(s->local.address());
  if (!extended && local_ip.is_v6()) {
    // 227 can only carry an IPv4 address; clients of an IPv6 server use EPSV.
    s->log.warn("PASV on an IPv6 control connection; closing it");
    return {{}, true};
  }
  // The new set-up replaces an unused earlier one, which frees its port.
  if (s->command_setup) abandon(*s->command_setup);
  s->command_setup.reset();
  auto listener = open_passive_acceptor(s->strand, local_ip, s->options().passive_first,
                                        s->options().passive_last);
  if (!listener) {
    s->log.warn(fmt::format("No passive port could be bound: {}", listener.error().message()));
    return {{no_data_connection()}};
  }
  const std::uint16_t port = listener->port;

  auto setup = std::make_shared<DataSetup>(s->strand);
  setup->acceptor = std::move(listener->acceptor);
  s->command_setup = setup;
  s->abort_setup = setup;
  std::erase_if(s->setups, [](const auto& w) { return w.expired(); });
  s->setups.push_back(setup);
  asio::co_spawn(s->strand, run_data_task(s, setup), asio::detached);

  if (extended) return {{epsv_reply(port)}};
  return {{pasv_reply(local_ip.to_v4(), port)}};
}

DataReplies hand_over(SessionShared& s, DataCommand command) {
  if (!s.command_setup) return {{no_data_connection()}};
  auto setup = std::exchange(s.command_setup, nullptr);  // the next transfer needs a new PASV
  if (command.unique_name) command.path = join_path(s.state.cwd, new_uuid_v4());
  if (!command.path) command.path = s.state.cwd;
  FtpReply preliminary = FtpReply::line(150, preliminary_text(command));
  if (setup->state == DataSetup::State::Done || setup->aborted)
    return {{std::move(preliminary), no_data_connection()}};
  setup->command = std::move(command);
  setup->wake.cancel();
  return {{std::move(preliminary)}};
}

DataReplies abort_data(SessionShared& s) {
  if (!s.abort_setup) return {{FtpReply::line(226, "Data channel already closed")}};
  auto setup = std::exchange(s.abort_setup, nullptr);
  // Only a set-up still waiting for its command ends here. A transfer already
  // handed over (even if its connection is still being accepted) or running
  // is not interrupted; it ends with its own final reply.
  const bool waiting = setup->state == DataSetup::State::Waiting ||
                       setup->state == DataSetup::State::Connected;
  if (waiting && !setup->command) abandon(*setup);
  return {{FtpReply::line(226, "Closed data channel")}};
}

}  // namespace lumvar::ftp

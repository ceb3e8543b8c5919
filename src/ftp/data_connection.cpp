#include "ftp/data_connection.hpp"

#include <sys/socket.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <chrono>
#include <memory>
#include <optional>

#include <fmt/format.h>

#include <asio/post.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>

#include "common/asio_tokens.hpp"
#include "common/platform.hpp"
#include "ftp/keep_alive.hpp"
#include "common/os_random.hpp"
#include "ftp/passive.hpp"
#include "ftp/session_task.hpp"
#include "ftp/transfer.hpp"

namespace lumvar::ftp {
namespace {

using Clock = std::chrono::steady_clock;
using State = DataSetup::State;

asio::awaitable<void> post_notice(SessionShared& s, const SessionNotice& n) {
  // A session that has already ended no longer takes notices; dropping it is fine.
  SessionEvent event{session_event::Notice{n}};
  co_await s.events.async_send(std::error_code{}, std::move(event), kToken);
}

// A set-up carries a transfer once a command has been handed to it: from
// then on the client has its 150 and waits for the final reply.
bool carries_transfer(const DataSetup& setup) {
  return setup.state != State::Done && (setup.command || setup.state == State::Transferring);
}

// Whether a set-up can still take a transfer command.
bool usable(const DataSetup& setup) { return setup.state != State::Done && !setup.aborted; }

bool transfer_running(SessionShared& s) {
  bool running = false;
  s.for_each_setup([&](const auto& setup) { running = running || carries_transfer(*setup); });
  return running;
}

// The set-up ends without a transfer. A command that was already answered
// 150 must not leave the client waiting: it gets its final 425 here.
asio::awaitable<void> end_without_transfer(SessionShared& s, DataSetup& setup) {
  setup.state = State::Done;
  setup.close_sockets();
  if (setup.command) {
    setup.command.reset();
    SessionNotice n{notice::NoDataConnection{}};
    co_await post_notice(s, n);
  }
}

// Whether `peer` is the control client's own address.
bool own_client(const SessionShared& s, const asio::ip::tcp::endpoint& peer) {
  return plain_address(peer.address()) == plain_address(s.client.address());
}

// One line for the first stranger of a set-up only, and their count when
// its port closes: a sweep of the port range must not flood the log.
void note_stranger(SessionShared& s, DataSetup& setup, const asio::ip::tcp::endpoint& peer) {
  if (setup.strangers++ == 0)
    s.log.warn(fmt::format("Data connection from {} refused: not the control client's address",
                           endpoint_text(peer)));
}

void note_strangers(SessionShared& s, const DataSetup& setup) {
  if (setup.strangers > 1)
    s.log.warn(fmt::format("{} data connections from other addresses refused", setup.strangers));
}

// Waits for the control client's own data connection until the passive wait
// ends (the session's watch then closes the port); true when it came. The
// data port is open to anyone who finds it: a connection from any other
// address is closed and the wait goes on, so a stranger sweeping the port
// range cannot end another client's set-up.
asio::awaitable<bool> accept_own_client(const std::shared_ptr<SessionShared>& s,
                                        const std::shared_ptr<DataSetup>& setup) {
  std::error_code accept_ec;
  for (;;) {
    asio::ip::tcp::endpoint peer;
    std::tie(accept_ec) = co_await setup->acceptor.async_accept(setup->socket, peer, kToken);
    if (accept_ec || own_client(*s, peer)) break;
    note_stranger(*s, *setup, peer);
    std::error_code ignored;
    setup->socket.close(ignored);
  }
  std::error_code ignored;
  setup->close_port();  // one connection per set-up
  note_strangers(*s, *setup);

  if (setup->accept_timed_out) {
    setup->socket.close(ignored);
    s->log.info("No data connection arrived in time");
    co_return false;
  }
  if (accept_ec) {
    if (setup->replaced)
      s->log.info("Passive port closed for a newer set-up before its connection came");
    else if (!setup->aborted)
      s->log.warn(fmt::format("Accepting the data connection failed: {}", accept_ec.message()));
    co_return false;
  }
  co_return true;
}

// At most this many connections are taken off a port's queue in one look,
// so that strangers flooding it cannot hold the session's thread; the rest
// wait for the reactor or the next look.
constexpr int kAcceptsPerLook = 64;

// The client's connection is nearly always in the port's queue by the time
// its transfer command comes. Taken here with accept(2), without the
// reactor, a small download is then sent on it before it is ever registered
// with the reactor: no registration, no wake-up, no handler. Strangers
// queued before it are closed; the port closes once it is taken. Invalid
// when it is not there (yet).
UniqueFd take_connection_now(SessionShared& s, DataSetup& setup) {
  if (!setup.acceptor.is_open()) return {};
  std::error_code ec;
  if (!setup.acceptor.non_blocking()) setup.acceptor.non_blocking(true, ec);  // accept(2) must not wait
  if (ec) return {};
  for (int looked = 0; looked < kAcceptsPerLook; ++looked) {
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    UniqueFd fd(platform::accept_socket(setup.acceptor.native_handle(),
                                        reinterpret_cast<sockaddr*>(&address), &length));
    if (!fd.valid()) return {};  // none yet, or an error the reactor's accept reports
    asio::ip::tcp::endpoint peer;
    if (length <= peer.capacity()) {
      std::memcpy(peer.data(), &address, length);
      peer.resize(length);
      if (own_client(s, peer)) {
        setup.close_port();  // one connection per set-up
        note_strangers(s, setup);
        return fd;
      }
    }
    note_stranger(s, setup, peer);
  }
  return {};
}

// The protocol of the session's passive ports (bound to the plain address
// the client reached).
asio::ip::tcp local_protocol(const SessionShared& s) {
  return plain_address(s.local.address()).is_v4() ? asio::ip::tcp::v4() : asio::ip::tcp::v6();
}

// Hands a connection taken with `take_connection_now` to the set-up's
// socket, for the reactor; it is closed when that fails.
std::error_code hand_to_reactor(const SessionShared& s, DataSetup& setup, UniqueFd connection) {
  std::error_code ec;
  setup.socket.assign(local_protocol(s), connection.get(), ec);
  if (!ec) connection.release();
  return ec;
}

// Takes the client's own connection off the port's queue if it is there,
// without waiting, for the reactor; strangers queued before it are closed.
// The port closes once the connection is taken, or when this is the last
// look (`last`).
bool take_queued_connection(SessionShared& s, DataSetup& setup, bool last) {
  if (UniqueFd connection = take_connection_now(s, setup); connection.valid())
    return !hand_to_reactor(s, setup, std::move(connection));
  if (last) {
    setup.close_port();
    note_strangers(s, setup);
  }
  return false;
}

}  // namespace

// Follows a running transfer: the session's watch looks at the bytes it has
// moved every tick, for the stall check and, while a transfer listener is
// set, for the listener's meter. The transfer itself only adds up its bytes.
struct TransferWatch {
  TransferWatch(std::shared_ptr<DataSetup> s, std::shared_ptr<PreparedTransfer> p)
      : setup(std::move(s)), prepared(std::move(p)) {}
  std::shared_ptr<DataSetup> setup;
  std::shared_ptr<PreparedTransfer> prepared;
  Clock::time_point next_tick;
  std::uint64_t moved = 0;     // bytes the transfer has moved so far
  std::uint64_t progress = 0;  // what the client has of them (see transfer_progress)
  std::uint64_t seen = 0;      // `progress` at the last check
  Clock::time_point started = Clock::now();
  Clock::time_point since = started;  // when `moved` last changed
  bool stalled = false;
  bool finished = false;   // set the moment the transfer returns
  bool announced = false;  // the listener has been told (or the transfer is not a file's)
  std::shared_ptr<TransferMeter> meter;  // the listener's, until the transfer ends
};

namespace {

constexpr Clock::duration kMinStallTick = std::chrono::milliseconds(10);

// A quarter of the stall limit; often enough for a listener's meter while
// one is set.
Clock::duration watch_tick(const ServerOptions& o) {
  const Clock::duration stall_tick = std::max<Clock::duration>(o.tuning.idle_timeout / 4, kMinStallTick);
  if (!o.transfers) return stall_tick;
  const Clock::duration meter_tick = std::max<Clock::duration>(o.tuning.transfer_progress_tick, kMinStallTick);
  return std::min(stall_tick, meter_tick);
}

// What the listener is told of a file transfer; nothing for a listing.
std::optional<TransferInfo> transfer_info(const PreparedTransfer& p, Clock::time_point started) {
  using Kind = DataCommand::Kind;
  TransferInfo info{TransferDirection::Upload, p.command.path.value_or(""), std::nullopt, started};
  switch (p.command.kind) {
    case Kind::Retrieve: {
      info.direction = TransferDirection::Download;
      struct stat st {};
      if (p.file.valid() && ::fstat(p.file.get(), &st) == 0 && S_ISREG(st.st_mode)) {
        const auto size = static_cast<std::uint64_t>(st.st_size);
        info.total = size > p.command.offset ? size - p.command.offset : 0;
      }
      return info;
    }
    case Kind::Store:
    case Kind::Append:
      return info;
    case Kind::ListLong:
    case Kind::ListNames:
    case Kind::ListFacts:
      break;
  }
  return std::nullopt;
}

// At its first tick the transfer is announced to the listener and its
// connection gets keep-alive (an upload whose client vanished then fails in
// about a minute and a half, not at the stall limit): the many transfers
// that end sooner cost neither.
void first_tick(SessionShared& s, TransferWatch& watch) {
  watch.announced = true;
  enable_keep_alive(watch.setup->socket);
  if (!s.options().transfers) return;
  if (auto info = transfer_info(*watch.prepared, watch.started)) {
    const EventMeta meta{s.state.username.value_or(""), s.trace_id, s.state.client_addr};
    watch.meter = s.options().transfers->transfer_started(*info, meta);
  }
}

// How far the transfer has got, as the client sees it: an upload's bytes
// are here once received; a download's only once the client has
// acknowledged them, not when the kernel took them into its send buffer.
std::uint64_t transfer_progress(const TransferWatch& watch) {
  if (watch.prepared->command.kind != DataCommand::Kind::Retrieve) return watch.moved;
  const int socket = watch.setup->socket.native_handle();
  return delivered_bytes(watch.moved, platform::unacknowledged_bytes(socket), watch.progress);
}

// Closes the data connection once its transfer has made no progress for
// the idle timeout, and keeps a listener's meter up to date.
void tick_transfer(SessionShared& s, TransferWatch& watch, Clock::time_point now) {
  if (watch.finished || now < watch.next_tick) return;
  watch.next_tick = now + watch_tick(s.options());
  if (watch.setup->state != State::Transferring) return;
  watch.progress = transfer_progress(watch);
  if (watch.progress != watch.seen) {
    watch.seen = watch.progress;
    watch.since = now;
  } else if (now - watch.since >= s.tuning().idle_timeout) {
    watch.stalled = true;
    std::error_code ignored;
    watch.setup->socket.close(ignored);  // the transfer's pending operation fails at once
    return;
  }
  if (!watch.announced) first_tick(s, watch);
  if (watch.meter) watch.meter->publish(watch.progress);
}

// Runs the handed-over transfer; a transfer that stalls for the idle timeout
// (a client that neither sends nor reads, or vanished) ends with 426.
asio::awaitable<SessionNotice> run_watched_transfer(const std::shared_ptr<SessionShared>& s,
                                                    const std::shared_ptr<DataSetup>& setup,
                                                    const std::shared_ptr<PreparedTransfer>& prepared,
                                                    std::uint64_t already) {
  auto watch = std::make_shared<TransferWatch>(setup, prepared);
  watch->moved = already;
  watch->next_tick = watch->started + watch_tick(s->options());
  s->running_transfer = watch;
  s->watch_by(watch->next_tick);
  SessionNotice outcome = co_await run_transfer(s, setup->socket, *prepared, watch->moved);
  watch->finished = true;
  watch->meter.reset();  // the listener's view of it ends before its outcome is reported
  if (s->running_transfer == watch) s->running_transfer.reset();
  if (watch->stalled) {
    s->log.info("Data connection made no progress; closed");
    outcome = notice::StorageFailure{{StorageErrorKind::ConnectionClosed, "no progress"}};
  }
  co_return outcome;
}

// A download of a small file sent whole on a connection taken without the
// reactor: its outcome. Nothing for anything else, or for a file only partly
// sent (`already` bytes), which the usual transfer carries on.
std::optional<SessionNotice> send_quickly(SessionShared& s, const UniqueFd& connection,
                                          PreparedTransfer& prepared, std::uint64_t& already) {
  if (prepared.command.kind != DataCommand::Kind::Retrieve) return std::nullopt;
  const QuickSend sent = send_small_file_now(connection.get(), prepared.file.get());
  if (sent.failure) return notice::StorageFailure{*sent.failure};
  if (sent.whole) return notice::FileSent{prepared.command.path.value_or(s.state.cwd), sent.sent};
  already = sent.sent;
  return std::nullopt;
}

asio::awaitable<void> run_data_task(std::shared_ptr<SessionShared> s,
                                    std::shared_ptr<DataSetup> setup) {
  UniqueFd quick;  // the connection, while the reactor does not know it
  if (setup->state == State::Waiting) {
    if (setup->command) {
      // Started by the transfer command, this task runs before the command's
      // 150 is written; it waits its turn, so that the data follow the 150.
      co_await asio::post(s->strand, asio::use_awaitable);
      quick = take_connection_now(*s, *setup);
    }
    if (!quick.valid() && !co_await accept_own_client(s, setup)) {
      co_await end_without_transfer(*s, *setup);
      co_return;
    }
    setup->state = State::Connected;
    ++s->open_data_connections;
  }
  if (!setup->command && !setup->aborted) {
    setup->wake.expires_after(s->tuning().data_command_wait);
    co_await setup->wake.async_wait(kToken);  // cancelled when a command or ABOR comes
  }

  std::optional<SessionNotice> outcome;
  if (setup->command && (quick.valid() || setup->socket.is_open())) {
    setup->state = State::Transferring;
    auto prepared = std::move(setup->command);
    std::uint64_t already = 0;
    if (quick.valid()) {
      outcome = send_quickly(*s, quick, *prepared, already);
      if (outcome) {
        quick.reset();  // closed before the final reply
      } else if (auto ec = hand_to_reactor(*s, *setup, std::move(quick))) {
        outcome = notice::StorageFailure{storage::data_connection_error(ec)};
      }
    }
    if (!outcome) outcome = co_await run_watched_transfer(s, setup, prepared, already);
  } else if (setup->aborted) {
    s->log.info("Data connection closed unused");
  } else {
    s->log.info("No transfer command arrived on the data connection in time");
  }
  --s->open_data_connections;
  // A released transfer has been answered by whoever released it (ABOR).
  if (setup->aborted) outcome.reset();
  if (outcome) {
    setup->state = State::Done;
    setup->close_sockets();
    co_await post_notice(*s, *outcome);
  } else {
    co_await end_without_transfer(*s, *setup);
  }
}

// Starts the data-connection task of a set-up whose client connected
// without a transfer command yet: the connection is taken now and waits for
// its command as usual. False when no connection of the client's came.
// Strangers queued on the port are closed; the port itself closes once the
// connection is taken, or when this is the last look (`last`).
bool start_with_queued_connection(const std::shared_ptr<SessionShared>& s,
                                  const std::shared_ptr<DataSetup>& setup, bool last) {
  if (!take_queued_connection(*s, *setup, last)) return false;
  setup->state = State::Connected;
  setup->task_started = true;
  ++s->open_data_connections;
  spawn_session_task(s, run_data_task(s, setup));
  return true;
}

// The passive wait of `setup` is over. A command handed to it stops waiting
// for its connection and gets its 425; without one, a connection the client
// made meanwhile is taken and waits for its command. The port closes.
void end_passive_wait(const std::shared_ptr<SessionShared>& s, const std::shared_ptr<DataSetup>& setup) {
  if (setup->state != State::Waiting || !setup->acceptor.is_open()) return;
  if (setup->task_started) {
    setup->accept_timed_out = true;
    setup->close_port();
    return;
  }
  if (start_with_queued_connection(s, setup, true)) return;
  s->log.info("No data connection arrived in time");
  setup->state = State::Done;
  setup->close_sockets();
}

// A port that waits for its transfer command is looked at this often:
// strangers queued on it are closed (they must not fill its queue ahead of
// the client), and a connection of the client's that came without its
// command is taken, as it would have been at once had the port been watched.
constexpr Clock::duration kPortSweep = std::chrono::milliseconds(100);

bool port_waits_unwatched(const DataSetup& setup) {
  return setup.state == State::Waiting && !setup.task_started && setup.acceptor.is_open();
}

}  // namespace

Clock::time_point data_deadline(SessionShared& s) {
  auto next = Clock::time_point::max();
  s.for_each_setup([&](const std::shared_ptr<DataSetup>& setup) {
    if (setup->state == State::Waiting && setup->acceptor.is_open()) next = std::min(next, setup->deadline);
    if (port_waits_unwatched(*setup)) next = std::min(next, setup->next_sweep);
  });
  if (s.running_transfer && !s.running_transfer->finished) next = std::min(next, s.running_transfer->next_tick);
  return next;
}

void check_data_side(const std::shared_ptr<SessionShared>& s, Clock::time_point now) {
  s->for_each_setup([&](const std::shared_ptr<DataSetup>& setup) {
    if (now >= setup->deadline) {
      end_passive_wait(s, setup);
    } else if (port_waits_unwatched(*setup) && now >= setup->next_sweep) {
      setup->next_sweep = now + kPortSweep;
      start_with_queued_connection(s, setup, false);
    }
  });
  if (auto watch = s->running_transfer) tick_transfer(*s, *watch, now);
}

bool keeps_data_connection(const std::shared_ptr<SessionShared>& s) {
  if (s->open_data_connections > 0) return true;
  bool started = false;
  s->for_each_setup([&](const std::shared_ptr<DataSetup>& setup) {
    if (!started && port_waits_unwatched(*setup)) started = start_with_queued_connection(s, setup, false);
  });
  return started;
}

DataOutcome open_passive(const std::shared_ptr<SessionShared>& s, bool extended) {
  auto local_ip = plain_address(s->local.address());
  if (!extended && local_ip.is_v6()) {
    // 227 can only carry an IPv4 address; clients of an IPv6 server use EPSV.
    s->log.warn("PASV on an IPv6 control connection; closing it");
    return {{}, true};
  }
  // One passive port per session: the new set-up releases every earlier one
  // that is not moving data on an accepted connection. One that a transfer
  // command was already handed to may have its client's connection on the
  // way in: still in the port's queue (then it is left to be accepted), or
  // taken off it but not yet seen here (then closing the port does not stop
  // it). Otherwise the command gets its 425 as soon as the pending accept ends.
  s->for_each_setup([&](const std::shared_ptr<DataSetup>& old) {
    if (old->state == State::Transferring || old->state == State::Done) return;
    if (old->command && old->state == State::Connected) return;  // starting its transfer
    if (old->command) {
      if (connection_waiting(old->acceptor)) return;
      old->replaced = true;
      old->close_port();
      return;
    }
    old->release();
  });
  s->command_setup.reset();
  // The passive range is shared by every client: one address holds at most
  // its share of it, so that another address still finds a free port.
  AddressClaim port_place = s->engine->addresses->claim_port(s->address_key);
  if (!port_place) return {{}, false, true};
  auto listener = open_passive_acceptor(s->strand, local_ip, s->tuning().passive_first,
                                        s->tuning().passive_last);
  if (!listener) {
    s->log.warn(fmt::format("No passive port could be bound: {}", listener.error().message()));
    return {{notice::NoDataConnection{}}};
  }
  const std::uint16_t port = listener->port;

  auto setup = std::make_shared<DataSetup>(s->strand);
  setup->acceptor = std::move(listener->acceptor);
  setup->port_place = std::move(port_place);
  setup->deadline = Clock::now() + s->tuning().passive_wait;
  setup->next_sweep = Clock::now() + kPortSweep;
  s->command_setup = setup;
  s->abort_setup = setup;
  s->setups.push_back(setup);
  s->watch_by(setup->next_sweep);

  if (extended) return {{notice::PassiveReady{std::nullopt, port}}};
  return {{notice::PassiveReady{local_ip.to_v4().to_bytes(), port}}};
}

asio::awaitable<DataOutcome> hand_over(const std::shared_ptr<SessionShared>& s,
                                       DataCommand command) {
  if (!s->command_setup) co_return DataOutcome{{notice::NoDataConnection{}}};
  auto setup = std::exchange(s->command_setup, nullptr);  // the next transfer needs a new PASV
  // The watch may not have come round to a wait that is just over.
  if (setup->state == State::Waiting && Clock::now() >= setup->deadline) end_passive_wait(s, setup);
  if (!usable(*setup)) co_return DataOutcome{{notice::NoDataConnection{}}};
  if (transfer_running(*s)) {
    // One transfer at a time per session: every transfer pins a data
    // connection and its buffers until it ends.
    s->log.warn("Transfer command refused: another transfer of this session is running");
    setup->release();
    co_return DataOutcome{{notice::NoDataConnection{}}};
  }
  if (command.unique_name) command.path = join_path(s->state.cwd, new_uuid_v4());
  if (!command.path) command.path = s->state.cwd;
  // A file or folder that cannot be opened is the command's only reply: no
  // 150 promises data that will never come.
  notice::TransferStarting starting{command};
  auto prepared = co_await prepare_transfer(s, std::move(command));
  if (!prepared) {
    setup->release();
    co_return DataOutcome{{notice::StorageFailure{prepared.error()}}};
  }
  if (!usable(*setup)) co_return DataOutcome{{notice::NoDataConnection{}}};  // ended meanwhile
  setup->command = std::make_shared<PreparedTransfer>(std::move(*prepared));
  if (setup->task_started) {
    setup->wake.cancel();  // its connection waits for this command
  } else {
    setup->task_started = true;
    spawn_session_task(s, run_data_task(s, setup));
  }
  co_return DataOutcome{{std::move(starting)}};
}

DataOutcome abort_data(SessionShared& s) {
  // ABOR ends the session's transfer at once, whatever it waits on (the
  // client, the disk, its data connection): the client gets 426 for the
  // transfer and 226 for the ABOR. A transfer still waiting for its own
  // client, and an unused set-up, end as well.
  std::vector<SessionNotice> notices;
  const bool had_setup = s.abort_setup != nullptr;
  s.abort_setup.reset();
  s.for_each_setup([&](const std::shared_ptr<DataSetup>& setup) {
    if (setup->state == State::Done || setup->aborted) return;
    if (carries_transfer(*setup)) {
      s.log.info("Transfer ended by ABOR");
      notices.emplace_back(notice::StorageFailure{{StorageErrorKind::ConnectionClosed, "ABOR"}});
    }
    setup->release();
  });
  notices.emplace_back(notice::DataChannelClosed{had_setup || !notices.empty()});
  return {std::move(notices)};
}

}  // namespace lumvar::ftp

#include "ftp/passive_setup.hpp"

#include <sys/socket.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include <fmt/format.h>

#include "common/asio_tokens.hpp"
#include "common/platform.hpp"
#include "ftp/passive.hpp"

namespace lumvar::ftp {
namespace {

using Clock = std::chrono::steady_clock;
using State = DataSetup::State;

// Whether `peer` is the control client's own address.
bool own_client(const SessionRuntime& s, const asio::ip::tcp::endpoint& peer) {
  return plain_address(peer.address()) == plain_address(s.client.address());
}

// One line for the first stranger of a set-up only, and their count when
// its port closes: a sweep of the port range must not flood the log.
void note_stranger(SessionRuntime& s, DataSetup& setup, const asio::ip::tcp::endpoint& peer) {
  if (setup.strangers++ == 0)
    s.log.warn(fmt::format("Data connection from {} refused: not the control client's address",
                           endpoint_text(peer)));
}

void note_strangers(SessionRuntime& s, const DataSetup& setup) {
  if (setup.strangers > 1)
    s.log.warn(fmt::format("{} data connections from other addresses refused", setup.strangers));
}

// At most this many connections are taken off a port's queue in one look,
// so that strangers flooding it cannot hold the session's thread; the rest
// wait for the reactor or the next look.
constexpr int kAcceptsPerLook = 64;

// A port that waits for its transfer command is looked at this often:
// strangers queued on it are closed (they must not fill its queue ahead of
// the client), and a connection of the client's that came without its
// command is taken, as it would have been at once had the port been watched.
constexpr Clock::duration kPortSweep = std::chrono::milliseconds(100);

bool port_waits_unwatched(const DataSetup& setup) {
  return setup.state == State::Waiting && !setup.task_started && setup.acceptor.is_open();
}

// The protocol of the session's passive ports (bound to the plain address
// the client reached).
asio::ip::tcp local_protocol(const SessionRuntime& s) {
  return plain_address(s.local.address()).is_v4() ? asio::ip::tcp::v4() : asio::ip::tcp::v6();
}

// Takes the client's own connection off the port's queue if it is there,
// without waiting, for the reactor, and starts the set-up's task with it;
// strangers queued before it are closed. The port closes once the
// connection is taken, or when this is the last look (`last`).
bool start_with_queued_connection(const std::shared_ptr<SessionRuntime>& s,
                                  const std::shared_ptr<DataSetup>& setup, bool last, StartDataTask start) {
  UniqueFd connection = take_connection_now(*s, *setup);
  if (!connection.valid()) {
    if (last) {
      setup->close_port();
      note_strangers(*s, *setup);
    }
    return false;
  }
  if (hand_to_reactor(*s, *setup, std::move(connection))) return false;
  setup->state = State::Connected;
  setup->task_started = true;
  ++s->open_data_connections;
  start(s, setup);
  return true;
}

}  // namespace

asio::awaitable<bool> accept_own_client(const std::shared_ptr<SessionRuntime>& s,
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

UniqueFd take_connection_now(SessionRuntime& s, DataSetup& setup) {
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

std::error_code hand_to_reactor(const SessionRuntime& s, DataSetup& setup, UniqueFd connection) {
  std::error_code ec;
  setup.socket.assign(local_protocol(s), connection.get(), ec);
  if (!ec) connection.release();
  return ec;
}

void end_passive_wait(const std::shared_ptr<SessionRuntime>& s, const std::shared_ptr<DataSetup>& setup,
                      StartDataTask start) {
  if (setup->state != State::Waiting || !setup->acceptor.is_open()) return;
  if (setup->task_started) {
    setup->accept_timed_out = true;
    setup->close_port();
    return;
  }
  if (start_with_queued_connection(s, setup, true, start)) return;
  s->log.info("No data connection arrived in time");
  setup->state = State::Done;
  setup->close_sockets();
}

Clock::time_point passive_deadline(SessionRuntime& s) {
  auto next = Clock::time_point::max();
  s.for_each_setup([&](const std::shared_ptr<DataSetup>& setup) {
    if (setup->state == State::Waiting && setup->acceptor.is_open()) next = std::min(next, setup->deadline);
    if (port_waits_unwatched(*setup)) next = std::min(next, setup->next_sweep);
  });
  return next;
}

void check_passive_side(const std::shared_ptr<SessionRuntime>& s, Clock::time_point now, StartDataTask start) {
  s->for_each_setup([&](const std::shared_ptr<DataSetup>& setup) {
    if (now >= setup->deadline) {
      end_passive_wait(s, setup, start);
    } else if (port_waits_unwatched(*setup) && now >= setup->next_sweep) {
      setup->next_sweep = now + kPortSweep;
      start_with_queued_connection(s, setup, false, start);
    }
  });
}

bool take_waiting_connection(const std::shared_ptr<SessionRuntime>& s, StartDataTask start) {
  bool started = false;
  s->for_each_setup([&](const std::shared_ptr<DataSetup>& setup) {
    if (!started && port_waits_unwatched(*setup)) started = start_with_queued_connection(s, setup, false, start);
  });
  return started;
}

DataOutcome open_passive(const std::shared_ptr<SessionRuntime>& s, bool extended) {
  auto local_ip = plain_address(s->local.address());
  if (passive_closes_session(extended, local_ip.is_v6())) {
    s->log.warn("PASV on an IPv6 control connection; closing it");
    return {{}, SessionEnd::Now};
  }
  s->for_each_setup([](const std::shared_ptr<DataSetup>& earlier) { earlier->apply(on_new_passive(earlier->view())); });
  s->command_setup.reset();
  // The passive range is shared by every client: one address holds at most
  // its share of it, so that another address still finds a free port.
  AddressClaim port_place = s->engine->addresses->claim_port(s->address_key);
  if (!port_place) return {{}, SessionEnd::No, true};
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
  s->watch.wake_by(setup->next_sweep);

  if (extended) return {{notice::PassiveReady{std::nullopt, port}}};
  return {{notice::PassiveReady{local_ip.to_v4().to_bytes(), port}}};
}

}  // namespace lumvar::ftp

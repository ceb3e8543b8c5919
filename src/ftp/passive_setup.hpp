#pragma once
// A session's passive set-ups: PASV and EPSV bind a port, the port takes
// the control client's own connection and no one else's, and a port nobody
// watches yet is swept for it.

#include <chrono>
#include <memory>

#include <asio/awaitable.hpp>

#include "common/unique_fd.hpp"
#include "ftp/data_rules.hpp"
#include "ftp/session_runtime.hpp"

namespace lumvar::ftp {

// PASV (extended = false) or EPSV: releases the session's earlier set-ups
// as `on_new_passive` says, binds a passive port and answers 227/229 or
// 425; or, while the client's address holds its share of the ports,
// answers nothing and says so (`port_share_taken`).
DataOutcome open_passive(const std::shared_ptr<SessionRuntime>& s, bool extended);

// Waits for the control client's own data connection until the passive wait
// ends (the session's watch then closes the port); true when it came. The
// data port is open to anyone who finds it: a connection from any other
// address is closed and the wait goes on, so a stranger sweeping the port
// range cannot end another client's set-up.
asio::awaitable<bool> accept_own_client(const std::shared_ptr<SessionRuntime>& s,
                                        const std::shared_ptr<DataSetup>& setup);

// The client's connection is nearly always in the port's queue by the time
// its transfer command comes. Taken here with accept(2), without the
// reactor, a small download is then sent on it before it is ever registered
// with the reactor. Strangers queued before it are closed; the port closes
// once it is taken. Invalid when it is not there (yet).
UniqueFd take_connection_now(SessionRuntime& s, DataSetup& setup);

// Hands a connection taken with `take_connection_now` to the set-up's
// socket, for the reactor; it is closed when that fails.
std::error_code hand_to_reactor(const SessionRuntime& s, DataSetup& setup, UniqueFd connection);

// Starts the data task of a set-up whose client's connection was taken
// before its transfer command came (the connection then waits for it).
using StartDataTask = void (*)(const std::shared_ptr<SessionRuntime>&, const std::shared_ptr<DataSetup>&);

// The passive wait of `setup` is over. A command handed to it stops waiting
// for its connection and gets its 425; without one, a connection the client
// made meanwhile is taken and waits for its command. The port closes.
void end_passive_wait(const std::shared_ptr<SessionRuntime>& s, const std::shared_ptr<DataSetup>& setup,
                      StartDataTask start);

// When the passive side must next be looked at: the end of a wait, the next
// sweep of a port nobody watches; max() when none.
std::chrono::steady_clock::time_point passive_deadline(SessionRuntime& s);

// The look: ends the waits that are over, and sweeps the unwatched ports
// that are due (strangers queued on one are closed, a connection of the
// client's that came without its command is taken).
void check_passive_side(const std::shared_ptr<SessionRuntime>& s, std::chrono::steady_clock::time_point now,
                        StartDataTask start);

// Takes a connection of the client's waiting on an unwatched port, if one
// is there; true when one was taken.
bool take_waiting_connection(const std::shared_ptr<SessionRuntime>& s, StartDataTask start);

}  // namespace lumvar::ftp

#pragma once
// The data side of a session: handing transfer commands over, ABOR, and the
// data-connection task that carries out one transfer. The passive set-ups
// themselves are in passive_setup.hpp, the rules in data_rules.hpp.

#include <chrono>
#include <memory>

#include <asio/awaitable.hpp>

#include "ftp/data_rules.hpp"
#include "ftp/session_runtime.hpp"

namespace lumvar::ftp {

// A transfer command: opens its file or folder first, then answers the
// preliminary 150; a failure to open it is the only reply (the storage error
// reply), and so is 425 without a usable set-up or while another transfer
// of the session runs.
asio::awaitable<DataOutcome> hand_over(const std::shared_ptr<SessionRuntime>& s,
                                       DataCommand command);

// ABOR: ends a running transfer at once (426, then 226 "Closed data
// channel"); otherwise 226 "Closed data channel" or 226 "Data channel
// already closed".
DataOutcome abort_data(SessionRuntime& s);

// The data side's part of the session's watch: the earliest time it needs
// to be looked at (the end of a passive wait, the next sweep of a port, the
// next tick of a running transfer), and the look itself.
std::chrono::steady_clock::time_point data_deadline(SessionRuntime& s);
void check_data_side(const std::shared_ptr<SessionRuntime>& s, std::chrono::steady_clock::time_point now);

// Whether the session has a data connection open, which holds off its idle
// timeout. A connection the client made that still waits in the port's
// queue (it has not sent its transfer command) is taken now and counts.
bool keeps_data_connection(const std::shared_ptr<SessionRuntime>& s);

}  // namespace lumvar::ftp

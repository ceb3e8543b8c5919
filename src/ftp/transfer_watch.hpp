#pragma once
// Following a running transfer: the session's watch looks at the bytes it
// has moved every tick, for the stall check and, while a transfer listener
// is set, for the listener's meter. The transfer itself only adds up its
// bytes.

#include <chrono>
#include <cstdint>
#include <memory>

#include <asio/awaitable.hpp>

#include "ftp/session_runtime.hpp"
#include "ftp/transfer.hpp"

namespace lumvar::ftp {

struct TransferWatch {
  using Clock = std::chrono::steady_clock;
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

// When the session's running transfer must next be looked at; max() when none runs.
std::chrono::steady_clock::time_point transfer_deadline(const SessionRuntime& s);

// The look: closes the data connection once its transfer has made no
// progress for the idle timeout, and keeps a listener's meter up to date.
void tick_transfer(SessionRuntime& s, std::chrono::steady_clock::time_point now);

// Runs the handed-over transfer, `already` bytes of it sent before; a
// transfer that stalls for the idle timeout (a client that neither sends
// nor reads, or vanished) ends with 426.
asio::awaitable<SessionNotice> run_watched_transfer(const std::shared_ptr<SessionRuntime>& s,
                                                    const std::shared_ptr<DataSetup>& setup,
                                                    const std::shared_ptr<PreparedTransfer>& prepared,
                                                    std::uint64_t already);

}  // namespace lumvar::ftp

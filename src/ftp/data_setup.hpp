#pragma once
// One PASV or EPSV of a session: its listening socket, then the data
// connection, and the transfer command handed to it.

#include <chrono>
#include <cstdint>
#include <memory>
#include <system_error>

#include <asio/any_io_executor.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/steady_timer.hpp>

#include "ftp/address_limits.hpp"
#include "ftp/data_rules.hpp"
#include "ftp/passive.hpp"

namespace lumvar::ftp {

struct PreparedTransfer;  // ftp/transfer.hpp

struct DataSetup {
  explicit DataSetup(const asio::any_io_executor& strand)
      : acceptor(strand), socket(strand), wake(strand) {}

  using State = SetupState;

  asio::ip::tcp::acceptor acceptor;
  asio::ip::tcp::socket socket;
  asio::steady_timer wake;  // cancelled to tell the task a command or abort came
  State state = State::Waiting;
  // The end of the passive wait, and the next look at a port no task
  // watches yet; the session's watch keeps both.
  std::chrono::steady_clock::time_point deadline;
  std::chrono::steady_clock::time_point next_sweep;
  // The data connection is accepted by a task of its own, started by the
  // transfer command (or by the watch, for a connection that came without
  // one): a connection is then taken off the port's queue with the command
  // already there, at no extra wake-up.
  bool task_started = false;
  std::shared_ptr<PreparedTransfer> command;  // handed over, its file or folder opened
  bool aborted = false;
  bool accept_timed_out = false;  // no data connection came within the passive wait
  std::uint64_t strangers = 0;    // connections from other addresses refused
  bool replaced = false;  // a newer PASV/EPSV closed the port; a connection already in may still run

  // The port's place among the ports its client's address holds.
  AddressClaim port_place;

  // The set-up as the data side's rules see it.
  SetupView view() {
    SetupView v{state, command != nullptr, aborted, false};
    if (v.has_command && state == State::Waiting) v.connection_queued = connection_waiting(acceptor);
    return v;
  }

  // Closes the passive port (the data connection stays) and gives its place back.
  void close_port() {
    std::error_code ignored;
    acceptor.close(ignored);
    port_place.release();
  }

  void close_sockets() {
    std::error_code ignored;
    close_port();
    socket.close(ignored);
    wake.cancel();
  }

  // Ends a set-up that can no longer be used (aborted, refused, superseded
  // while idle, or its session ended): its port is released at once, so a
  // new set-up may bind it straight away, and a data connection already
  // accepted is closed. A running transfer stops at its next step, and its
  // outcome is no longer reported.
  void release() {
    aborted = true;
    command.reset();
    std::error_code ignored;
    close_port();
    if (state == State::Transferring) socket.close(ignored);
    wake.cancel();
  }

  // Carries out what a rule decided for this set-up.
  void apply(SetupAction action) {
    switch (action) {
      case SetupAction::Keep: break;
      case SetupAction::ClosePort:
        replaced = true;
        close_port();
        break;
      case SetupAction::Release: release(); break;
    }
  }
};

}  // namespace lumvar::ftp

#pragma once
// The server worker's body: folders, start-up lines, then the FTP service on
// its own runtime until the stop signal.

#include <chrono>
#include <memory>

#include <asio/io_context.hpp>

#include "common/failure.hpp"
#include "ftp/engine_tuning.hpp"
#include "hooks/ui_event.hpp"
#include "server/start_plan.hpp"
#include "server/stop_signal.hpp"

namespace lumvar {

// How long the runtime and the blocking pool may take to wind down after the
// server task has ended.
inline constexpr std::chrono::milliseconds kTeardownBound{500};
// What a thread that has already been told to stop gets even when the bound
// has passed: enough to return from a handler that is not stuck.
inline constexpr std::chrono::milliseconds kJoinSlack{50};

// The longest a worker takes from its stop signal until `run_server_worker`
// returns: the engine's stop, then the runtime's teardown. A thread stuck in
// a system call is left behind then, never waited for.
constexpr std::chrono::milliseconds worker_stop_bound(const ftp::EngineTuning& t) {
  return ftp::engine_stop_bound(t) + kTeardownBound + kJoinSlack;
}

// Runs on the worker thread and returns once the server has ended. Reports
// failures as ui_event::Failed; an exception that escapes a handler while
// serving is written to standard error and sent as an error line, and the
// other sessions go on.
void run_server_worker(StartPlan plan, UiEventSender events, StopReceiver stop);

// Runs `io` until it is out of work or stopped. An exception that escapes a
// handler ends only that handler's work: it is written to standard error and
// sent as the error line "HATA: FTP sunucusunda beklenmedik hata: {}", and
// the context runs on.
void run_reporting_faults(asio::io_context& io, const UiEventSender& events);

}  // namespace lumvar

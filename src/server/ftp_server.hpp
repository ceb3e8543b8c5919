#pragma once
// Builds the FTP engine from validated settings with the program's hooks,
// announces it to the window, and serves until the stop signal.

#include <vector>

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <asio/thread_pool.hpp>

#include "common/failure.hpp"
#include "hooks/ui_event.hpp"
#include "server/start_plan.hpp"
#include "server/stop_signal.hpp"

namespace lumvar {

// Sends UiEvent::Serving once the listening socket is bound (naming the port
// really bound), "Sunucu kapandı." after a graceful stop; returns the build or
// listen failure otherwise. `blocking_pool` runs the engine's file calls and
// has `plan.tuning.blocking_threads` threads; sessions are spread over
// `session_executors` (empty: the caller's executor), each of which must be
// run by exactly one thread.
asio::awaitable<Expected<Ok>> run_ftp_server(StartPlan plan, UiEventSender events, StopReceiver stop,
                                             asio::thread_pool& blocking_pool,
                                             std::vector<asio::any_io_executor> session_executors = {});

}  // namespace lumvar

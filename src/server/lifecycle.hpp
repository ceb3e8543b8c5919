#pragma once
// Starting, stopping and restarting the FTP service on its worker thread.

#include "app/server_app.hpp"
#include "common/failure.hpp"
#include "ftp/engine_tuning.hpp"

namespace lumvar {

// Validates the window's texts, stops any running worker and starts a new one.
Expected<Ok> start_server(ServerApp& app, bool first_start);
// The same with engine settings other than the program's (tests).
Expected<Ok> start_server(ServerApp& app, bool first_start, const ftp::EngineTuning& tuning);

// `start_server` for the window's buttons; shows a failure in the window.
void apply_and_restart(ServerApp& app);

// Stops and joins the worker, if there is one.
void stop_server(ServerApp& app);

// The worker thread's body: folders, start-up lines, then the server on its
// own runtime until the stop signal. Reports failures as UiEvent::Failed.
void run_server_worker(ServerSettings settings, UiEventSender events, StopReceiver stop);
void run_server_worker(ServerSettings settings, UiEventSender events, StopReceiver stop, ftp::EngineTuning tuning);

}  // namespace lumvar

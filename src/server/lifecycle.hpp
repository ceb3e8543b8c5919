#pragma once
// Starting, stopping and restarting the FTP service on its worker thread.

#include "app/server_app.hpp"
#include "common/failure.hpp"

namespace lumvar {

// Validates the window's texts, stops any running worker and starts a new one.
Expected<Ok> start_server(ServerApp& app, bool first_start);

// `start_server` for the window's buttons; shows a failure in the window.
void apply_and_restart(ServerApp& app);

// Stops and joins the worker, if there is one.
void stop_server(ServerApp& app);

// The worker thread's body.
void run_server_worker(ServerSettings settings, UiEventSender events, StopReceiver stop);

}  // namespace lumvar

#pragma once
// The server worker's body: folders, start-up lines, then the FTP service on
// its own runtime until the stop signal.

#include <memory>

#include <asio/io_context.hpp>

#include "common/failure.hpp"
#include "ftp/engine_tuning.hpp"
#include "ftp/hooks.hpp"
#include "hooks/ui_event.hpp"
#include "server/stop_signal.hpp"
#include "settings/settings.hpp"

namespace lumvar {

// Runs on the worker thread and returns once the server has ended. Reports
// failures as ui_event::Failed; an exception that escapes a handler while
// serving is written to standard error and sent as an error line, and the
// other sessions go on. `transfers` (may be null) follows the running file
// transfers.
void run_server_worker(ServerSettings settings, UiEventSender events, StopReceiver stop);
void run_server_worker(ServerSettings settings, UiEventSender events, StopReceiver stop, ftp::EngineTuning tuning,
                       std::shared_ptr<ftp::TransferListener> transfers = {});

// Runs `io` until it is out of work or stopped. An exception that escapes a
// handler ends only that handler's work: it is written to standard error and
// sent as the error line "HATA: FTP sunucusunda beklenmedik hata: {}", and
// the context runs on.
void run_reporting_faults(asio::io_context& io, const UiEventSender& events);

}  // namespace lumvar

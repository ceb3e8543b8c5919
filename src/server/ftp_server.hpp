#pragma once
// Builds the FTP engine from validated settings with the program's hooks,
// announces it to the window, and serves until the stop signal.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <asio/thread_pool.hpp>

#include "common/failure.hpp"
#include "hooks/ui_event.hpp"
#include "server/stop_signal.hpp"
#include "ftp/engine_tuning.hpp"
#include "ftp/hooks.hpp"
#include "settings/settings.hpp"

namespace lumvar {

// An address as it stands before ":port": IPv6 addresses in brackets, so
// the port stays apart and "ftp://{}:{}" is a valid address.
std::string url_host(const std::string& address);

// "address:port" with `url_host`.
std::string host_port_text(const std::string& address, std::uint16_t port);

// Sends UiEvent::Serving once the listening socket is bound (naming the port
// really bound), "Sunucu kapandı." after a graceful stop; returns the build or
// listen failure otherwise. `blocking_pool` runs the engine's file calls;
// sessions are spread over `session_executors` (empty: the caller's executor),
// each of which must be run by exactly one thread. `transfers` (may be null)
// follows the running file transfers.
asio::awaitable<Expected<Ok>> run_ftp_server(ServerSettings settings, UiEventSender events, StopReceiver stop,
                                             asio::thread_pool& blocking_pool, ftp::EngineTuning tuning = {},
                                             std::vector<asio::any_io_executor> session_executors = {},
                                             std::shared_ptr<ftp::TransferListener> transfers = {});

}  // namespace lumvar

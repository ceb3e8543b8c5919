#include "server/ftp_server.hpp"

#include <functional>
#include <memory>
#include <system_error>

#include <asio/ip/address.hpp>
#include <asio/ip/tcp.hpp>
#include <fmt/core.h>

#include "common/product.hpp"
#include "ftp/server.hpp"
#include "hooks/auth.hpp"
#include "hooks/notifier.hpp"
#include "net/address_text.hpp"
#include "storage/fs_storage.hpp"

namespace lumvar {
namespace {

// Completes when the window stops this server or drops its stop sender.
asio::awaitable<void> wait_for_stop(StopReceiver stop) { co_await stop.wait(); }

}  // namespace

asio::awaitable<Expected<Ok>> run_ftp_server(StartPlan plan, UiEventSender events, StopReceiver stop,
                                             asio::thread_pool& blocking_pool,
                                             std::vector<asio::any_io_executor> session_executors) {
  const ServerSettings& settings = plan.settings;
  const SharedUsers users = build_users_map(settings);
  auto notifier = std::make_shared<UiNotifier>(events);

  // The socket address is formed from the parsed address, so IPv6 works too.
  std::error_code ec;
  const asio::ip::address address = asio::ip::make_address(settings.bind_ip, ec);
  if (ec) {
    co_return unexpected(Failure::with_cause("FTP sunucusu dinlemeye başlayamadı", ec));
  }
  const asio::ip::tcp::endpoint where(address, settings.port);
  const std::string example_host = display_host(settings.bind_ip, plan.lan_ip);

  ftp::ServerOptions options;
  options.greeting = fmt::format("{} hazır", kProductTitle);
  options.storage = std::make_shared<storage::FileSystemStorageFactory>(settings.root);
  options.authenticator = std::make_shared<ConfigAuthenticator>(users);
  options.user_provider = std::make_shared<ConfigUserProvider>(users);
  options.presence = notifier;
  options.data = notifier;
  options.transfers = plan.transfers;
  options.tuning = plan.tuning;
  options.shutdown = [stop] { return wait_for_stop(stop); };
  options.blocking_pool = &blocking_pool;
  options.session_executors = std::move(session_executors);
  options.session_executors_single_threaded = true;

  auto server = ftp::FtpServer::build(std::move(options));
  if (!server.ok()) {
    co_return unexpected(Failure::with_cause("FTP sunucusu oluşturulamadı", server.error()));
  }

  // Announced only once the socket is bound, with the port really bound
  // (the system's choice when port 0 was asked for).
  // Named before the co_await: g++ 12 may destroy a temporary made inside a
  // co_await expression twice.
  std::function<void(const asio::ip::tcp::endpoint&)> announce = [&](const asio::ip::tcp::endpoint& bound) {
    events.send(UiEvent::serving(fmt::format("Sunucu aktif. {} dinleniyor. Erişim örneği: {}",
                                             host_port_text(settings.bind_ip, bound.port()),
                                             access_url(example_host, bound.port())),
                                 bound.port()));
  };
  const std::error_code listen_error = co_await server->listen(where, std::move(announce));
  if (listen_error) {
    co_return unexpected(Failure::with_cause("FTP sunucusu dinlemeye başlayamadı", listen_error));
  }
  events.send(UiEvent::log("Sunucu kapandı."));
  co_return Ok{};
}

}  // namespace lumvar

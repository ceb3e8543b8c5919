#include "server/worker.hpp"

#include <pthread.h>

#include <system_error>
#include <utility>

#include <fmt/core.h>

#include "server/lifecycle.hpp"

namespace lumvar {
namespace {

void name_this_thread(const std::string& name) {
#if defined(__APPLE__)
  ::pthread_setname_np(name.substr(0, 63).c_str());
#else
  // Linux keeps at most 15 bytes and refuses a longer name outright.
  ::pthread_setname_np(::pthread_self(), name.substr(0, 15).c_str());
#endif
}

}  // namespace

Expected<ServerWorker> ServerWorker::start(std::string name, std::function<void(StopReceiver)> body) {
  auto [stop_sender, stop_receiver] = make_stop_signal();
  try {
    std::thread thread([name = std::move(name), body = std::move(body), stop = std::move(stop_receiver)]() mutable {
      name_this_thread(name);
      body(std::move(stop));
    });
    return ServerWorker(std::move(thread), std::move(stop_sender));
  } catch (const std::system_error& e) {
    return unexpected(Failure::with_cause("sunucu iş parçacığı başlatılamadı", e.code()));
  }
}

ServerWorker::~ServerWorker() {
  stop_.send();  // a worker that already ended simply never looks
  if (thread_.joinable()) thread_.join();
}

Expected<ServerWorker> start_server_worker(ServerSettings settings, UiEventSender events, ftp::EngineTuning tuning) {
#if defined(__APPLE__)
  std::string name = fmt::format("lumvar-ftp-{}-{}", settings.bind_ip, settings.port);
#else
  // Linux keeps at most 15 bytes: the port alone tells the workers apart.
  std::string name = fmt::format("lumvar-{}", settings.port);
#endif
  return ServerWorker::start(std::move(name), [settings = std::move(settings), events = std::move(events),
                                               tuning](StopReceiver stop) mutable {
    run_server_worker(std::move(settings), std::move(events), std::move(stop), tuning);
  });
}

}  // namespace lumvar

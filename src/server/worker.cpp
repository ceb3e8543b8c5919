/*
 * Starts a server on its own thread, with one end of a stop signal on each side: the thread's body
 * takes the receiver, and the returned `ServerWorker` keeps the sender beside the thread.
 * `start_server_worker` moves the plan and the event sender into that body, so the thread owns
 * them.
 */
#include "server/worker.hpp"

#include <system_error>
#include <utility>

#include <fmt/core.h>

#include "common/platform.hpp"
#include "server/lifecycle.hpp"

namespace lumvar {
Expected<ServerWorker> ServerWorker::start(std::string name, std::function<void(StopReceiver)> body) {
  auto [stop_sender, stop_receiver] = make_stop_signal();
  try {
    std::thread thread([name = std::move(name), body = std::move(body), stop = std::move(stop_receiver)]() mutable {
      platform::name_this_thread(name);
      body(std::move(stop));
    });
    return ServerWorker(std::move(thread), std::move(stop_sender));
  } catch (const std::system_error& e) {
    return unexpected(Failure::with_cause("sunucu iş parçacığı başlatılamadı", e.code()));
  }
}

ServerWorker::~ServerWorker() {
  // Must come before the join, which would otherwise wait for a body that was never told to stop.
  stop_.send();  // a worker that already ended simply never looks
  // A moved-from worker holds no thread, and joining that would throw.
  if (thread_.joinable()) thread_.join();
}

Expected<ServerWorker> start_server_worker(StartPlan plan, UiEventSender events) {
  // Where the system keeps only a short name (15 bytes on Linux), the port
  // alone tells the workers apart.
  std::string name = fmt::format("lumvar-ftp-{}-{}", plan.settings.bind_ip, plan.settings.port);
  if (name.size() > platform::max_thread_name()) name = fmt::format("lumvar-{}", plan.settings.port);
  return ServerWorker::start(std::move(name),
                             [plan = std::move(plan), events = std::move(events)](StopReceiver stop) mutable {
                               run_server_worker(std::move(plan), std::move(events), std::move(stop));
                             });
}

}  // namespace lumvar
